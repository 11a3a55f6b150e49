#pragma once
// The picker's slow key actions, each on a thread of its own: copying a branch name to the
// clipboard (alt-y) and opening a pull request in the browser (alt-o). Failures become
// warning records; nothing is shown while the picker owns the terminal.

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/picker/rows.hpp"
#include "errors/error.hpp"
#include "finder/finder.hpp"

namespace qv::commands::picker {

// Writes `text` through the first clipboard tool that runs (wl-copy, xclip, xsel); with none,
// hands `osc52` the terminal's clipboard sequence for it.
Result<void> copy_to_clipboard(const std::string& text, const std::function<void(std::string)>& osc52);

// The terminal's clipboard sequence: OSC 52 with the text in base64.
std::string osc52_sequence(std::string_view text);

// Whether a forge's URL may reach a launcher: only http:// and https:// ones.
bool is_web_url(std::string_view url);

// The launchers for a URL in order: xdg-open, then $BROWSER when set.
std::vector<std::vector<std::string>> browser_launchers(const std::string& url);

// The first launcher that starts decides; "Failed to open <url>: …" on failure.
Result<void> open_url(const std::string& url);

// Runs `work` on a thread named `name` (its first 15 bytes, as Linux keeps them) under the
// calling thread's stop token; the system's error when the thread could not start.
Result<std::thread> start_named_thread(std::string name, std::function<void()> work);

// `start_named_thread`, the thread detached; false when it could not start.
bool start_action_thread(std::string name, std::function<void()> work);

// Puts the rows of `rows` in the finder's place and matches again.
finder::CustomAction reload_rows(std::shared_ptr<RowList> rows);

// Polls the finder until it has matched its rows (three settled polls in a row, or 1000 polls
// at most), then runs the preview again.
finder::CustomAction wait_until_matched();

// The warning record of a failed action: "picker: " and the error chain.
void log_action_error(const Error& error);

}  // namespace qv::commands::picker
