/*
 * Turns a removal target, a worktree path or a branch name, into a plan that later code carries
 * out, and renders a plan with its outcome as JSON. `plan_removal` gathers the worktree listing,
 * the primary worktree and the branch snapshot, then sends a live worktree to `plan_worktree`, and
 * a bare branch or a stale registration to `plan_branch_only`. Both refuse the default branch
 * first, look for another checkout of the branch, and ask about integration only when the snapshot
 * holds the branch and no other checkout was found. Refusals come back as errors, so a caller
 * holding a plan knows these checks have passed.
 */
#include "commands/removal/plan.hpp"

#include <fmt/format.h>

#include "git/error.hpp"
#include "git/removal_checks.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktrees.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::removal {

namespace fs = std::filesystem;
using git::GitError;

namespace {

// The link itself is examined, not its target, so a dangling symlink counts as present, as does a
// plain file. A path that cannot be examined counts as absent.
bool directory_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// Step 5: the branch without a worktree (possibly the branch of a stale registration).
Result<RemovalPlan> plan_branch_only(const git::Repository& repo, const std::vector<git::WorktreeInfo>& worktrees,
                                     const git::RefSnapshot& snapshot, std::string branch,
                                     std::optional<fs::path> pruned, BranchDeletionMode mode) {
  QV_TRY_VOID(check_default_branch_removal(repo, branch, mode));
  // Also true for a branch that `plan_removal` found only by asking git, because the snapshot is
  // older. The plan then keeps its default integration and deletion mode.
  bool missing = snapshot.get(branch) == nullptr;
  RemovalPlan::BranchOnly plan;
  // Only a stale registration needs this lookup: for a bare branch target, `plan_removal` has
  // already refused if any listed worktree has the branch.
  if (pruned) plan.sibling = find_sibling_checkout(worktrees, branch, *pruned, mode);
  if (!missing && !plan.sibling) {
    // With no default branch known, the branch is compared with whatever HEAD names.
    std::string target = repo.default_branch().value_or("HEAD");
    auto found = integration_for_deletion(repo, snapshot, branch, target, mode);
    plan.integration = found.reason;
    plan.integration_target = found.effective_target;
    plan.deletion_mode = mode;
  }
  // Moved last, since the checks above still read `branch` and `pruned`.
  plan.branch = std::move(branch);
  plan.pruned = std::move(pruned);
  return RemovalPlan{std::move(plan)};
}

// Whether checks started ahead were started for this worktree, its git directory that one.
bool checks_apply(const git::remove::StartedWorkChecks* early, const fs::path& self, const fs::path& git_dir) {
  // Results already collected are not used a second time; the caller then reads the worktree
  // afresh.
  if (!early || early->collected()) return false;
  // Both sides are resolved so that two spellings of one directory match, for example through a
  // symlink; a path that cannot be resolved is compared as written. `self` must already be
  // canonical, as `check_losses` makes it.
  return path::canonicalize(early->path()).value_or(early->path()) == self &&
         path::canonicalize(early->git_dir()).value_or(early->git_dir()) ==
             path::canonicalize(git_dir).value_or(git_dir);
}

// Every check of what removing the worktree would lose; nested worktrees and submodule
// work refuse even with `force`. The index facts the checks read, for the removal.
Result<git::remove::IndexFacts> check_losses(const git::WorkingTree& wt, const std::vector<git::WorktreeInfo>& worktrees,
                                             const git::WorktreeInfo& info, bool force,
                                             git::remove::StartedWorkChecks* early) {
  fs::path self = path::canonicalize(info.path).value_or(info.path);
  QV_TRY_VOID(git::remove::check_nested(self, git::remove::nested_worktrees(self, worktrees)));
  QV_TRY(fs::path git_dir, wt.git_dir());
  // Force skips the assessment of uncommitted work, but the index is still read: the submodule
  // check needs it and the plan carries it.
  if (force) {
    QV_TRY(git::remove::IndexFacts index, git::remove::read_index_facts(wt, git_dir));
    QV_TRY_VOID(git::remove::check_submodules(wt, git_dir, index, info.branch));
    return index;
  }
  // Either source yields the index facts and, as a separate result, the risk. A failure to read
  // ends here, while a failed risk assessment waits until submodules are checked.
  QV_TRY(auto read, checks_apply(early, self, git_dir) ? early->collect(wt)
                                                       : git::remove::read_index_and_assess_work(wt, git_dir));
  auto& [index, risk] = read;
  // Runs before the risk is looked at, so a worktree with both problems reports the one that force
  // would not lift.
  QV_TRY_VOID(git::remove::check_submodules(wt, git_dir, index, info.branch));
  // An assessment that failed refuses the removal; it is not taken to mean that nothing would be
  // lost.
  if (!risk) return std::move(risk).error();
  if (!risk->any()) return std::move(index);
  return git::remove::refusal(*risk, info.branch, worktree_display_name(info), info.path);
}

// Step 4: a live linked worktree.
Result<RemovalPlan> plan_worktree(const git::Repository& repo, const std::vector<git::WorktreeInfo>& worktrees,
                                  const git::RefSnapshot& snapshot, const git::WorktreeInfo& info,
                                  BranchDeletionMode mode, bool force, const fs::path& current_root,
                                  const fs::path& primary, git::remove::StartedWorkChecks* early) {
  git::WorkingTree wt(info.path, repo);
  // Its `.git` file names the git directory: git need not be asked.
  git::prefill_worktree_facts({info});
  QV_TRY(bool linked, wt.is_linked());
  if (!linked) return Error::of(GitError(GitError::CannotRemoveMainWorktree{}));
  bool missing = false;
  if (info.branch) {
    QV_TRY_VOID(check_default_branch_removal(repo, *info.branch, mode));
    // A branch absent from the snapshot does not stop the worktree's removal; it only leaves the
    // integration fields and deletion mode at their defaults.
    missing = snapshot.get(*info.branch) == nullptr;
  }
  QV_TRY(git::remove::IndexFacts index, check_losses(wt, worktrees, info, force, early));

  RemovalPlan::Worktree plan;
  plan.index = std::move(index);
  plan.path = info.path;
  plan.branch = info.branch;
  plan.is_current = path::same_path(info.path, current_root);
  plan.force = force;
  // The destination is normally the primary worktree: removing /r.fix with primary /r gives /r.
  // When the primary is itself the one being removed, the current root is used instead.
  plan.cd_target = path::same_path(info.path, primary) ? current_root : primary;
  if (info.branch) plan.sibling = find_sibling_checkout(worktrees, *info.branch, info.path, mode);
  if (info.branch && !missing && !plan.sibling) {
    auto default_branch = repo.default_branch();
    // Reached only in Force mode, because `check_default_branch_removal` refuses otherwise. No
    // target is passed, so the default branch is never compared with itself.
    if (default_branch == info.branch) {
      plan.integration = integration_for_deletion(repo, snapshot, info.branch, std::nullopt, mode).reason;
    } else {
      auto found = integration_for_deletion(repo, snapshot, info.branch, default_branch, mode);
      plan.integration = found.reason;
      // The default branch is recorded even when no integration was found, so the plan still says
      // what the branch was measured against.
      plan.integration_target = found.effective_target ? found.effective_target : default_branch;
    }
    plan.deletion_mode = mode;
  }
  // The listing read moments ago names the commit; only a record without one costs a run.
  if (!info.head.empty()) {
    plan.head_commit = info.head;
  } else if (auto head = wt.run_command({"rev-parse", "HEAD"})) {
    // If this run fails, `head_commit` stays as it was and planning goes on.
    plan.head_commit = std::string(utils::trim(*head));
  }
  return RemovalPlan{std::move(plan)};
}

}  // namespace

