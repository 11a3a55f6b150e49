#pragma once
// The approvals file `approvals.toml`: per project identifier (or `*` pattern), the project
// command templates the user approved. Unlike the configuration files it refuses every key it
// does not know ("unknown field `x`, expected `projects`").
//
//   [projects."github.com/o/r"]
//   approved-commands = [
//       "npm ci",
//   ]

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/describe/read.hpp"
#include "errors/error.hpp"

namespace qv::config {

struct LoadedFile;
struct ProjectIdentity;

struct ApprovedProject {
  std::vector<std::string> approved_commands;  // as written, in file order, repeats kept
  bool operator==(const ApprovedProject&) const = default;
};

struct Approvals {
  std::map<std::string, ApprovedProject> projects;  // ordered by identifier bytes

  static ReadResult<Approvals> from_text(std::string_view text);
  bool operator==(const Approvals&) const = default;

  // Reading and writing the file (config/loading/approvals_file.cpp). A missing file falls
  // back to the older `approved-commands` lists of the config.toml beside it.
  static Result<Approvals> load_from(const std::filesystem::path& path);
  // The same, with the older lists taken from the load's read of the user file when that is
  // the config.toml beside it and reads as written (so that it is not read again).
  static Result<Approvals> load_from(const std::filesystem::path& path, const LoadedFile* user_file);
  static Result<Approvals> load_legacy_from_config(const std::filesystem::path& config_path);
  Result<void> save(const std::filesystem::path& path) const;
  // The changing operations reload the file under its lock, replace this value by what they
  // loaded, change it and save only when something changed.
  Result<void> approve_commands(const std::string& identifier, const std::vector<std::string>& commands,
                                const std::filesystem::path& path);
  Result<void> revoke_project(const ProjectIdentity& identity, const std::filesystem::path& path);
  // Whether an entry matching the identifier or its alternative (a literal key or a `*`
  // pattern) lists the template; deprecated variable names compare in their current form.
  bool is_command_approved(const ProjectIdentity& identity, std::string_view template_text) const;
  std::vector<std::string> stale_commands(const ProjectIdentity& identity, const std::vector<std::string>& current) const;
  Result<std::vector<std::string>> clear_stale(const ProjectIdentity& identity, const std::vector<std::string>& current,
                                               const std::filesystem::path& path);
  Result<void> clear_all(const std::filesystem::path& path);
  // Copies the older entries of the user file into `approvals_file`; the path written, or none
  // when there was nothing to copy.
  static Result<std::optional<std::filesystem::path>> migrate_from_config(const std::filesystem::path& config_path,
                                                                          const std::filesystem::path& approvals_file);
  // The file's text in its fixed format (empty when no project has a command).
  std::string to_file_text() const;
};

}  // namespace qv::config

namespace qv::config::describe {
template <> const RecordDesc& record_of<ApprovedProject>();
template <> const RecordDesc& record_of<Approvals>();
}  // namespace qv::config::describe
