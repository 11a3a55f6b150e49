#pragma once
// `qv config approvals list|add|clear`: the approvals of the current project's commands,
// looked at and changed without running anything. Every change is one locked operation on
// approvals.toml that reads the file again; the copy loaded first serves only the checks
// and the counts of the messages.

#include "config/records/approvals.hpp"
#include "config/records/project.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::config::approvals {

Result<void> handle_approvals_list(bool json);
Result<void> handle_approvals_add(bool all, bool yes);
Result<void> handle_approvals_clear(bool global, bool stale);

// The approvals file's content, or empty approvals when there is no approvals location.
Result<qv::config::Approvals> load_approvals();

// The project configuration; "Cannot determine project config location — no worktree
// found" without a location, "No project configuration found" when the file is missing.
Result<qv::config::ProjectConfig> require_project_config(const git::Repository& repo);

}  // namespace qv::commands::config::approvals