// These words become `branch_outcome` in the JSON, so changing one changes what its readers see.
std::string_view outcome_word(BranchDeletionOutcome outcome) {
  switch (outcome) {
    case BranchDeletionOutcome::NotAttempted: return "not_attempted";
    case BranchDeletionOutcome::Deferred: return "deferred";
    case BranchDeletionOutcome::Deleted: return "deleted";
    case BranchDeletionOutcome::RetainedUnmerged: return "retained_unmerged";
    case BranchDeletionOutcome::RetainedCheckedOut: return "retained_checked_out";
    case BranchDeletionOutcome::RetainedRaced: return "retained_raced";
    case BranchDeletionOutcome::RetainedFailed: return "retained_failed";
  }
  return "not_attempted";
}

// A detached worktree is named by its last path component, so /w/fix gives "fix". A path ending in
// a slash has an empty last component and gives "(unknown)", as does a name that is not valid
// UTF-8.
std::string worktree_display_name(const git::WorktreeInfo& info) {
  if (info.branch) return *info.branch;
  std::string name = info.path.filename().native();
  if (name.empty() || !utils::is_valid_utf8(name)) return "(unknown)";
  return name;
}

// Returns the first listed match. `leave_out` is the worktree being removed, which would otherwise
// match itself, and a registration whose directory is gone does not count as a checkout.
std::optional<SiblingCheckout> find_sibling_checkout(const std::vector<git::WorktreeInfo>& worktrees,
                                                     const std::string& branch, const fs::path& leave_out,
                                                     BranchDeletionMode mode) {
  for (const auto& w : worktrees) {
    if (w.branch != branch || path::same_path(w.path, leave_out) || !directory_exists(w.path)) continue;
    return SiblingCheckout{w.path, mode == BranchDeletionMode::Force};
  }
  return std::nullopt;
}

