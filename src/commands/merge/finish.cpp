/*
 * Decides whether the merged source worktree goes, has its removal carried out, and queues the
 * post-merge hooks. finish_after_merge settles the destination first, because both the removal
 * plan and the hooks need it. Then kept either prints a reason to stay or lets plan_source_removal
 * build the plan that handle_remove_output executes. Hook groups are appended to the caller's
 * deferred list and are not started here. A failure while the post-merge hooks are planned still
 * carries whether the worktree was removed.
 */
#include "commands/merge/finish.hpp"

#include <fmt/format.h>

#include "commands/planned_hooks.hpp"
#include "commands/removal/output.hpp"
#include "commands/removal/plan.hpp"
#include "config/records/user.hpp"
#include "git/error.hpp"
#include "git/removal_checks.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/worktrees.hpp"
#include "output/global.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::merge::finish {

namespace fs = std::filesystem;
using errors::HookType;
using removal::BranchDeletionMode;
using removal::check_default_branch_removal;
using removal::find_sibling_checkout;
using removal::integration_for_deletion;
using removal::PlanInputs;
using removal::plan_removal;
using removal::RemovalPlan;
using removal::RemovalTarget;

namespace {

// The target's own worktree comes first, then the primary worktree, and the root of the
// repository's current worktree when there is no primary one.
Result<fs::path> destination_of(const git::Repository& repo, const FinishContext& context) {
  if (context.target_worktree) return *context.target_worktree;
  QV_TRY(auto primary, git::primary_worktree(repo));
  if (primary) return *primary;
  return repo.worktree_root();
}

// Both fields are always filled: when no short id can be made, short_commit holds the full id.
struct HeadCommit {
  std::string commit;
  std::string short_commit;
};

// HEAD of the source worktree; none when it cannot be read.
std::optional<HeadCommit> head_commit(const git::Repository& repo) {
  auto head = repo.current_worktree().run_command({"rev-parse", "HEAD"});
  if (!head) return std::nullopt;
  std::string commit(utils::trim(*head));
  auto short_sha = git::head_short_sha(repo, commit);
  return HeadCommit{commit, short_sha ? *short_sha : commit};
}

void preserved(std::string_view why) {
  output::eprintln(styling::info_message(fmt::format("Worktree preserved ({})", why)));
}

// Why the worktree stays, when it does (the message printed); none when it goes.
Result<bool> kept(const git::Repository& repo, const FinishContext& context, const fs::path& root) {
  // The first reason that applies is the one printed. The two tests that need nothing but the
  // context come before those that have to query git.
  if (!context.remove) {
    preserved("--no-remove");
    return true;
  }
  if (context.source_branch == context.target_branch) {
    preserved("already on target branch");
    return true;
  }
  QV_TRY(auto primary, git::primary_worktree(repo));
  if (primary && path::same_path(*primary, root)) {
    preserved("primary worktree");
    return true;
  }
  // A lock can exist without a reason: an empty one prints plain "locked", while a text such as
  // "in use" prints "locked: in use". The text is escaped because it goes to the terminal.
  QV_TRY(git::LockState lock, repo.current_worktree().lock_reason());
  if (lock) {
    preserved(lock->empty() ? std::string("locked") : "locked: " + utils::escape_for_display(*lock));
    return true;
  }
  QV_TRY(const std::vector<git::WorktreeInfo>* worktrees, git::list_worktrees(repo));
  // The nested check compares paths, so the root is canonicalized first; if that fails, the root
  // is used as it was given.
  fs::path self = path::canonicalize(root).value_or(root);
  auto nested = git::remove::check_nested(self, git::remove::nested_worktrees(self, *worktrees));
  if (!nested) {
    // The error of check_nested serves as an answer here. A ContainsWorktree error becomes a
    // reason to keep the worktree, and any other error is passed on as a real failure.
    const auto* contains = nested.error().find<git::GitError>();
    const auto* found = contains ? contains->as<git::GitError::ContainsWorktree>() : nullptr;
    if (!found) return std::move(nested).error();
    preserved("contains worktree @ " + path::format_path_for_terminal(found->nested));
    return true;
  }
  return false;
}

// The removal plan of the source worktree: the checks of `qv remove`, with the branch judged
// against the merge's target and the shell sent to the destination.
Result<RemovalPlan> plan_source_removal(const git::Repository& repo, const FinishContext& context, const fs::path& root,
                                        const fs::path& destination, const std::optional<HeadCommit>& head) {
  // The refusals come before any planning: the default branch is checked first, then uncommitted
  // changes, and the first failure ends the merge's removal step.
  QV_TRY_VOID(check_default_branch_removal(repo, context.source_branch, BranchDeletionMode::Safe));
  QV_TRY_VOID(repo.current_worktree().ensure_clean("remove worktree after merge", context.source_branch, false));
  QV_TRY(git::RefSnapshot snapshot, git::all_branches(repo));
  QV_TRY(auto worktrees, git::list_worktrees(repo));
  // The inputs point at the local snapshot and the worktree list, which must stay alive through
  // the planning call. The sibling and integration lookups below use the same two, so all of them
  // judge one state of the repository.
  PlanInputs inputs{worktrees, &snapshot};
  QV_TRY(RemovalPlan plan, plan_removal(repo, RemovalTarget::path(root), BranchDeletionMode::Safe, false, root, inputs));
  RemovalPlan::Worktree* w = plan.worktree();
  if (!w) return Error::msg("Worktree not found at " + path::format_path_for_display(root));
  // From here the generic plan is overwritten with what the merge knows, such as the shell going
  // to the destination and the branch being the merged one.
  w->cd_target = destination;
  w->branch = context.source_branch;
  w->is_current = context.is_current;
  w->head_commit = head ? std::optional<std::string>(head->commit) : std::nullopt;
  w->sibling = find_sibling_checkout(*worktrees, context.source_branch, root, BranchDeletionMode::Safe);
  // Whatever integration result the generic plan holds is dropped, and the branch is kept unless
  // the next test allows more. If the source branch is also checked out in a second worktree,
  // sibling is set, the mode stays Keep and this worktree goes without its branch.
  w->integration.reset();
  w->integration_target.reset();
  w->deletion_mode = BranchDeletionMode::Keep;
  if (!w->sibling) {
    auto found = integration_for_deletion(repo, snapshot, context.source_branch, context.target_branch,
                                          BranchDeletionMode::Safe);
    w->integration = found.reason;
    w->integration_target = found.effective_target.value_or(context.target_branch);
    w->deletion_mode = BranchDeletionMode::Safe;
  }
  return plan;
}

// The post-merge groups of the destination, appended to `deferred`.
Result<void> plan_post_merge(const config::UserConfig& config, const FinishContext& context, const fs::path& destination,
                             bool removed, qv::hooks::ExtraVars extra, qv::hooks::PendingHooks& deferred) {
  QV_TRY(git::Repository at_destination, git::Repository::at(destination));
  std::optional<fs::path> shown;
  // The path stays unset when the user's own worktree was removed and shell integration is active,
  // as the shell is then sent to the destination. Otherwise it is shown unless the process already
  // stands there. If the current directory cannot be read, for instance because it was deleted,
  // the destination is shown.
  if (!(removed && context.is_current && output::global::is_shell_integration_active())) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    shown = ec ? std::optional<fs::path>(destination) : output::global::target_unless_same_dir(destination, cwd);
  }
  extra.target = context.target_branch;
  if (context.target_worktree) extra = std::move(extra).with_target_worktree_path(*context.target_worktree);
  qv::hooks::VarPairs vars = extra.to_pairs();
  qv::hooks::CommitContext ctx{at_destination, context.source_branch, destination, &config,
                               qv::hooks::StdinMode::Empty, context.yes};
  const auto* entry = commands::hooks::collected_commands_for(context.approved, destination, HookType::PostMerge);
  // Having no approved post-merge command for the destination is an ordinary success with nothing
  // queued.
  if (!entry || entry->commands.empty()) return ok();
  auto prepared = qv::hooks::prepare_hook_commands(entry->commands, ctx, vars, HookType::PostMerge);
  if (!prepared) return std::move(prepared).error().context("failed to render planned hooks");
  qv::hooks::group_hook_commands(deferred.groups(), std::move(*prepared), ctx, HookType::PostMerge, shown);
  return ok();
}

}  // namespace

