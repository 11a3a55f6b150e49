#pragma once
// The sections of the text report on the configuration files and the approvals. Each writes
// its lines and the empty line after them; its result says whether it found a file that
// cannot be used.

#include <optional>
#include <string>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::config::show {

struct SystemSection {
  bool shown = false;    // the file exists and has a section
  bool problem = false;
};
SystemSection render_system_config(std::string& out);
// Fails only when there is no user configuration directory.
Result<bool> render_user_config(std::string& out, const git::Repository* repo, bool system_shown);
// Fails when the project file's location cannot be asked for.
Result<bool> render_project_config(std::string& out, const git::Repository* repo);

// How many of the project's commands no approval covers: none when there is nothing to tell
// (no repository, no project commands, all approved, no approvals file), an error when the
// approvals file exists and does not load.
Result<std::optional<size_t>> count_pending_approvals(const git::Repository* repo);
// The APPROVALS block, followed by an empty line, when there is something to report. True
// when the approvals file cannot be used.
bool render_approvals(std::string& out, const git::Repository* repo);

}  // namespace qv::commands::config::show
