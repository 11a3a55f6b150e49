#pragma once
// What follows a background removal: the directory is moved into the trash (or, when that is
// impossible, left to a detached `git worktree remove`), the trash is drained by a detached
// child, and the branch is deleted here, or by the detached `_delete-branch-if-safe` after
// git removed the worktree. Also the warnings about a branch kept after its worktree went.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/removal/plan.hpp"
#include "errors/error.hpp"
#include "git/ref_deletion.hpp"
#include "git/repository/integration.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "path/command.hpp"

namespace qv::git {
class Repository;
}

namespace qv::commands::removal::delete_branch {

using removal::BranchDeletionMode;
using removal::BranchDeletionOutcome;

// An outcome, an error, or both: a failure after the branch's fate was settled still
// reports that fate.
struct RemovalReport {
  std::optional<BranchDeletionOutcome> outcome;
  std::optional<Error> error;
  bool drains = false;  // a detached child it started drains the trash

  static RemovalReport of(BranchDeletionOutcome o) { return RemovalReport{o, std::nullopt, false}; }
  static RemovalReport failed(Error e, std::optional<BranchDeletionOutcome> o = std::nullopt) {
    return RemovalReport{o, std::move(e), false};
  }
};

struct BackgroundRemoval {
  std::optional<std::string> branch;  // none for a detached worktree
  std::optional<std::string> target;  // "HEAD" when none
  std::filesystem::path path;
  BranchDeletionMode deletion = BranchDeletionMode::Keep;
  bool force = false;
  bool removes_current = false;
  bool quiet = false;                    // say nothing when the branch is not integrated
  std::filesystem::path working_dir;     // the remaining worktree, where the children run
  std::string log_label;                 // the branch, or "detached"
  bool blocking_fallback = false;        // remove here when the trash cannot take the directory
  // The branches as the plan saw them (none: read them afresh), and the plan's judgement of
  // the branch against `target` (none: judged here).
  std::shared_ptr<const git::RefSnapshot> snapshot = nullptr;
  std::optional<git::IntegrationReason> integration = std::nullopt;
  const git::remove::IndexFacts* index = nullptr;  // the worktree's index as planning read it
  // The directory the hints name with -C: the branch is of another repository than the one
  // the run stands in.
  std::optional<std::filesystem::path> elsewhere = std::nullopt;
};

RemovalReport spawn_background_removal(const git::Repository& repo, const BackgroundRemoval& request);

// The branch deleted in this process and reported; `path` is the removed worktree. The tip
// it may delete comes from `snapshot` (read afresh when none).
RemovalReport delete_branch_now(const git::Repository& repo, const std::string& branch,
                                const std::filesystem::path& path, const std::optional<std::string>& target,
                                BranchDeletionMode mode, bool quiet, const git::RefSnapshot* snapshot = nullptr,
                                const std::optional<std::filesystem::path>& elsewhere = std::nullopt);

// The table from a deletion's result to the outcome word.
BranchDeletionOutcome outcome_of(const git::ref_deletion::BranchDeletion& deletion);

// `qv remove -D <branch>`; `qv -C <elsewhere> remove -D <branch>` for a branch of another
// repository than the one the run stands in.
path::ShellCommand force_delete_command(const std::string& branch,
                                        const std::optional<std::filesystem::path>& elsewhere = std::nullopt);

// Prints what was kept: nothing for a deleted branch. The commands it names carry `elsewhere`.
void print_branch_deletion_result(const std::string& branch, const git::ref_deletion::BranchDeletion& deletion,
                                  bool quiet, const std::optional<std::filesystem::path>& elsewhere = std::nullopt);

// Finished warning lines, not printed. The long form opens with "Removed worktree but".
std::string branch_checked_out_warning(const std::string& branch, const std::filesystem::path& path, bool long_form);
std::string branch_moved_warning(const std::string& branch, bool long_form,
                                 const std::optional<std::filesystem::path>& elsewhere = std::nullopt);

// `qv _delete-branch-if-safe`: run in the detached shell after `git worktree remove`.
Result<void> handle_delete_branch_if_safe(const std::string& branch, const std::string& target,
                                          const std::optional<std::string>& expected_tip, bool force);

}  // namespace qv::commands::removal::delete_branch
