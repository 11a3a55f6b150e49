/*
 * Deletes branch refs, singly or as a batch, once the branch proves integrated (unless forced) and
 * no live worktree holds it. Both entry points take the expected tip from the ref snapshot and
 * hand it to git, which deletes a ref only while it still has that value. The deleting git
 * commands run under a per-repository lock that also remembers an interruption. The batch falls
 * back to single deletions when the worktree list cannot be read or its transaction fails.
 */
#include "git/ref_deletion.hpp"

#include <memory>
#include <mutex>

#include "app_error/app_error.hpp"
#include "git/error.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/tool_state.hpp"
#include "git/repository/worktrees.hpp"
#include "logging/logging.hpp"
#include "shell_exec/command_error.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::git::ref_deletion {

namespace {

constexpr std::string_view kTarget = "quorvel::git::ref_deletion";

// Serialises the safe deletions of one repository and remembers an interruption.
struct Coordinator {
  std::mutex mutex;
  // Neither deletion function clears it, so callers still waiting for the mutex give up as well.
  std::optional<int32_t> interrupted;  // guarded by `mutex`
};

// A test case starts with none.
PathMap<std::shared_ptr<Coordinator>>& coordinators() {
  static constinit utils::Renewable<PathMap<std::shared_ptr<Coordinator>>> map;
  return map.get();
}

// Keyed by the common git directory, so handles opened in different linked worktrees of one
// repository share one lock. The map's shared pointer keeps the coordinator alive; callers get
// only a reference.
Coordinator& coordinator_of(const Repository& repo) {
  return *coordinators().get_or_insert_with(repo.git_common_dir(), [] { return std::make_shared<Coordinator>(); });
}

Error interrupted(int32_t signal) { return Error::of(app_error::AppError(app_error::AppError::Interrupted{signal, std::nullopt})); }

}  // namespace

Result<BranchDeletion> delete_branch(const Repository& repo, const RefSnapshot& snapshot, const std::string& branch,
                                     const std::string& target, bool force, const std::vector<WorktreeInfo>* worktrees) {
  std::string judged = target;
  std::optional<IntegrationReason> reason;
  if (!force) {
    QV_TRY(IntegrationResult integration, git::integration_reason(repo, snapshot, branch, target));
    if (!integration.reason)
      return BranchDeletion{BranchDeletion::Kind::NotIntegrated, integration.target, std::nullopt, std::nullopt};
    judged = integration.target;
    reason = integration.reason;
  }
  const auto result_of = [&](BranchDeletion::Kind kind, std::optional<std::filesystem::path> at = std::nullopt) {
    return BranchDeletion{kind, judged, reason, std::move(at)};
  };
  const BranchDeletion::Kind done = force ? BranchDeletion::Kind::ForceDeleted : BranchDeletion::Kind::Deleted;
  // Even -D deletes only the tip the decision saw: a branch that moved since stays.
  const LocalBranch* local = snapshot.get(branch);
  // Applies to a forced deletion too: without a snapshot entry there is no expected tip to compare
  // against.
  if (!local) return Error::msg("Cannot safely delete branch " + branch + ": absent from ref snapshot");
  const std::string tip = local->commit_sha;
  const std::string ref = "refs/heads/" + branch;

  // A fresh handle: the worktree list must be read after the removal.
  std::optional<Repository> fresh;
  // `fresh` is declared outside this block so that the handle outlives the list pointer obtained
  // from it, which the loop below still reads.
  if (!worktrees) {
    QV_TRY(fresh, Repository::at(repo.path()));
    QV_TRY(worktrees, git::list_worktrees(*fresh));
  }
  // A prunable entry does not hold its branch unless it is also locked.
  for (const auto& w : *worktrees)
    if (w.branch == branch && (!w.prunable || w.locked))
      return BranchDeletion{BranchDeletion::Kind::StillCheckedOut, judged, std::nullopt, w.path};

  if (logging::enabled(logging::Level::Debug, kTarget))
    logging::emit({logging::Level::Debug, kTarget, "Waiting for safe branch deletion", {{"ref_name", ref}}});
  Coordinator& c = coordinator_of(repo);
  std::unique_lock lock(c.mutex);
  // Checked only once the lock is held: a caller that waited while another deletion was
  // interrupted must see the signal before it starts git.
  if (c.interrupted) return interrupted(*c.interrupted);

  auto deleted = repo.run_git({"update-ref", "-d", ref, tip});
  if (deleted) {
    lock.unlock();
    git::clear_branch_marker(repo, branch);
    return result_of(done);
  }
  if (auto signal = error::interrupt_exit_signal(deleted.error())) {
    c.interrupted = *signal;
    return interrupted(*signal);
  }
  // The failed deletion does not say whether the branch moved, so the ref is read again. A
  // different tip is reported as `Moved`; an unchanged or unreadable ref gives back the deletion's
  // own error, not the lookup's.
  auto now = repo.run_git({"show-ref", "--verify", "--hash", "--", ref});
  if (now) {
    if (utils::trim(*now) != tip)
      return result_of(BranchDeletion::Kind::Moved);
    return std::move(deleted).error();
  }
  if (auto signal = error::interrupt_exit_signal(now.error())) {
    c.interrupted = *signal;
    return interrupted(*signal);
  }
  return std::move(deleted).error();
}

