#pragma once
// The log directory `<git common dir>/qv/logs` as `config state logs` sees it: the command
// log and the diagnostic files at the top, hook output in the branch directories below;
// their listing (three text sections or three JSON arrays), their removal, and the report on
// a `-vv` trace.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::config::state {

// The fields of a hook-output path: `<branch dir>/<source>/<hook type>/<name>.log` or
// `<branch dir>/internal/<operation>.log`.
struct HookLogFields {
  std::string branch_dir;
  std::string source;
  std::optional<std::string> hook_type;  // none for "internal"
  std::string name;                      // without its final ".log"
  bool operator==(const HookLogFields&) const = default;
};

struct LogFileEntry {
  std::string file;  // top level: the name; hook output: the path below the log directory
  std::string path;
  uint64_t size = 0;
  std::optional<uint64_t> modified_at;
  std::optional<HookLogFields> parsed;
};

bool is_command_log_file(std::string_view name);
bool is_diagnostic_file(std::string_view name);
// The relative path with "/" between components; none for any other shape.
std::optional<HookLogFields> parse_hook_log_path(std::string_view relative);

// Appends COMMAND LOG, HOOK OUTPUT and DIAGNOSTIC, one blank line between them.
Result<void> render_log_sections(std::string& page, const git::Repository& repo);

struct LogArrays {
  nlohmann::ordered_json command_log, hook_output, diagnostic;
};
Result<LogArrays> list_log_files(const git::Repository& repo);

Result<void> handle_logs_get(bool json);

// Removes the log files at the top, every real branch directory, then the directory when
// it is left empty; the number of ".log" and known files removed.
Result<uint64_t> clear_log_files(const git::Repository& repo);
// `logs clear`: "Cleared N log file(s)" or "No logs to clear".
Result<void> clear_logs_command(const git::Repository& repo);

Result<void> logs_profile(const std::optional<std::filesystem::path>& trace_arg, bool json);

}  // namespace qv::commands::config::state
