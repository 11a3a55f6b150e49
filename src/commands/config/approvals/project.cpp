/*
 * Supplies the two inputs of the approvals commands, the stored approvals and the project's
 * configuration, and turns their absence into either an empty value or an error.
 */
#include "commands/config/approvals/approvals.hpp"

#include "config/loading/locations.hpp"
#include "git/error.hpp"
#include "git/repository/project_config.hpp"

namespace qv::commands::config::approvals {

Result<qv::config::Approvals> load_approvals() {
  auto path = qv::config::approvals::approvals_path();
  if (!path) return qv::config::Approvals{};
  return qv::config::Approvals::load_from(*path).context("Failed to load approvals");
}

Result<qv::config::ProjectConfig> require_project_config(const git::Repository& repo) {
  // The location is resolved before the file is loaded, so that "no location" and "no file" stay
  // separate errors and the second can carry the path.
  QV_TRY(auto path, git::project_config_path(repo));
  if (!path) return Error::msg("Cannot determine project config location — no worktree found");
  QV_TRY(auto project, git::project_config(repo));
  if (!project) return Error::of(git::GitError(git::GitError::ProjectConfigNotFound{*path}));
  return std::move(*project);
}

}  // namespace qv::commands::config::approvals
