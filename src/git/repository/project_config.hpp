#pragma once
// Where a repository's project configuration file is, how it is read, and the configuration
// that applies to the repository: the user's with its settings for this project, and the
// project file.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::git {

// Project configuration location (project_config_location.cpp): the file named by
// QUORVEL_PROJECT_CONFIG_PATH (empty: none), else `<worktree root>/.config/qv.toml`;
// in a bare repository the primary worktree's, else the default branch's copy.
Result<std::optional<std::filesystem::path>> project_config_path(const Repository& repo);
// (text, "<default branch>:.config/qv.toml") read with `git show` in a bare repository
// without a primary worktree; none in every other case.
std::optional<std::pair<std::string, std::string>> project_config_from_bare(const Repository& repo);
// The project file at `path` (from project_config_path) as it may be read: Absent when
// nothing is there; Refused when it is not a regular file or, for the repository's own
// `.config/qv.toml`, when its real path leaves the worktree (a link out of a clone is
// never read); else its text, refused past 16 MiB. A file that cannot be read, or is not
// UTF-8, is a failure "Failed to read config file <path>: <error>".
struct ProjectFileText {
  enum class State { Absent, Refused, Read };
  State state = State::Absent;
  std::string text;
};
Result<ProjectFileText> read_project_config_file(const std::filesystem::path& path);
// The project file as every reader finds and reads it: at project_config_path (`path`,
// none when there is no place for one), read there by read_project_config_file, else, when
// nothing is there, from the object store (project_config_from_bare; `label` names the
// object, `from_object_store` is set). `label` is the path otherwise. Failed: the file is
// there but cannot be read (`error`, "Failed to read config file …"). The result is an error
// only when the place cannot be determined.
struct ProjectFile {
  enum class State { Absent, Refused, Read, Failed };
  State state = State::Absent;
  std::optional<std::filesystem::path> path;
  std::string label, text;
  bool from_object_store = false;
  std::optional<Error> error;
};
Result<ProjectFile> project_config_file(const Repository& repo);

// The configuration in force for the repository (project_config.cpp): the user's, its
// settings for this project, and the project file, each loaded once per handle's cells.
const config::UserConfig& user_config(const Repository& repo);
const config::ResolvedConfig& resolved_project_settings(const Repository& repo);
// A copy of the cached project file; a failed load is not kept, so the next call retries.
Result<std::optional<config::ProjectConfig>> project_config(const Repository& repo);
std::optional<std::string> forge_platform(const Repository& repo);
std::optional<std::string> forge_hostname(const Repository& repo);
// Fills the project cell, showing a failure as a warning instead of failing.
void load_project_config_or_warn(const Repository& repo);
// The start-up prewarm's user-configuration thread: load, warn, keep the first copy.
void load_user_config();

}  // namespace qv::git
