/*
 * Settles every choice and approval into a MergePlan and then carries that plan out. handle_merge
 * loads the config and opens the source's context, prepare_and_run checks the preconditions and
 * fills the plan, and run_steps takes it through commit or squash, rebase, pre-merge hooks, moving
 * the target and finishing. The steps write their progress into the plan's flags, from which the
 * JSON report is built even when a step failed. Post-* hooks gather in the plan's deferred list
 * and start after the last step succeeded.
 */
#include "commands/merge/merge.hpp"

#include <fmt/format.h>

#include "commands/planned_hooks.hpp"
#include "commands/step/rebase/rebase.hpp"
#include "commands/step/squash/squash.hpp"
#include "commands/step/staged_preview.hpp"
#include "commands/merge/finish.hpp"
#include "commands/step/push/push.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/worktrees.hpp"
#include "llm/commit_generation/offer.hpp"
#include "git/error.hpp"
#include "git/repository/repository.hpp"
#include "hooks/approval.hpp"
#include "llm/runner.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::merge {

namespace fs = std::filesystem;
using commands::commit::GuidanceChoice;
using commands::commit::HookMode;
using errors::HookType;

namespace {

// A command-line choice beats the configured value, and with neither the answer is yes. For
// example, Off with a configured true gives false, while no flag and no configured value gives
// true.
bool decide(cli::Choice choice, const std::optional<bool>& configured) {
  if (choice == cli::Choice::On) return true;
  if (choice == cli::Choice::Off) return false;
  return configured.value_or(true);
}

std::string trimmed(std::string_view text) { return std::string(utils::trim(text)); }

std::string name(const std::string& branch) { return styling::bold(utils::escape_for_display(branch)); }

// Resolves a ref to its object id. --verify makes git fail unless the argument names exactly one
// object, and --end-of-options keeps a ref that begins with a dash from being read as an option.
// The output ends in a newline, which must go before ids are compared.
Result<std::string> verified(const git::Repository& repo, const std::string& ref) {
  QV_TRY(std::string out, repo.run_git({"rev-parse", "--verify", "--end-of-options", ref}));
  return trimmed(out);
}

// The local target against its upstream, before anything changes: a target strictly behind
// is merged through the upstream's commits (the squash and rebase steps then go onto the
// upstream), one that diverged from it is refused.
Result<void> check_target_upstream(const git::Repository& repo, const std::string& target) {
  QV_TRY(auto local, git::local_branch_ref(repo, target));
  // Without a local branch or an upstream there is nothing to compare, so the check passes.
  if (!local || !local->upstream) return ok();
  const std::string& upstream = *local->upstream;
  QV_TRY(std::string local_id, verified(repo, "refs/heads/" + target));
  QV_TRY(std::string upstream_id, verified(repo, upstream));
  if (local_id == upstream_id) return ok();
  QV_TRY(auto counts, git::ahead_behind(repo, upstream_id, local_id));
  // The first count is the commits found in the local target alone, the second those in the
  // upstream alone. Counts of 2 and 0 pass silently, 0 and 3 print the note that the target is 3
  // commits behind, and 2 and 3 are refused as diverged.
  auto [target_only, upstream_only] = counts;
  if (upstream_only == 0) return ok();  // the local target is ahead: nothing of the upstream is missing
  if (target_only != 0)
    return Error::of(git::GitError(
        git::GitError::MergeTargetDivergedFromUpstream{target, upstream, target_only, upstream_only}));
  output::eprintln(styling::info_message(fmt::format(
      "Local {} is {} {} behind {}; the merge fast-forwards through {}", name(target), upstream_only,
      upstream_only == 1 ? "commit" : "commits", name(upstream), upstream_only == 1 ? "it" : "them")));
  return ok();
}

// Step 3 of the flow with --no-rebase: the target (its upstream when it lags) must already be
// an ancestor of HEAD.
Result<void> require_rebased(const git::Repository& repo, const std::string& target) {
  // The upstream takes the target's place when the local branch lags, matching the commits the
  // merge will go through. Otherwise the full refs/heads/ name is used, so that a tag of the same
  // name cannot be picked up.
  QV_TRY(auto upstream, git::upstream_if_target_lags(repo, target));
  QV_TRY(std::string target_commit, verified(repo, upstream.value_or("refs/heads/" + target)));
  QV_TRY(std::string head, repo.current_worktree().run_command({"rev-parse", "--verify", "HEAD"}));
  QV_TRY(bool ancestor, git::is_ancestor(repo, target_commit, trimmed(head)));
  if (!ancestor) return Error::of(git::GitError(git::GitError::NotRebased{target}));
  return ok();
}

// The committed flag follows the outcome and not the status: a commit that was made is recorded
// even if the call also returns an error, so the report stays true.
Result<void> commit_step(MergePlan& plan) {
  auto made = commands::commit::commit_with_hooks({.guidance = plan.guidance,
                                                   .context = plan.context,
                                                   .target = plan.target,
                                                   .no_squash_note = true,
                                                   .hook_mode = plan.hook_mode,
                                                   .stage_mode = plan.stage_mode},
                                                  plan.deferred);
  plan.committed = made.outcome.has_value();
  return made.status();
}

// The plan's flag is set for the Squashed kind alone. Any other outcome, or none, leaves it false
// while the status decides whether the merge goes on.
Result<void> squash_step(MergePlan& plan) {
  step::squash::SquashOptions options{.target = plan.target,
                                      .yes = plan.yes,
                                      .hook_mode = plan.hook_mode,
                                      .stage = plan.stage_mode,
                                      .guidance = plan.guidance};
  auto squashed = step::squash::squash_commits(plan.context, options, plan.deferred);
  plan.squashed = squashed.outcome && squashed.outcome->kind == step::squash::SquashOutcome::Kind::Squashed;
  return squashed.status();
}

// With rebasing turned off this step changes nothing and just demands that the target is already
// contained in HEAD. With it on, any outcome other than UpToDate counts as rebased.
Result<void> rebase_step(MergePlan& plan) {
  const git::Repository& repo = plan.context.repo;
  if (!plan.rebase) return require_rebased(repo, plan.target);
  QV_TRY(auto outcome, step::rebase::handle_rebase(repo, plan.target));
  plan.rebased = outcome.kind != step::rebase::RebaseOutcome::Kind::UpToDate;
  return ok();
}

// Hooks always get the target branch, and the path of its worktree when it has one.
qv::hooks::VarPairs pre_merge_vars(const MergePlan& plan) {
  qv::hooks::ExtraVars extra = qv::hooks::ExtraVars{}.with_target(plan.target);
  if (plan.target_worktree) extra = std::move(extra).with_target_worktree_path(*plan.target_worktree);
  return extra.to_pairs();
}

// Taking the turn as a parameter ties this step to a caller that already holds it. The flags of
// the earlier steps are handed along, and merged is recorded from the outcome before the status is
// returned.
Result<void> move_target(MergePlan& plan, git::worktree_sync::BranchTurn& turn) {
  step::push::MergeSteps steps{plan.committed, plan.squashed, plan.rebased};
  auto pushed = plan.ff ? step::push::fast_forward_target(plan.context.repo, turn, plan.target, true, steps)
                        : step::push::merge_no_ff(plan.context.repo, turn, plan.target, steps, plan.branch);
  plan.merged = pushed.outcome.has_value();
  return pushed.status();
}

// The outcome is stored even when finishing failed. It may be empty, which means that it is not
// known whether the worktree went; that differs from false.
Result<void> finish_step(MergePlan& plan) {
  finish::FinishContext context{plan.target_worktree, plan.branch,       plan.target, plan.approved,
                                          plan.source_is_current, plan.remove, plan.run_hooks(), plan.yes};
  auto finished = finish::finish_after_merge(plan.context.repo, plan.context.user_config(), plan.root,
                                                       plan.deferred, context);
  plan.removed = finished.outcome;
  return finished.status();
}

// The steps run in a fixed order and the first failure ends the flow, leaving the plan's flags to
// tell how far it got. A squash takes the place of the plain commit: prepare_and_run never sets
// both needs_commit and will_squash.
Result<void> run_steps(MergePlan& plan) {
  if (plan.needs_commit) QV_TRY_VOID(commit_step(plan));
  if (plan.will_squash) QV_TRY_VOID(squash_step(plan));
  {
    // From the rebase onto the target until the target moved, other merges into it wait.
    QV_TRY(auto turn, git::worktree_sync::BranchTurn::take(plan.context.repo, plan.target));
    QV_TRY_VOID(rebase_step(plan));
    // Hooks run after the rebase, so they check the commits that are about to land. As the turn is
    // still held, another merge cannot slip in between their verdict and the move.
    if (plan.run_hooks())
      QV_TRY_VOID(commands::hooks::run_planned_blocking_hooks(plan.approved, plan.root, plan.context,
                                                              HookType::PreMerge, pre_merge_vars(plan),
                                                              qv::hooks::announce_path_unless_cwd(plan.root)));
    QV_TRY_VOID(move_target(plan, turn));
  }
  // The turn ended with the block above, so other merges do not wait for the removal.
  QV_TRY_VOID(finish_step(plan));
  // Starting comes last, after the removal has added its own groups to the list.
  return plan.deferred.start();
}

// The root of the worktree the process stands in; none outside one.
std::optional<fs::path> process_worktree_root() {
  auto current = git::Repository::current();
  if (!current) return std::nullopt;
  auto root = current->current_worktree().root_checked();
  if (!root) return std::nullopt;
  return *root;
}

// Checks, choices and approvals come first, so a refusal among them returns before the flow begins
// and leaves report unset. Once merge_flow has run, report is set whatever the result.
Result<void> prepare_and_run(const MergeOptions& options, config::UserConfig& config,
                             const qv::hooks::CommitContext& ctx, bool source_is_current,
                             std::optional<output::json::MergeJson>& report) {
  const git::Repository& repo = ctx.repo;
  git::WorkingTree worktree = repo.current_worktree();
  QV_TRY_VOID(git::ensure_no_operation_in_progress(repo, "merge"));
  QV_TRY_VOID(worktree.ensure_no_unmerged_paths("merge"));
  QV_TRY(std::string branch, ctx.require_branch("merge"));

  config::ResolvedConfig resolved = ctx.resolved_config();
  const cli::MergeChoices& c = options.choices;
  bool squash = decide(c.squash, resolved.merge.squash), commit = decide(c.commit, resolved.merge.commit),
       rebase = decide(c.rebase, resolved.merge.rebase), remove = decide(c.remove, resolved.merge.remove),
       ff = decide(c.fast_forward, resolved.merge.ff), verify = decide(c.hooks, resolved.merge.verify);
  config::StageMode stage_mode = step::effective_stage_mode(options.stage, resolved);
  // With committing turned off, uncommitted changes would be missing from the merge, so a clean
  // worktree is required.
  if (!commit) QV_TRY_VOID(worktree.ensure_clean("merge with --no-commit", branch, false));
  bool will_squash = commit && squash;

  QV_TRY(std::string target, git::resolve_target_ref(repo, options.target));
  QV_TRY_VOID(check_target_upstream(repo, target));
  QV_TRY(auto target_worktree, git::require_worktree_for_branch(repo, target));
  fs::path target_side;
  if (target_worktree) {
    target_side = *target_worktree;
  } else {
    QV_TRY(target_side, git::primary_worktree_or_root(repo));
  }
  // A forecast, used to decide which hooks need approval. The finishing step decides again and may
  // still keep the worktree, for example when it is locked or the primary one. Merging a branch
  // into itself never removes anything.
  bool will_remove = branch != target && remove;
  bool removing_current = will_remove && source_is_current;
  bool needs_commit = false;
  // Pending changes matter here just for a commit without squash, as the squash step receives the
  // stage mode itself. With commit and squash both on, needs_commit stays false, will_squash is
  // true, and will_commit is true for the hook approval.
  if (commit && !squash) {
    QV_TRY(needs_commit, worktree.has_changes_to_commit(stage_mode));
  }
  bool will_commit = needs_commit || will_squash;
  QV_TRY(auto identity, repo.project_identifier());
  (void)identity;
  QV_TRY(fs::path root, worktree.root_checked());

  QV_TRY(HookApproval approval, approve_merge_hooks(repo, config, {root, target_side, verify, will_remove,
                                                                   removing_current, will_commit, options.yes}));
  GuidanceChoice guidance = GuidanceChoice::none();
  // Guidance is put up for approval only if a commit is expected and a generation command is
  // configured; otherwise the choice stays none.
  if (commit && will_commit && llm::is_configured(resolved.commit_generation.command)) {
    QV_TRY(auto text, qv::hooks::approve_commit_guidance(ctx));
    guidance = GuidanceChoice::settled(text);
  }

  // The plan holds a reference to the caller's context, which must therefore outlive it. The
  // outcome flags start false and removed starts empty, so a flow that stops early reports just
  // what it did.
  MergePlan plan{.guidance = std::move(guidance),
                 .context = ctx,
                 .root = root,
                 .target = target,
                 .target_worktree = target_worktree,
                 .approved = std::move(approval.approved),
                 .hook_mode = approval.mode,
                 .stage_mode = stage_mode,
                 .yes = options.yes,
                 .needs_commit = needs_commit,
                 .will_squash = will_squash,
                 .rebase = rebase,
                 .ff = ff,
                 .remove = remove,
                 .branch = branch,
                 .source_is_current = source_is_current,
                 .deferred = commands::commit::DeferredHooks(repo),
                 .removed = std::nullopt};
  Result<void> flowed = merge_flow(plan);
  report = output::json::MergeJson{branch, target, plan.committed, plan.squashed, plan.rebased, plan.merged,
                                   plan.removed};
  return flowed;
}

}  // namespace