Result<void> check_default_branch_removal(const git::Repository& repo, const std::string& branch,
                                          BranchDeletionMode mode) {
  if (mode == BranchDeletionMode::Force) return ok();
  // When no default branch is known, the comparison is false and no branch is refused.
  if (repo.default_branch() == branch) return Error::of(GitError(GitError::CannotRemoveDefaultBranch{branch}));
  return ok();
}

// An empty result covers Force mode, a missing branch or target, and a check that failed, so a
// failure here reads as "not known to be integrated" and does not stop the plan.
IntegrationForDeletion integration_for_deletion(const git::Repository& repo, const git::RefSnapshot& snapshot,
                                                const std::optional<std::string>& branch,
                                                const std::optional<std::string>& target, BranchDeletionMode mode) {
  if (mode == BranchDeletionMode::Force || !branch || !target || target->empty()) return {};
  auto result = git::integration_reason(repo, snapshot, *branch, *target);
  if (!result) return {};
  return {result->reason, result->target};
}

Result<RemovalPlan> plan_removal(const git::Repository& repo, const RemovalTarget& target, BranchDeletionMode mode,
                                 bool force, const fs::path& current_root, PlanInputs inputs) {
  const std::vector<git::WorktreeInfo>* worktrees = inputs.worktrees;
  if (!worktrees) {
    QV_TRY(worktrees, git::list_worktrees(repo));
  }
  QV_TRY(std::optional<fs::path> primary_listed, git::primary_worktree(repo));
  fs::path primary;
  if (primary_listed) {
    primary = *primary_listed;
  } else {
    QV_TRY(primary, repo.worktree_root());
  }
  // Owns the snapshot when the caller gave none. `snapshot` points into it, so it must live as
  // long as the function.
  std::optional<git::RefSnapshot> own_snapshot;
  const git::RefSnapshot* snapshot = inputs.snapshot;
  if (!snapshot) {
    QV_TRY(own_snapshot, git::all_branches(repo));
    snapshot = &*own_snapshot;
  }

  if (const auto* by_path = std::get_if<RemovalTarget::Path>(&target.value)) {
    const git::WorktreeInfo* info = nullptr;
    for (const auto& w : *worktrees)
      if (path::same_path(w.path, by_path->path)) {
        info = &w;
        break;
      }
    if (!info) return Error::msg("Worktree not found at " + path::format_path_for_display(by_path->path));
    // Tested before `prunable` and without regard to `force`, so a locked worktree is refused even
    // when its registration is stale. An empty lock text means locked without a reason.
    if (info->locked) {
      std::optional<std::string> reason;
      if (!info->locked->empty()) reason = *info->locked;
      return Error::of(GitError(GitError::WorktreeLocked{worktree_display_name(*info), info->path, reason}));
    }
    // A stale registration leaves only the branch to delete, so one without a branch is refused.
    // Without `force`, staged changes or an unfinished operation also refuse.
    if (info->prunable) {
      if (!info->branch)
        return Error::of(GitError::for_branch_without_worktree(info->path, worktree_display_name(*info)));
      if (!force) {
        QV_TRY(git::WorktreeStagedState state, git::worktree_has_staged_changes(repo, info->path));
        if (state.kind != git::WorktreeStagedState::Kind::Clean) {
          // An operation in progress is named only when it is known; otherwise the refusal speaks
          // of staged changes.
          auto work = state.kind == git::WorktreeStagedState::Kind::InProgress && state.operation
                          ? git::StaleWorktreeWork::in_progress(*state.operation)
                          : git::StaleWorktreeWork::staged_changes();
          return Error::of(GitError(
              GitError::StaleWorktreeHoldsWork{*info->branch, info->path, directory_exists(info->path), work}));
        }
      }
      return plan_branch_only(repo, *worktrees, *snapshot, *info->branch, info->path, mode);
    }
    return plan_worktree(repo, *worktrees, *snapshot, *info, mode, force, current_root, primary, inputs.early_checks);
  }

  // A branch target is for branches without a worktree, so any listed worktree on it refuses,
  // stale ones included.
  const std::string& branch = std::get<RemovalTarget::Branch>(target.value).name;
  for (const auto& w : *worktrees)
    if (w.branch == branch)
      return Error::msg(fmt::format("Branch {} gained a worktree @ {} since it was selected; to remove that worktree, run {}",
                                    styling::bold(branch), path::format_path_for_display(w.path),
                                    styling::bold("qv remove " + path::format_path_for_display(w.path))));
  // The snapshot answers for every branch it holds; only a newer one costs a git run.
  bool exists = snapshot->get(branch) != nullptr;
  if (!exists) {
    // The full ref name keeps a tag of the same name from passing as the branch.
    QV_TRY(exists, git::rev_parse_commit(repo, "refs/heads/" + branch));
  }
  if (exists) return plan_branch_only(repo, *worktrees, *snapshot, branch, std::nullopt, mode);
  // With no local branch, the first remote that has the name turns "not found" into a more exact
  // refusal.
  for (const auto& r : snapshot->remote())
    if (r.branch == branch) return Error::of(GitError(GitError::RemoteOnlyBranch{branch, r.remote}));
  return Error::of(GitError(GitError::BranchNotFound{branch, false, std::nullopt, std::nullopt}));
}

}  // namespace qv::commands::removal

