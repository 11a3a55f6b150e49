#pragma once
// `qv step commit`: stage one worktree's changes, run its pre-commit hooks, commit with a
// generated message, then start its post-commit hooks in the background.

#include <optional>
#include <string>

#include "config/records/stage_mode.hpp"
#include "errors/error.hpp"

namespace qv::commands::step::commit {

struct CommitArgs {
  std::optional<std::string> branch;  // the worktree of this branch; the current one when none
  bool yes = false;
  bool run_hooks = true;  // false for --no-hooks
  std::optional<qv::config::StageMode> stage;
  bool json = false;
};

Result<void> handle_commit(const CommitArgs& args);

}  // namespace qv::commands::step::commit