// With a commit but no removal the list is pre-commit, post-commit, pre-merge. Post-merge and
// post-switch are missing on purpose, since approve_merge_hooks collects those from the target
// side.
std::vector<HookType> source_hook_types(bool will_commit, bool will_remove) {
  std::vector<HookType> types;
  if (will_commit) types.insert(types.end(), {HookType::PreCommit, HookType::PostCommit});
  types.push_back(HookType::PreMerge);
  if (will_remove) types.insert(types.end(), {HookType::PreRemove, HookType::PostRemove});
  return types;
}

Result<HookApproval> approve_merge_hooks(const git::Repository& repo, const config::UserConfig& config,
                                         const ApprovalScope& scope) {
  QV_TRY(qv::hooks::CollectedHooks collected, qv::hooks::CollectedHooks::for_repository(repo, config));
  // Skipping by flag empties the entries but returns the same collected object, so later lookups
  // find no commands and nobody is asked.
  if (!scope.verify) {
    collected.entries.clear();
    return HookApproval{std::move(collected), HookMode::SkippedByFlag};
  }
  qv::hooks::collect_hook_commands(collected, scope.source_root, source_hook_types(scope.will_commit, scope.will_remove));
  qv::hooks::collect_hook_commands(collected, scope.target_side, {HookType::PostMerge});
  // Post-switch counts only if the process stands in the worktree that goes, because just then
  // does the user end up on the target side.
  if (scope.removing_current) qv::hooks::collect_hook_commands(collected, scope.target_side, {HookType::PostSwitch});
  QV_TRY(auto approved, qv::hooks::approve_hooks(std::move(collected.entries), collected.project_identity, scope.yes));
  // A refusal is not an error: the merge goes on without hooks. The entries were moved into the
  // approval call, so they are cleared to leave a definite empty list.
  if (!approved) {
    collected.entries.clear();
    output::eprintln(styling::info_message("Commands declined, continuing merge without hooks"));
    return HookApproval{std::move(collected), HookMode::Declined};
  }
  collected.entries = std::move(*approved);
  return HookApproval{std::move(collected), HookMode::Run};
}

