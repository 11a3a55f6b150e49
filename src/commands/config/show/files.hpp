#pragma once
// The pieces of `qv config show` that look at the configuration files: reading a file for the
// report, checking a user or system text, the key warnings, the list-column check, and the
// line shapes every section of the report shares.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/parse_error.hpp"
#include "config/records/user.hpp"
#include "config/loading/load.hpp"
#include "config/deprecation/unknown_tree.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::config::show {

namespace fs = std::filesystem;

// An info line, and under it a hint line when a hint is given; no final line feed.
std::string info_with_hint(std::string_view message, std::optional<std::string_view> hint = std::nullopt);

// One problem: the rendering of the first self-rendering error in the chain (a parse error,
// a git error, …), else "✗ {message}" with the error's own text in the gutter.
void write_error_block(std::string& out, const Error& error, std::string_view message);
// "✗ Cannot read config" with the reason in the gutter.
void write_read_error(std::string& out, std::string_view reason);

// "{Kind} @ {path}" in cyan, then the read error.
void write_unreadable_file(std::string& out, const fs::path& path, qv::config::ConfigKind kind, std::string_view reason);
// The whole file as UTF-8 text; on failure "{Kind} @ {path}" in cyan and the read error are
// written and none comes back.
std::optional<std::string> read_config_text(const fs::path& path, qv::config::ConfigKind kind, std::string& out);

// A user or system text migrated, read and validated: a ConfigParseError when it is no TOML
// or no user configuration, else a plain error with the first validation problem.
Result<qv::config::UserConfig> parse_user_config_text(std::string_view text, const fs::path& path, bool system);
// The report's check of a user or system text: the problem, or the key warnings. True when
// the file cannot be used.
bool check_config_text(std::string& out, std::string_view text, const fs::path& path, bool system);

// The load's own read of the user or system file at `path`, for the report to take instead
// of reading and parsing the file again: none when the load did not read that file as its
// record, or the text starts with a byte-order mark (which the report's own read keeps).
std::shared_ptr<const qv::config::LoadedFile> loaded_config_file(const fs::path& path, bool system);
// check_config_text for a file the load read.
bool check_loaded_file(std::string& out, const qv::config::LoadedFile& file);

// The warning text of one ignored key.
std::string unknown_key_message(const qv::config::unknown_tree::KeyWarning& finding);
// The warning lines for the keys of a project text that will be ignored.
std::string project_key_warnings(std::string_view text);

// The warnings of the `QUORVEL_` variable groups and the `--config-set` layer that the load
// of the user configuration rejected, as every command that loads it prints them.
std::string rejected_override_warnings();

// The list columns of the configuration that applies to the repository's project, checked as
// `qv list` checks them; an error line for a problem. True when a problem was written.
bool check_list_columns(std::string& out, const git::Repository* repo);

// A file's text for the report: control characters escaped (a CR LF stays a line end), then
// highlighted as TOML in the gutter.
std::string shown_toml(std::string_view text);

// Whether something stands at the path (links followed).
bool path_exists(const fs::path& path);

}  // namespace qv::commands::config::show