FinishResult finish_after_merge(const git::Repository& repo, const config::UserConfig& config,
                                const fs::path& source_path, qv::hooks::PendingHooks& deferred,
                                const FinishContext& context) {
  auto destination = destination_of(repo, context);
  if (!destination) return FinishResult::failure(std::move(destination).error());
  qv::hooks::ExtraVars extra = qv::hooks::ExtraVars{}.with_worktree_path(source_path);
  std::optional<HeadCommit> head;
  // HEAD is read before the removal, while the source worktree is still there to ask. An
  // unreadable HEAD is no failure: the hooks then get no commit variables and the plan no head
  // commit.
  if (context.remove || context.run_hooks) head = head_commit(repo);
  if (head) extra = std::move(extra).with_commit(head->commit, head->short_commit);

  auto root = repo.current_worktree().root_checked();
  if (!root) return FinishResult::failure(std::move(root).error());
  auto stays = kept(repo, context, *root);
  if (!stays) return FinishResult::failure(std::move(stays).error());
  bool removed = false;
  if (!*stays) {
    auto plan = plan_source_removal(repo, context, *root, *destination, head);
    if (!plan) return FinishResult::failure(std::move(plan).error());
    removal::RemovalHooks hooks{context.approved, qv::hooks::StdinMode::Inherit, context.yes};
    removal::RemovalReport report =
        removal::handle_remove_output(*plan, {removal::RemovalMode::Background}, hooks, deferred);
    // A removal can report an error and an outcome together. With an outcome the failure carries
    // true, and without one it leaves the answer open instead of claiming false.
    if (report.error)
      return FinishResult::failure(std::move(*report.error),
                                   report.outcome ? std::optional<bool>(true) : std::nullopt);
    removed = true;
  }
  if (!context.run_hooks) return FinishResult::success(removed);
  if (auto planned = plan_post_merge(config, context, *destination, removed, std::move(extra), deferred); !planned)
    return FinishResult::failure(planned.error(), removed);
  return FinishResult::success(removed);
}

}  // namespace qv::commands::merge::finish
