#pragma once
// `qv config update [--output PATH]`: the deprecated settings of the user and project
// configuration files rewritten into their current form. Two phases: every file is read,
// migrated and previewed, and read again and compared, before the first one is written.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/deprecation/changes.hpp"
#include "errors/error.hpp"

namespace qv::commands::config::update {

// One file to rewrite: its path as looked up, its text when the run started, the rewritten
// text and what the deprecation check found.
struct ConfigUpdate {
  std::filesystem::path path;
  std::string content;
  std::string migrated;
  qv::config::deprecation::DeprecationInfo info;
};

Result<void> handle_config_update(bool yes, const std::optional<std::filesystem::path>& output);

// The files that need rewriting, the user file's first. A project file seen from a linked
// worktree without `to_output` takes no part: the hint to run from the main worktree is
// printed instead.
Result<std::vector<ConfigUpdate>> collect_updates(bool to_output);

// The update of one file; "Failed to migrate {kind}" when the rewritten text would not parse.
Result<ConfigUpdate> prepare_update(const std::filesystem::path& path, std::string content,
                                    qv::config::deprecation::DeprecationInfo info);

// Merges the file's older approved-commands lists into the approvals file that is read,
// before the rewrite drops them.
Result<void> copy_approved_commands(const ConfigUpdate& update);

// The warning that a migration written elsewhere leaves the approved commands behind, with its
// line feed; empty when the file has none.
std::string output_omission_warning(const std::vector<qv::config::deprecation::DeprecationChange>& changes);

// The file's text for `config update`: UTF-8, "Failed to read {kind}" around the failure.
Result<std::string> read_config_text(const std::filesystem::path& path, qv::config::ConfigKind kind);

}  // namespace qv::commands::config::update
