/*
 * Carries the hooks of worktree removals from collection to execution. approve_removal_hooks
 * gathers the commands of all plans and asks once; what it returns is the set that later calls
 * look their commands up in, by worktree path and hook type. For each plan run_pre_remove_hooks
 * must come while the directory still exists, and queue_post_remove_hooks then appends to a batch
 * shared by the run's removals. Queued commands are rendered against the destination worktree but
 * looked up under the path they were collected for, so the two paths must not be mixed up.
 */
#include "commands/removal/hooks.hpp"

#include <system_error>

#include "commands/planned_hooks.hpp"
#include "config/records/user.hpp"
#include "app_error/app_error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "hooks/approval.hpp"
#include "output/global.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"

namespace qv::commands::removal {

namespace fs = std::filesystem;
using errors::HookType;
using removal::RemovalPlan;

namespace {

// Where the announcement of the queued hooks points: the destination, unless the user is
// already there.
std::optional<fs::path> announce_location(const RemovalPlan::Worktree& plan) {
  if (plan.is_current) return output::global::manual_cd_target(plan.cd_target);
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // With no readable working directory there is nothing to compare the destination with, so it is
  // announced.
  if (ec) return plan.cd_target;
  return output::global::target_unless_same_dir(plan.cd_target, cwd);
}

// Renders the commands of `type` collected for `collected_at` in `ctx` and groups them.
Result<void> queue(const RemovalHooks& hooks, const fs::path& collected_at, HookType type,
                   const qv::hooks::CommitContext& ctx, const qv::hooks::VarPairs& vars,
                   const std::optional<fs::path>& location, qv::hooks::PendingHooks& batch) {
  // `collected_at` is only the lookup key. For post-remove it is the removed worktree, while `ctx`
  // already stands in the destination.
  const auto* entry = commands::hooks::collected_commands_for(hooks.approved, collected_at, type);
  if (!entry || entry->commands.empty()) return ok();
  auto prepared = qv::hooks::prepare_hook_commands(entry->commands, ctx, vars, type);
  if (!prepared) return std::move(prepared).error().context("failed to render planned hooks");
  qv::hooks::group_hook_commands(batch.groups(), std::move(*prepared), ctx, type, location);
  return ok();
}

}  // namespace

void collect_removal_hooks(qv::hooks::CollectedHooks& collected, const RemovalPlan::Worktree& plan) {
  qv::hooks::collect_hook_commands(collected, plan.path, {HookType::PreRemove, HookType::PostRemove});
  if (plan.is_current) qv::hooks::collect_hook_commands(collected, plan.cd_target, {HookType::PostSwitch});
}

Result<RemovalHooks> approve_removal_hooks(const git::Repository& repo, const config::UserConfig& config,
                                           const std::vector<const RemovalPlan*>& plans, bool yes) {
  QV_TRY(qv::hooks::CollectedHooks collected, qv::hooks::CollectedHooks::for_repository(repo, config));
  // Branch-only plans have no worktree and add no commands.
  for (const RemovalPlan* plan : plans)
    if (const auto* w = plan->worktree()) collect_removal_hooks(collected, *w);
  // Only the entries are moved out for approval. The rest of `collected`, such as the user
  // configuration that the hook contexts point to, is kept for the result below.
  QV_TRY(auto approved, qv::hooks::approve_hooks(std::move(collected.entries), collected.project_identity, yes));
  RemovalHooks hooks{std::move(collected), qv::hooks::StdinMode::Inherit, yes};
  if (approved) {
    hooks.approved.entries = std::move(*approved);
  } else {
    // The entries were moved from above, so they are cleared to be surely empty: every later
    // lookup then finds nothing and the removal goes on.
    hooks.approved.entries.clear();
    output::eprintln(styling::info_message("Commands declined, continuing removal without hooks"));
  }
  return hooks;
}

bool runs_pre_remove_hooks(const RemovalHooks& hooks, const RemovalPlan::Worktree& plan) {
  return commands::hooks::collected_commands_for(hooks.approved, plan.path, HookType::PreRemove) != nullptr;
}

Result<void> run_pre_remove_hooks(const RemovalHooks& hooks, const RemovalPlan::Worktree& plan) {
  // Returning here spares opening the repository when there is nothing to run.
  if (!runs_pre_remove_hooks(hooks, plan)) return ok();
  QV_TRY(git::Repository at_worktree, git::Repository::at(plan.path));
  qv::hooks::ExtraVars vars = qv::hooks::ExtraVars{}.with_target_worktree_path(plan.cd_target);
  // The target is the branch checked out in the destination, read at this moment and not taken
  // from the plan.
  vars.target = git::WorkingTree(plan.cd_target, at_worktree).branch();
  qv::hooks::CommitContext ctx{at_worktree,         plan.branch, plan.path, &hooks.approved.user_config,
                               hooks.input,         hooks.yes};
  // Removing the current worktree, the commands run where the user stands: no location.
  std::optional<fs::path> location;
  if (!plan.is_current) location = plan.path;
  auto ran = commands::hooks::run_planned_blocking_hooks(hooks.approved, plan.path, ctx, HookType::PreRemove,
                                                         vars.to_pairs(), location);
  // Without a --no-hooks flag to suggest, the error goes back as it came.
  if (ran || !hooks.offers_no_hooks) return ran;
  Error error = std::move(ran).error();
  // Only a command that ran and failed gets the hint; other errors, such as a failed rendering,
  // pass through unchanged.
  if (const auto* app = error.outermost<app_error::AppError>(); app && app->as<app_error::AppError::HookCommandFailed>())
    return Error::of(app_error::HookErrorWithHint{*app, HookType::PreRemove});
  return error;
}

Result<void> queue_post_remove_hooks(const RemovalHooks& hooks, const RemovalPlan::Worktree& plan,
                                     qv::hooks::PendingHooks& batch) {
  // Recorded before the early return below, so that the batch knows of the removed worktree even
  // when it has no hooks.
  batch.removed_worktrees().push_back(plan.path);
  bool post_remove = commands::hooks::collected_commands_for(hooks.approved, plan.path, HookType::PostRemove);
  bool post_switch =
      plan.is_current && commands::hooks::collected_commands_for(hooks.approved, plan.cd_target, HookType::PostSwitch);
  if (!post_remove && !post_switch) return ok();
  QV_TRY(git::Repository destination, git::Repository::at(plan.cd_target));
  std::optional<fs::path> location = announce_location(plan);
  if (post_remove) {
    auto vars = qv::hooks::removal_hook_vars(
        qv::hooks::removal_vars(plan.path, plan.head_commit, plan.cd_target, destination), plan.branch);
    // The branch is the removed worktree's, while the repository and the directory are the
    // destination's.
    qv::hooks::CommitContext ctx{destination, plan.branch, plan.cd_target, &hooks.approved.user_config,
                                 qv::hooks::StdinMode::Empty, hooks.yes};
    QV_TRY_VOID(queue(hooks, plan.path, HookType::PostRemove, ctx, vars, location, batch));
  }
  if (post_switch) {
    std::optional<std::string> branch = git::WorkingTree(plan.cd_target, destination).branch();
    // Here the branch is the destination's own, since the event is the arrival there and not the
    // removal.
    qv::hooks::CommitContext ctx{destination, branch, plan.cd_target, &hooks.approved.user_config,
                                 qv::hooks::StdinMode::Empty, hooks.yes};
    QV_TRY_VOID(queue(hooks, plan.cd_target, HookType::PostSwitch, ctx, {}, location, batch));
  }
  return ok();
}

}  // namespace qv::commands::removal
