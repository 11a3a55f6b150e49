#pragma once
// Deleting a removed worktree's branch: whether integrated or not (-D), or only when it is
// integrated into a target; either way through a compare-and-delete of the ref against the
// tip the decision saw, so a branch that moved meanwhile stays, and never while another
// worktree has it checked out.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/integration.hpp"
#include "git/types.hpp"

namespace qv::git {
class Repository;
class RefSnapshot;
}  // namespace qv::git

namespace qv::git::ref_deletion {

struct BranchDeletion {
  enum class Kind {
    Deleted,           // integrated into `target` by `reason`
    ForceDeleted,      // -D
    NotIntegrated,     // kept: no reason found against `target`
    StillCheckedOut,   // kept: `checked_out_at` has it checked out
    Moved,             // kept: the tip changed after the decision
  };
  Kind kind = Kind::Deleted;
  std::string target;
  std::optional<IntegrationReason> reason;
  std::optional<std::filesystem::path> checked_out_at;
  bool operator==(const BranchDeletion&) const = default;
};

// `snapshot` was taken before the worktree was removed; it holds the tip the decision is
// about. Deletions of one repository run one at a time in the process; after an
// interruption every later one returns `Interrupted` without running git. `worktrees`: the
// worktree list as read once the removed worktree had left its path; listed here when null.
Result<BranchDeletion> delete_branch(const Repository& repo, const RefSnapshot& snapshot, const std::string& branch,
                                     const std::string& target, bool force,
                                     const std::vector<WorktreeInfo>* worktrees = nullptr);

// Safe deletions of many branches that no worktree needs, one result per branch in order:
// the decisions as `delete_branch` makes them, then one `git update-ref --stdin`
// transaction that deletes every ref at the tip its decision saw. When git refuses the
// transaction (a branch moved meanwhile), each branch is deleted on its own instead.
std::vector<Result<BranchDeletion>> delete_branches(const Repository& repo, const RefSnapshot& snapshot,
                                                    const std::vector<std::string>& branches,
                                                    const std::string& target);

}  // namespace qv::git::ref_deletion