namespace qv::commands::removal {

namespace {

// Paths may hold bytes that are not UTF-8, which the JSON library rejects by default when writing.
// The lossy text may therefore differ from the real path.
nlohmann::ordered_json path_json(const std::optional<std::filesystem::path>& p) {
  if (!p) return nullptr;
  return utils::utf8_lossy(p->native());
}

nlohmann::ordered_json sibling_json(const std::optional<SiblingCheckout>& s) {
  if (!s) return nullptr;
  return utils::utf8_lossy(s->path.native());
}

}  // namespace

// Keys are written in insertion order. The outcome comes from the caller, since a plan does not
// know how its branch fared.
nlohmann::ordered_json removal_to_json(const RemovalPlan& plan, BranchDeletionOutcome outcome) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (const auto* w = plan.worktree()) {
    j["kind"] = "worktree";
    j["branch"] = w->branch ? nlohmann::ordered_json(utils::utf8_lossy(*w->branch)) : nlohmann::ordered_json(nullptr);
    j["path"] = path_json(w->path);
    j["branch_outcome"] = outcome_word(outcome);
    j["branch_checked_out_at"] = sibling_json(w->sibling);
    return j;
  }
  // Relies on a plan being one of two kinds: without a worktree, the branch-only part must be
  // there.
  const auto& b = *plan.branch_only();
  j["kind"] = "branch_only";
  j["branch"] = utils::utf8_lossy(b.branch);
  // Only whether a registration was pruned is given, not its path.
  j["pruned"] = b.pruned.has_value();
  j["branch_outcome"] = outcome_word(outcome);
  j["branch_checked_out_at"] = sibling_json(b.sibling);
  j["detached_worktree"] = path_json(b.detached_worktree);
  return j;
}

}  // namespace qv::commands::removal
