/*
 * Runs the commit step: loads the configuration, opens the commit context, settles whether hooks
 * run, commits and reports the result. Approval is asked before anything is committed, and hooks
 * put off during the commit are dealt with only once its result is known.
 */
#include "commands/step/commit/commit.hpp"

#include "commands/commit/commit.hpp"
#include "commands/step/staged_preview.hpp"
#include "llm/commit_generation/offer.hpp"
#include "hooks/approval.hpp"
#include "output/json.hpp"

namespace qv::commands::step::commit {

namespace {

using commands::commit::CommitOutcome;
using output::json::Json;

Json commit_json(const CommitOutcome& outcome) {
  Json j;
  j["commit"] = outcome.commit;
  j["message"] = outcome.message;
  j["stage_mode"] = commands::commit::stage_mode_word(outcome.stage_mode);
  return j;
}

}  // namespace

Result<void> handle_commit(const CommitArgs& args) {
  auto loaded = config::UserConfig::load();
  if (!loaded) return std::move(loaded).error().context("Failed to load config");
  config::UserConfig config = std::move(*loaded);
  llm::commit_generation::setup_commit_generation(config);
  QV_TRY(auto ctx, hooks::CommitContext::open(config, args.branch.value_or("@"), args.yes));
  config::StageMode stage_mode = effective_stage_mode(args.stage, ctx.resolved_config());

  // Without run_hooks this value stands and no approval is asked. Declining does not stop the
  // commit; it goes ahead without hooks under its own mode.
  auto mode = commands::commit::HookMode::SkippedByFlag;
  if (args.run_hooks) {
    QV_TRY(bool approved, hooks::approve_commit_hooks(ctx, "Commands declined, committing without hooks"));
    mode = approved ? commands::commit::HookMode::Run : commands::commit::HookMode::Declined;
  }

  // Created before the commit, which receives it to fill; start_or_drop then settles its fate from
  // the commit's result.
  commands::commit::DeferredHooks deferred(ctx.repo);
  auto made = commands::commit::commit_with_hooks({.guidance = commands::commit::GuidanceChoice::undecided(),
                                                   .context = ctx,
                                                   .hook_mode = mode,
                                                   .stage_mode = stage_mode},
                                                  deferred);
  commands::commit::start_or_drop(deferred, made);
  std::optional<Json> report;
  // Without an outcome there is no report, but the status is still handed on, so a failure reaches
  // the caller.
  if (made.outcome) report = commit_json(*made.outcome);
  return output::json::print_then(report, args.json, made.status());
}

}  // namespace qv::commands::step::commit