std::vector<Result<BranchDeletion>> delete_branches(const Repository& repo, const RefSnapshot& snapshot,
                                                    const std::vector<std::string>& branches,
                                                    const std::string& target) {
  // A slot stays empty until its branch has an outcome. `finish` dereferences every slot, so each
  // path that returns must have filled them all. With branches a, b, c and only b not integrated,
  // slot 1 is filled in this loop and `pending` becomes {0, 2}.
  std::vector<std::optional<Result<BranchDeletion>>> decided(branches.size());
  std::vector<size_t> pending;
  std::vector<IntegrationResult> judged(branches.size());
  for (size_t i = 0; i < branches.size(); ++i) {
    auto integration = git::integration_reason(repo, snapshot, branches[i], target);
    if (!integration) {
      decided[i] = std::move(integration).error();
    } else if (!integration->reason) {
      decided[i] = BranchDeletion{BranchDeletion::Kind::NotIntegrated, integration->target, std::nullopt, std::nullopt};
    } else if (!snapshot.get(branches[i])) {
      decided[i] = Error::msg("Cannot safely delete branch " + branches[i] + ": absent from ref snapshot");
    } else {
      judged[i] = std::move(*integration);
      pending.push_back(i);
    }
  }
  auto finish = [&] {
    std::vector<Result<BranchDeletion>> out;
    for (auto& d : decided) out.push_back(std::move(*d));
    return out;
  };
  if (pending.empty()) return finish();

  auto fresh = Repository::at(repo.path());
  const std::vector<WorktreeInfo>* worktrees = nullptr;
  if (fresh) {
    if (auto listed = git::list_worktrees(*fresh)) worktrees = *listed;
  }
  if (!worktrees) {  // each deletion reads the list itself and reports what failed
    for (size_t i : pending) decided[i] = delete_branch(repo, snapshot, branches[i], target, false);
    return finish();
  }
  std::vector<size_t> deletable;
  for (size_t i : pending) {
    const WorktreeInfo* holder = nullptr;
    for (const auto& w : *worktrees)
      if (w.branch == branches[i] && (!w.prunable || w.locked)) holder = &w;
    if (holder) {
      decided[i] = BranchDeletion{BranchDeletion::Kind::StillCheckedOut, judged[i].target, std::nullopt, holder->path};
    } else {
      deletable.push_back(i);
    }
  }
  if (deletable.empty()) return finish();

  Coordinator& c = coordinator_of(repo);
  std::unique_lock lock(c.mutex);
  if (c.interrupted) {
    for (size_t i : deletable) decided[i] = interrupted(*c.interrupted);
    return finish();
  }
  // One record per branch: the delete command with the ref, NUL, the expected tip, NUL. The NULs
  // are appended as characters because a "\0" literal would count as an empty C string and add
  // nothing.
  std::string input;
  for (size_t i : deletable) {
    input += "delete refs/heads/" + branches[i];
    input += '\0';
    input += snapshot.get(branches[i])->commit_sha;
    input += '\0';
  }
  const std::vector<std::string> args{"update-ref", "--stdin", "-z"};
  shell_exec::Cmd cmd = detail::to_cmd(detail::repo_command(repo, args));
  cmd.stdin_bytes(std::move(input));
  auto ran = cmd.run();
  bool done = ran && ran->status.success();
  if (!done) {
    Error failure = ran ? Error::of(errors::CommandError::from_output("git", args, *ran)) : std::move(ran).error();
    if (auto signal = error::interrupt_exit_signal(failure)) {
      c.interrupted = *signal;
      for (size_t i : deletable) decided[i] = interrupted(*signal);
      return finish();
    }
    // `delete_branch` locks the same non-recursive mutex, so it must be released first. A refused
    // transaction deletes no ref, so every branch can be tried again, and one that moved no longer
    // holds back the rest.
    lock.unlock();
    logging::log(logging::Level::Debug, kTarget, "Deleting branches one by one: {}", failure.full_message());
    for (size_t i : deletable) decided[i] = delete_branch(repo, snapshot, branches[i], target, false);
    return finish();
  }
  lock.unlock();
  for (size_t i : deletable) {
    git::clear_branch_marker(repo, branches[i]);
    decided[i] = BranchDeletion{BranchDeletion::Kind::Deleted, judged[i].target, judged[i].reason, std::nullopt};
  }
  return finish();
}

}  // namespace qv::git::ref_deletion
