/*
 * Opens the commit context, settles what the preview counts as staged, and builds the prompt from
 * it. Show-prompt mode prints that prompt and stops there; dry-run mode goes on to generate a
 * message and shows prompt, command and message together.
 */
#include "commands/step/commit/preview.hpp"

#include "commands/step/staged_preview.hpp"
#include "llm/commit_generation/preview.hpp"
#include "hooks/approval.hpp"
#include "hooks/context.hpp"
#include "llm/messages.hpp"
#include "output/stream.hpp"

namespace qv::commands::step::commit {

Result<void> handle_commit_preview(const PreviewOptions& options) {
  auto loaded = config::UserConfig::load();
  if (!loaded) return std::move(loaded).error().context("Failed to load config");
  QV_TRY(auto ctx, hooks::CommitContext::open(*loaded, options.branch.value_or("@"), options.yes));
  config::ResolvedConfig resolved = ctx.resolved_config();
  const config::CommitGenerationConfig& settings = resolved.commit_generation;
  QV_TRY(auto guidance, hooks::project_commit_guidance(ctx, settings.command, options.dry_run));
  git::WorkingTree worktree = ctx.repo.current_worktree();
  QV_TRY(auto staged, stage_for_preview(worktree, options.dry_run, options.stage, resolved));
  // The pointer refers into `staged`, which must outlive both calls that take it; it is null when
  // staging gave no temporary index. Prompt and message are built from the same inputs.
  const git::TempIndex* view = staged ? &*staged : nullptr;
  QV_TRY(std::string prompt, llm::build_commit_prompt(settings, worktree, view, guidance));
  if (!options.dry_run) {
    output::println(llm::commit_generation::prompt_for_stdout(prompt));
    return output::flush_stdout();
  }
  QV_TRY(std::string message, llm::generate_commit_message(settings, worktree, view, guidance));
  return llm::commit_generation::show_prompt(prompt, settings.command, message);
}

}  // namespace qv::commands::step::commit
