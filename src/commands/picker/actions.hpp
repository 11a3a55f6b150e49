#pragma once
// The picker's slow key actions, each on a thread of its own: copying a branch name to the
// clipboard (alt-y) and opening a pull request in the browser (alt-o). Failures become
// warning records; nothing is shown while the picker owns the terminal.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.hpp"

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

// Runs `work` on a detached thread named `name`; a failed start is ignored.
void start_action_thread(const char* name, std::function<void()> work);

// The warning record of a failed action: "picker: " and the error chain.
void log_action_error(const Error& error);

}  // namespace qv::commands::picker
