#pragma once
// The permanent audit trail of commands run on the user's behalf (hooks, agent commands):
// `<log dir>/commands.jsonl`, one JSON object per line with the keys ts, qv, label, cmd,
// exit, dur_ms; moved to `commands.jsonl.old` once larger than 1 MiB. Never fails.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::command_log {

// Files bigger than this are rotated before the next entry.
inline constexpr std::uintmax_t kRotateBytes = 1024 * 1024;
// Command texts longer than this many characters are cut and end in "…".
inline constexpr size_t kMaxCommandChars = 2000;

// Stores the log directory and the program's own command line; only the first call of a
// run counts. Nothing is opened until the first entry.
void init(std::filesystem::path log_dir, std::string invocation);

// Appends one entry; does nothing before `init`. `exit` and `duration` are null for a
// background command; `exit` is null for one that did not run to an exit.
void log_command(std::string_view label, std::string_view command, std::optional<std::int32_t> exit,
                 std::optional<std::chrono::nanoseconds> duration);

// The entry line (without "\n") as written; exposed for tests.
std::string format_entry(std::string_view ts, std::string_view invocation, std::string_view label,
                         std::string_view command, std::optional<std::int32_t> exit,
                         std::optional<std::chrono::nanoseconds> duration);

}  // namespace qv::command_log
