#pragma once
// Planning one removal: every check that can be made without changing anything, and the
// decision, made once, whether the branch may go and why. `remove`, `step prune` and the
// picker plan through `plan_removal`; the removal handling carries the plan out and reports
// the branch's fate as a `BranchDeletionOutcome`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"
#include "git/removal_checks.hpp"
#include "git/repository/integration.hpp"
#include "git/types.hpp"

namespace qv::git {
class Repository;
class RefSnapshot;
}  // namespace qv::git

namespace qv::commands::removal {

// What a request names: a listed worktree's directory, or a branch without a worktree.
struct RemovalTarget {
  struct Path {
    std::filesystem::path path;
  };
  struct Branch {
    std::string name;
  };
  std::variant<Path, Branch> value;

  static RemovalTarget path(std::filesystem::path p) { return RemovalTarget{Path{std::move(p)}}; }
  static RemovalTarget branch(std::string b) { return RemovalTarget{Branch{std::move(b)}}; }
};

enum class BranchDeletionMode { Keep, Safe, Force };

// Another existing worktree with the same branch checked out.
struct SiblingCheckout {
  std::filesystem::path path;
  bool force_requested = false;  // the mode was Force
  bool operator==(const SiblingCheckout&) const = default;
};

struct RemovalPlan {
  struct Worktree {
    std::filesystem::path cd_target;  // where the shell goes when this removal takes its directory
    std::filesystem::path path;
    std::optional<std::string> branch;  // none when detached
    std::optional<std::string> integration_target;
    std::optional<std::string> head_commit;
    std::optional<SiblingCheckout> sibling;
    bool is_current = false;
    bool force = false;
    BranchDeletionMode deletion_mode = BranchDeletionMode::Keep;
    std::optional<git::IntegrationReason> integration;
    git::remove::IndexFacts index;  // as the checks read it; the removal reads it again once changed
  };
  struct BranchOnly {
    std::string branch;
    std::optional<std::filesystem::path> pruned;  // a stale registration to prune
    std::optional<std::string> integration_target;
    std::optional<SiblingCheckout> sibling;
    std::optional<std::filesystem::path> detached_worktree;  // set by `remove`, never by planning
    BranchDeletionMode deletion_mode = BranchDeletionMode::Keep;
    std::optional<git::IntegrationReason> integration;
  };
  std::variant<Worktree, BranchOnly> value;

  const Worktree* worktree() const { return std::get_if<Worktree>(&value); }
  const BranchOnly* branch_only() const { return std::get_if<BranchOnly>(&value); }
  Worktree* worktree() { return std::get_if<Worktree>(&value); }
  BranchOnly* branch_only() { return std::get_if<BranchOnly>(&value); }
};

// What became of the branch of one removal.
enum class BranchDeletionOutcome {
  NotAttempted,
  Deferred,  // left to a detached child
  Deleted,
  RetainedUnmerged,
  RetainedCheckedOut,
  RetainedRaced,
  RetainedFailed,
};
// "not_attempted", "deferred", "deleted", "retained_unmerged", "retained_checked_out",
// "retained_raced", "retained_failed".
std::string_view outcome_word(BranchDeletionOutcome outcome);

struct PlanInputs {
  const std::vector<git::WorktreeInfo>* worktrees = nullptr;  // none: the repository's cached list
  const git::RefSnapshot* snapshot = nullptr;                 // none: `Repository::all_branches`
  // The checks of one worktree started ahead: they answer when the target is that worktree.
  git::remove::StartedWorkChecks* early_checks = nullptr;
};

Result<RemovalPlan> plan_removal(const git::Repository& repo, const RemovalTarget& target, BranchDeletionMode mode,
                                 bool force, const std::filesystem::path& current_root, PlanInputs inputs = {});

// The first listed worktree on `branch` other than `leave_out` whose directory exists.
std::optional<SiblingCheckout> find_sibling_checkout(const std::vector<git::WorktreeInfo>& worktrees,
                                                     const std::string& branch,
                                                     const std::filesystem::path& leave_out, BranchDeletionMode mode);
// `CannotRemoveDefaultBranch` when the branch is the known default branch (not under Force).
Result<void> check_default_branch_removal(const git::Repository& repo, const std::string& branch,
                                          BranchDeletionMode mode);

struct IntegrationForDeletion {
  std::optional<git::IntegrationReason> reason;
  std::optional<std::string> effective_target;
};
// The integration a Safe or Keep deletion may rely on; a failed check counts as none.
IntegrationForDeletion integration_for_deletion(const git::Repository& repo, const git::RefSnapshot& snapshot,
                                                const std::optional<std::string>& branch,
                                                const std::optional<std::string>& target, BranchDeletionMode mode);

// The name a worktree goes by in messages: its branch, else its directory's name, else
// "(unknown)".
std::string worktree_display_name(const git::WorktreeInfo& info);

// The record of one removal in `qv remove --format=json`. A path that is not UTF-8 is
// written with U+FFFD.
nlohmann::ordered_json removal_to_json(const RemovalPlan& plan, BranchDeletionOutcome outcome);

}  // namespace qv::commands::removal
