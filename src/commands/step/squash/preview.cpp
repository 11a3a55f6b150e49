/*
 * Builds the squash prompt for the commits between the merge base and HEAD, together with a
 * preview of what would be staged. Configuration and context come first, then the target revision,
 * the merge base and the commit details, which all feed one prompt input. The run then either
 * prints the prompt alone or also generates a message and shows both.
 */
#include "commands/step/squash/preview.hpp"

#include "commands/step/staged_preview.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "llm/commit_generation/preview.hpp"
#include "hooks/approval.hpp"
#include "hooks/context.hpp"
#include "llm/messages.hpp"
#include "output/stream.hpp"

namespace qv::commands::step::squash {

namespace {

// The target revision: the target's upstream when the local branch lags behind it.
Result<std::string> target_revision(const git::Repository& repo, const std::optional<std::string>& target) {
  QV_TRY(std::string name, git::resolve_target_branch(repo, target));
  QV_TRY(auto upstream, git::upstream_if_target_lags(repo, name));
  // The name itself is used when no upstream is returned, so the merge base and the prompt refer
  // to the same revision.
  return upstream.value_or(name);
}

}  // namespace

Result<std::vector<llm::CommitDetail>> commit_details(const git::Repository& repo, const std::string& range) {
  QV_TRY(auto pairs, git::commit_messages(repo, range));
  std::vector<llm::CommitDetail> details;
  details.reserve(pairs.size());
  // The pairs are a local copy of the log, so their strings are moved out rather than copied.
  for (auto& [subject, body] : pairs) details.push_back({std::move(subject), std::move(body)});
  return details;
}

Result<void> handle_squash_show_prompt(const PreviewOptions& options) {
  auto loaded = config::UserConfig::load();
  if (!loaded) return std::move(loaded).error().context("Failed to load config");
  QV_TRY(auto ctx, hooks::CommitContext::open(*loaded, "@", options.yes));
  config::ResolvedConfig resolved = ctx.resolved_config();
  const config::CommitGenerationConfig& settings = resolved.commit_generation;
  QV_TRY(std::string revision, target_revision(ctx.repo, options.target));
  // A detached HEAD has no branch name; the prompt then says "HEAD" instead of failing.
  std::string branch = ctx.branch.value_or("HEAD");
  QV_TRY(auto base, git::merge_base(ctx.repo, "HEAD", revision));
  if (!base) return Error::msg("Cannot generate squash message: no common ancestor with target branch");
  QV_TRY(auto details, commit_details(ctx.repo, *base + "..HEAD"));
  git::WorkingTree worktree = ctx.repo.current_worktree();
  std::string repo = llm::repo_name(worktree);
  QV_TRY(auto guidance, hooks::project_commit_guidance(ctx, settings.command, options.dry_run));
  QV_TRY(auto staged, stage_for_preview(worktree, options.dry_run, options.stage, resolved));

  // The input holds references and views into the locals above (guidance, the staged view, the
  // repository name), so these must outlive both calls that take it.
  llm::SquashPromptInput input{.worktree = worktree,
                               .target_branch = revision,
                               .base = *base,
                               .commit_details = details,
                               .branch = branch,
                               .repo = repo,
                               .settings = settings,
                               .project_guidance = guidance ? std::optional<std::string_view>(*guidance) : std::nullopt,
                               .staged_view = staged ? &*staged : nullptr};
  QV_TRY(std::string prompt, llm::build_squash_prompt(input));
  // Without a dry run the message is not generated. The flush is the return value, so a failed
  // write to stdout becomes the command's error.
  if (!options.dry_run) {
    output::println(llm::commit_generation::prompt_for_stdout(prompt));
    return output::flush_stdout();
  }
  QV_TRY(std::string message, llm::generate_squash_message(input));
  return llm::commit_generation::show_prompt(prompt, settings.command, message);
}

}  // namespace qv::commands::step::squash
