#pragma once
// Preparing a worktree's index before a commit (the commit step of `step commit` and
// `merge`, and `step squash`).

#include "config/records/stage_mode.hpp"
#include "errors/error.hpp"
#include "git/repository/working_tree.hpp"

namespace qv::commands::repository_ext {

// For `all`, first tells on stderr which untracked paths are about to be added and which
// nested worktrees of this repository are left out (a folder that holds nothing else is not
// named; one more listing looks into all such folders at once); then refuses unmerged paths (for every
// mode) and stages as the mode says: `git add -A` (but the nested worktrees) for `all`,
// `git add -u` for `tracked`, nothing for `none`.
Result<void> stage_for_commit(const git::WorkingTree& worktree, qv::config::StageMode mode);

// The warning block for untracked paths about to be staged: "▲ Auto-staging N untracked
// path(s):", at most ten paths in the gutter (nine and a "… and N other paths" hint when
// there are more). Empty for no paths.
std::string untracked_paths_notice(const std::vector<std::string>& paths);

}  // namespace qv::commands::repository_ext