Result<void> merge_flow(MergePlan& plan) {
  Result<void> flowed = run_steps(plan);
  // Hooks collected before a failure never start.
  if (!flowed) (void)plan.deferred.take();
  return flowed;
}

Result<void> handle_merge(const MergeOptions& options) {
  auto loaded = config::UserConfig::load();
  if (!loaded) return std::move(loaded).error().context("Failed to load config");
  config::UserConfig config = std::move(*loaded);
  // This may change the config, so it comes before the context is opened on it, and it is skipped
  // when the command line rules out commits.
  if (options.choices.commit != cli::Choice::Off)
    llm::commit_generation::setup_commit_generation(config);
  QV_TRY(auto ctx, qv::hooks::CommitContext::open(config, options.branch.value_or("@"), options.yes));
  auto here = process_worktree_root();
  // The source may be another worktree, chosen by branch name. Outside any worktree, or when the
  // root cannot be read, this is false and the user's shell counts as unaffected.
  bool source_is_current = here && path::same_path(*here, ctx.worktree_path);

  std::optional<output::json::MergeJson> report;
  Result<void> merged = prepare_and_run(options, config, ctx, source_is_current, report);
  std::optional<output::json::Json> document;
  // A failed flow has a report too, so the document can show the steps that were completed; a
  // merge refused beforehand has none.
  if (report) document = output::json::to_json(*report);
  merged = output::json::print_then(document, options.json, std::move(merged));
  // When the merge ran for a worktree elsewhere, the failure is followed by its path, as the
  // user's directory does not show where to look.
  if (!merged && !source_is_current)
    output::eprintln(styling::info_message(
        fmt::format("Merge source @ {}", styling::bold(path::format_path_for_terminal(ctx.worktree_path)))));
  return merged;
}

}  // namespace qv::commands::merge
