/*
 * Turns staged changes into a commit with a generated or default message and arranges the hooks
 * around it. `commit_with_hooks` is the full path: it refuses unmerged paths, stages, runs the
 * pre-commit hooks, settles the guidance, calls `commit_changes` and queues the post-commit hooks
 * in the caller's list without starting them. `commit_changes` works on the index as it finds it,
 * so its callers must have staged before. Once the new commit's id is known, a later failure
 * carries the outcome along with the error.
 */
#include "commands/commit/commit.hpp"

#include <fmt/format.h>

#include "commands/repository_ext.hpp"
#include "config/describe/describe.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "hooks/approval.hpp"
#include "hooks/foreground.hpp"
#include "llm/messages.hpp"
#include "llm/runner.hpp"
#include "output/stream.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "styling/wraps.hpp"
#include "utils/text.hpp"

namespace qv::commands::commit {

using errors::HookType;

namespace {

// The progress line of an ordinary commit.
std::string progress_text(const qv::config::CommitGenerationConfig& settings, const git::WorkingTree& worktree,
                          bool no_squash_note, qv::config::StageMode stage_mode) {
  std::vector<std::string> parts;
  // The figures compare the index with HEAD. Before the first commit there is no HEAD, so the
  // empty tree stands in and every staged line counts as added. If neither is available, the
  // figures are left out and the line is still printed.
  std::optional<std::string> base = worktree.head_sha();
  if (!base) {
    if (auto empty = git::empty_tree_sha(worktree.repo())) base = std::string(*empty);
  }
  if (base) parts = worktree.diff_shortstat(git::DiffRequest{std::cref(worktree), {git::DiffTarget::Staged{*base}}});
  if (no_squash_note) parts.emplace_back("no squashing needed");
  std::string_view subject = stage_mode == qv::config::StageMode::Tracked ? "tracked changes" : "changes";
  std::string text = llm::is_configured(settings.command)
                         ? fmt::format("Generating commit message and committing {}...", subject)
                         : fmt::format("Committing {} with default message...", subject);
  // Cyan is restored after the gray figures so that the rest of the progress line keeps its
  // colour.
  return text + stat_parts_suffix(parts, styling::colors::cyan);
}

// The guidance the commit uses: a settled choice as it is; an undecided one asked for only
// when a generation command is configured.
Result<std::optional<std::string>> resolve_guidance(const GuidanceChoice& choice, const qv::hooks::CommitContext& ctx,
                                                    const qv::config::CommitGenerationConfig& settings) {
  // A settled choice returns before the configuration is looked at, so a caller that has already
  // asked does not cause a second question.
  if (choice.kind != GuidanceChoice::Kind::Undecided) return choice.settled_text();
  if (!llm::is_configured(settings.command)) return std::optional<std::string>();
  return qv::hooks::approve_commit_guidance(ctx);
}

}  // namespace

std::string stat_parts_suffix(const std::vector<std::string>& parts, std::optional<styling::Color> resume) {
  if (parts.empty()) return {};
  const styling::Style gray = styling::Style().fg(styling::colors::bright_black);
  const std::string gray_on = gray.escape(), color_off = gray.closing();
  std::string joined = utils::join(parts, ", ");
  // A coloured part ends its colour; the gray comes back after it.
  std::string text;
  // Each closing code is replaced by the gray opening code. With G for green and R for the closing
  // code, "2 files, G+26R" is copied up to R and gray is added; the next search starts at the end,
  // finds nothing, appends an empty rest and stops.
  for (size_t at = 0;;) {
    size_t off = joined.find(color_off, at);
    text.append(joined, at, off == std::string::npos ? std::string::npos : off - at);
    if (off == std::string::npos) break;
    text += gray_on;
    at = off + color_off.size();
  }
  return fmt::format(" {}({}){}{}", gray_on, text, color_off, resume ? styling::Style().fg(*resume).escape() : "");
}

std::string stage_mode_word(qv::config::StageMode mode) {
  // The enumerator's numeric value is the index, so the word table must keep the order of the
  // enumerators.
  return std::string(qv::config::describe::enum_of<qv::config::StageMode>().words[static_cast<size_t>(mode)]);
}

std::string format_message_for_display(std::string_view message) {
  if (message.empty()) return {};
  // Without a newline the whole message is bold. Otherwise the rest starts at the newline itself:
  // "Fix x\n\nBody" gives a bold "Fix x" followed by "\n\nBody" unchanged.
  size_t end = message.find('\n');
  std::string out = styling::bold(message.substr(0, end));
  if (end != std::string_view::npos) out += message.substr(end);
  return out;
}

void print_message(std::string_view message) {
  // The escaping must run before the bolding, whose own codes would otherwise be escaped too.
  std::string shown = styling::format::format_with_gutter(format_message_for_display(utils::escape_for_display(message)));
  if (!shown.empty()) output::eprintln(shown);
}

void warn_fallback_message(const qv::config::CommitGenerationConfig& settings) {
  if (llm::is_configured(settings.command)) return;
  output::eprintln(styling::hint_message(fmt::format("Using fallback commit message. For LLM setup guide, run {}",
                                                     styling::underline("qv config --help"))));
}

Result<bool> has_pre_commit_hook(const qv::hooks::CommitContext& ctx) {
  QV_TRY(auto entries, qv::hooks::load_hook_entries(ctx, HookType::PreCommit));
  // An entry from either source is enough; the hooks themselves are not run or put to approval
  // here.
  return entries.user.has_value() || entries.project.has_value();
}

Result<void> note_skipped_pre_commit(const qv::hooks::CommitContext& ctx) {
  QV_TRY(bool configured, has_pre_commit_hook(ctx));
  if (configured) output::eprintln(styling::info_message("Skipping pre-commit hooks (--no-hooks)"));
  return ok();
}

Result<void> plan_post_commit(const qv::hooks::CommitContext& ctx, const qv::hooks::VarPairs& vars,
                              DeferredHooks& deferred) {
  return qv::hooks::plan_hooks_of_type(deferred.groups(), ctx, HookType::PostCommit, vars,
                                       qv::hooks::announce_path_unless_cwd(ctx.worktree_path));
}

CommitResult commit_changes(const qv::config::CommitGenerationConfig& settings, const std::optional<std::string>& guidance,
                            const git::WorkingTree& worktree, bool show_progress, bool no_squash_note,
                            qv::config::StageMode stage_mode) {
  auto staged = worktree.has_staged_changes();
  // A failed check and an empty index are separate errors, so a git problem is not reported as
  // nothing to commit.
  if (!staged) return CommitResult::failure(std::move(staged).error());
  if (!*staged) return CommitResult::failure(Error::msg("Nothing to commit"));
  // Printed before the generation, which can keep the user waiting on an external command.
  if (show_progress)
    output::eprintln(styling::progress_message(progress_text(settings, worktree, no_squash_note, stage_mode)));
  warn_fallback_message(settings);

  auto message = llm::generate_commit_message(settings, worktree, nullptr, guidance);
  if (!message) return CommitResult::failure(std::move(message).error());
  // Checked before the message is shown or given to git, so a rejected one ends here with nothing
  // committed.
  if (auto whole = git::check_commit_message(*message); !whole) return CommitResult::failure(whole.error());
  print_message(*message);

  if (auto committed = worktree.commit(*message); !committed)
    return CommitResult::failure(std::move(committed).error().context("Failed to commit"));
  auto head = worktree.run_command({"rev-parse", "HEAD"});
  if (!head) return CommitResult::failure(std::move(head).error());
  // `rev-parse` ends its output with a newline, which must not become part of the id. The message
  // is moved out here and is not to be read afterwards.
  CommitOutcome outcome{std::string(utils::trim(*head)), std::move(*message), stage_mode};

  auto short_sha = git::head_short_sha(worktree.repo(), outcome.commit);
  // The commit exists by now, so the outcome goes along even though only its short id could not be
  // found.
  if (!short_sha) return CommitResult::failure(std::move(short_sha).error(), std::move(outcome));
  output::eprintln(styling::success_message(fmt::format("Committed changes @ {}", styling::dim(*short_sha))));
  return CommitResult::success(std::move(outcome));
}

CommitResult commit_with_hooks(const CommitOptions& options, DeferredHooks& deferred) {
  const qv::hooks::CommitContext& ctx = options.context;
  git::WorkingTree worktree = ctx.repo.current_worktree();
  // This has to precede the staging: `git add` on a conflicted file marks it as resolved, which
  // would hide the conflict from the check.
  if (auto clean = worktree.ensure_no_unmerged_paths("commit"); !clean) return CommitResult::failure(clean.error());
  if (options.hook_mode == HookMode::SkippedByFlag) {
    if (auto noted = note_skipped_pre_commit(ctx); !noted) return CommitResult::failure(noted.error());
  }

  qv::hooks::ExtraVars extra;
  if (options.target) extra.target = *options.target;
  // The pre-commit and the post-commit hooks get these same variables; without a target that one
  // is left unset.
  qv::hooks::VarPairs vars = extra.to_pairs();

  // Staged before the hooks run, so that they find the index as it is about to be committed.
  if (auto staged = repository_ext::stage_for_commit(worktree, options.stage_mode); !staged)
    return CommitResult::failure(staged.error());
  if (options.hook_mode == HookMode::Run) {
    auto ran = qv::hooks::run_blocking_hooks(ctx, HookType::PreCommit, vars, false);
    if (!ran) return CommitResult::failure(std::move(ran).error());
    // What the hooks rewrote is part of the commit.
    if (*ran) {
      if (auto again = repository_ext::stage_for_commit(worktree, options.stage_mode); !again)
        return CommitResult::failure(again.error());
    }
  }

  qv::config::CommitGenerationConfig settings = ctx.resolved_config().commit_generation;
  // Settled after the hooks, so a failing pre-commit hook ends the command before the user is
  // asked about guidance.
  auto guidance = resolve_guidance(options.guidance, ctx, settings);
  if (!guidance) return CommitResult::failure(std::move(guidance).error());
  CommitResult made = commit_changes(settings, *guidance, worktree, true, options.no_squash_note, options.stage_mode);
  // Post-commit hooks are planned only for a commit that was made, and only when hooks are on.
  if (!made.ok() || options.hook_mode != HookMode::Run) return made;
  if (auto planned = plan_post_commit(ctx, vars, deferred); !planned)
    return CommitResult::failure(planned.error(), std::move(made.outcome));
  return made;
}

}  // namespace qv::commands::commit
