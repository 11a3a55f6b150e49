#pragma once
// Carrying out one planned removal and telling the user what happened: the pre-remove
// hooks, the removal in the foreground or handed to detached children, the branch's fate,
// the directory change when the shell's worktree goes, and the post-remove hooks to start.
// `qv remove` and `qv step prune` call it once per plan; prune calls it from its workers.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/removal/delete_branch/delete_branch.hpp"
#include "commands/removal/hooks.hpp"
#include "commands/removal/plan.hpp"
#include "git/repository/ref_snapshot.hpp"

namespace qv::commands::removal {

using delete_branch::RemovalReport;

enum class RemovalMode { Foreground, Background };

struct OutputOptions {
  RemovalMode mode = RemovalMode::Background;
  bool blocking_fallback = false;  // Background: remove here when the trash cannot take it
  bool quiet_missing = false;      // no "No worktree found …" before "Removed branch"
  // The branches as planning saw them, for every branch decision of the run; none: each
  // removal reads them afresh.
  std::shared_ptr<const git::RefSnapshot> snapshot = nullptr;
  // The run's repository, which the plans are of and from which a removal opens the worktree
  // it runs in without a git run; none: the current repository, and that worktree opened afresh.
  const git::Repository* repo = nullptr;
  // The directory the printed commands name with -C: the plans are of another repository
  // than the one the run stands in.
  std::optional<std::filesystem::path> elsewhere = std::nullopt;
};

// The post-remove (and post-switch) groups go to `batch`; the caller starts them once this
// has returned.
RemovalReport handle_remove_output(const removal::RemovalPlan& plan, const OutputOptions& options,
                                   const RemovalHooks& hooks, qv::hooks::PendingHooks& batch);

// A branch-only plan that deletes an integrated branch and touches no worktree entry:
// several of them go through `remove_plain_branches` together.
bool is_plain_branch_deletion(const removal::RemovalPlan& plan);
// Carries out such plans with one ref transaction and reports each as `handle_remove_output`
// would; one report per plan, in order. A branch no longer there is not attempted and not
// reported.
std::vector<RemovalReport> remove_plain_branches(const std::vector<const removal::RemovalPlan::BranchOnly*>& plans,
                                                 const OutputOptions& options);

// The info line and the hint line of an unmerged branch, finished, not printed.
std::pair<std::string, std::string> unmerged_branch_hint(
    const std::string& branch, const std::optional<std::filesystem::path>& elsewhere = std::nullopt);

// Where the shell lands when the worktree at `path` that holds its directory goes.
std::filesystem::path cd_destination(const std::filesystem::path& main_path, const std::filesystem::path& path);

}  // namespace qv::commands::removal
