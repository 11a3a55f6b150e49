/*
 * Replaces the commits since the merge base, plus staged content, with one commit. The checks, the
 * hook approval and the target come first; then staging and pre-commit hooks run, and only after
 * them is the state read that decides between nothing to do, an ordinary commit and a real squash.
 * The real squash generates its message before it touches any ref, then detaches HEAD at the base,
 * commits the index, moves the branch and attaches HEAD again. Failures while HEAD is detached go
 * through a helper that tries to attach it before the error is returned. Post-commit hooks are not
 * run here but planned into the caller's deferred hooks.
 */
#include "commands/step/squash/squash.hpp"

#include <fmt/format.h>

#include "commands/repository_ext.hpp"
#include "commands/step/squash/preview.hpp"
#include "commands/step/staged_preview.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/worktrees.hpp"
#include "llm/commit_generation/offer.hpp"
#include "git/error.hpp"
#include "git/repository/backup.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/repository.hpp"
#include "git/worktree_sync.hpp"
#include "hooks/approval.hpp"
#include "hooks/foreground.hpp"
#include "llm/messages.hpp"
#include "llm/runner.hpp"
#include "output/stream.hpp"
#include "shell_exec/command_error.hpp"
#include "styling/message.hpp"
#include "styling/wraps.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"

namespace qv::commands::step::squash {

namespace {

using commands::commit::CommitOutcome;
using commands::commit::HookMode;
using errors::HookType;
using Kind = SquashOutcome::Kind;

SquashResult made(Kind kind, std::optional<CommitOutcome> commit = std::nullopt, std::string target = {}) {
  return SquashResult::success(SquashOutcome{kind, std::move(commit), std::move(target)});
}

std::string commits_word(uint64_t n) { return n == 1 ? "commit" : "commits"; }

// Git ends its output with a newline, which has to go before a hash is compared or passed on as an
// argument.
std::string trimmed(const std::string& text) { return std::string(utils::trim(text)); }

// The facts the squash decides on, read after staging and the pre-commit hooks.
struct SquashState {
  std::string revision;  // what stands for the target: its upstream when the local branch lags
  std::string head;
  std::string base;
  uint64_t commits = 0;
  bool staged = false;
};

// HEAD is resolved to a hash once, and the merge base, the count and the later ref updates all use
// that hash. If the branch moves meanwhile, the guarded updates fail instead of dropping the new
// commits.
Result<SquashState> read_state(const git::Repository& repo, const git::WorkingTree& worktree, std::string revision) {
  SquashState state;
  state.revision = std::move(revision);
  QV_TRY(std::string head, worktree.run_command({"rev-parse", "HEAD"}));
  state.head = trimmed(head);
  QV_TRY(auto base, git::merge_base(repo, state.head, state.revision));
  if (!base) return Error::msg("Cannot squash: no common ancestor with target branch");
  state.base = *base;
  // Counts the commits from the base to the head; 0 means that the branch has nothing of its own
  // beyond the target.
  QV_TRY(state.commits, git::count_commits(repo, state.base, state.head));
  QV_TRY(state.staged, worktree.has_staged_changes());
  return state;
}

std::string progress_text(const git::WorkingTree& worktree, const SquashState& state, config::StageMode mode) {
  std::vector<std::string> parts;
  std::string suffix;
  if (state.staged) {
    // The index is compared with the merge base, not with HEAD, so the figures cover the commits
    // and the staged changes together. With 3 commits and tracked staging the line starts
    // "Squashing 3 commits & tracked changes into a single commit".
    parts = worktree.diff_shortstat(git::DiffRequest{std::cref(worktree), {git::DiffTarget::Staged{state.base}}});
    suffix = mode == config::StageMode::Tracked ? " & tracked changes" : " & working tree changes";
  } else {
    parts = worktree.diff_shortstat(
        git::DiffRequest{std::cref(worktree), {git::DiffTarget::Range{state.base, state.head}}});
  }
  return fmt::format("Squashing {} {}{} into a single commit{}...", state.commits, commits_word(state.commits), suffix,
                     commands::commit::stat_parts_suffix(parts, styling::colors::cyan));
}

// HEAD attached to the branch again.
Result<void> reattach_head(const git::WorkingTree& worktree, const std::string& branch) {
  // The symbolic ref is written directly, without a checkout, so the index and the files stay as
  // they are.
  std::string ref = "refs/heads/" + branch;
  auto attached = worktree.run_command({"symbolic-ref", "HEAD", ref});
  if (attached) return ok();
  // The error carries a ready command, because the user has to finish this step by hand.
  auto command = git::worktree_sync::attach_command(worktree.root(), ref);
  return std::move(attached).error().context(
      fmt::format("HEAD is left detached; to put it back, run {}", styling::bold(command)));
}

// `first` with every link of `outer` said before it; a failed git run and git's errors keep
// their records.
Error said_before(Error first, const Error& outer) {
  // Walks from the last link to the first, so link 0 is added last and ends up outermost: with two
  // links, link 1 wraps `first` and link 0 wraps that. Testing before the decrement keeps the
  // unsigned index from wrapping, and a depth of 0 returns `first` unchanged.
  for (size_t i = outer.depth(); i-- > 0;) {
    if (const auto* failed = outer.link_as<errors::CommandError>(i))
      first = std::move(first).context_of(*failed);
    else if (const auto* git_error = outer.link_as<git::GitError>(i))
      first = std::move(first).context_of(*git_error);
    else
      first = std::move(first).context(outer.link_text(i));
  }
  return first;
}

// The first error, after trying to attach HEAD again; a failed reattach is said outermost.
Error restore_head_after_failure(const git::WorkingTree& worktree, const std::string& branch, Error first) {
  // The original failure stays the inner cause, so a failed reattach adds to it and doesn't hide
  // it.
  auto attached = reattach_head(worktree, branch);
  if (attached) return first;
  return said_before(std::move(first), attached.error());
}

// The branch moved from `old` to `to` (only while it still points at `old`), and ORIG_HEAD
// left at the old tip.
Result<void> update_orig_head(const git::WorkingTree& worktree, const std::string& branch, const std::string& to,
                              const std::string& old, const std::string& reflog) {
  // Passing `old` makes git refuse the update when the branch no longer points there. ORIG_HEAD is
  // written only after the branch has moved, and its own failure is ignored: the squash is already
  // in place by then.
  auto moved = worktree.run_command({"update-ref", "-m", reflog, "refs/heads/" + branch, to, old});
  if (!moved)
    return std::move(moved).error().context(fmt::format("Failed to update {}", styling::bold(branch)));
  (void)worktree.run_command({"update-ref", "ORIG_HEAD", old});
  return ok();
}

// Upper limit in bytes for the subject part of a reflog message.
constexpr size_t kReflogSubjectBytes = 1024;

// What the steps of one squash share. Apart from the two modes these are references to the
// caller's objects, so a value of this type must not outlive the call that builds it.
struct Squash {
  const qv::hooks::CommitContext& ctx;
  const git::WorkingTree& worktree;
  const std::string& branch;
  const SquashState& state;
  config::StageMode mode;
  HookMode hook_mode;
  const qv::hooks::VarPairs& vars;
  commands::commit::DeferredHooks& deferred;
};

// Detached at the merge base, the squashed index committed there, the branch moved to it and
// HEAD attached again.
SquashResult build_on_detached_head(const Squash& s, std::string message) {
  const auto& wt = s.worktree;
  // With --no-deref HEAD itself is rewritten to the base hash and the branch ref keeps the old
  // tip. The index is not touched, so it still holds the complete squashed content. A failure here
  // leaves HEAD attached, which is why there is nothing to restore.
  auto detached = wt.run_command({"update-ref", "--no-deref", "-m", "qv squash: detach to build the squash commit",
                                  "HEAD", s.state.base, s.state.head});
  if (!detached)
    return SquashResult::failure(std::move(detached).error().context("Failed to detach HEAD onto the merge base"));
  // HEAD is at the merge base, so the new commit has the base as its parent and takes the whole
  // index as its content. If the commit fails, the branch still points at the old tip and
  // attaching HEAD brings back the starting point.
  if (auto committed = wt.commit(message, git::worktree_sync::kSquashCommitAction); !committed)
    return SquashResult::failure(restore_head_after_failure(
        wt, s.branch, std::move(committed).error().context("Failed to create squash commit")));
  auto head = wt.run_command({"rev-parse", "HEAD"});
  if (!head) return SquashResult::failure(restore_head_after_failure(wt, s.branch, std::move(head).error()));
  std::string created = trimmed(*head);
  // The reflog names the subject; a single argument of git's has a size limit of its own.
  std::string subject = message.substr(0, message.find('\n'));
  // The cut falls on a character boundary, so a long subject doesn't end in half of a multi-byte
  // character.
  subject.resize(utils::floor_char_boundary(subject, kReflogSubjectBytes));
  // Until this succeeds only the detached HEAD refers to the new commit. On failure HEAD goes back
  // to the branch, which this call has not moved.
  if (auto moved = update_orig_head(wt, s.branch, created, s.state.head, "qv squash: " + subject); !moved)
    return SquashResult::failure(restore_head_after_failure(wt, s.branch, std::move(moved).error()));

  // `message` is moved away here, so the reflog subject has to be taken from it earlier.
  SquashOutcome outcome{Kind::Squashed, CommitOutcome{created, std::move(message), s.mode}, {}};
  if (auto attached = reattach_head(wt, s.branch); !attached)
    return SquashResult::failure(std::move(attached).error(), std::move(outcome));
  auto short_sha = git::head_short_sha(s.ctx.repo, created);
  if (!short_sha) return SquashResult::failure(std::move(short_sha).error(), std::move(outcome));
  output::eprintln(styling::success_message(fmt::format("Squashed @ {}", styling::dim(*short_sha))));
  // Planned after the commit is in place and HEAD is attached; with hooks declined or skipped
  // nothing is added.
  if (s.hook_mode == HookMode::Run) {
    if (auto planned = commands::commit::plan_post_commit(s.ctx, s.vars, s.deferred); !planned)
      return SquashResult::failure(planned.error(), std::move(outcome));
  }
  return SquashResult::success(std::move(outcome));
}

// The same, recorded while HEAD is detached, so that a kill meanwhile leaves HEAD for the
// next qv to attach.
SquashResult build_squash_commit(const Squash& s, std::string message) {
  const auto& wt = s.worktree;
  // The record has to exist before HEAD is detached: a kill between the two steps would otherwise
  // leave a detached HEAD with no trace of its branch. If it can't be made, nothing has been
  // changed yet.
  auto record = git::worktree_sync::DetachedHead::begin(s.ctx.repo, wt.root(), s.branch, s.state.head, s.state.base);
  if (!record) return SquashResult::failure(std::move(record).error());
  SquashResult result = build_on_detached_head(s, std::move(message));
  // The question is whether HEAD is attached now, not whether the squash succeeded. A failed
  // commit with a successful reattach closes the record, while a failed reattach leaves it open.
  if (wt.run_command({"symbolic-ref", "-q", "HEAD"})) record->done();
  return result;
}

// The squash proper: progress, backup, message, then the commit or the reset to the base.
SquashResult squash_proper(const Squash& s, const config::CommitGenerationConfig& settings,
                           const std::optional<std::string>& guidance) {
  const auto& wt = s.worktree;
  const git::Repository& repo = s.ctx.repo;
  output::eprintln(styling::progress_message(progress_text(wt, s.state, s.mode)));
  // Committed work stays reachable through the old tip, but staged content exists only in the
  // index, so it is saved before any later step can fail.
  if (s.state.staged) {
    auto backup = wt.backup_index(fmt::format("{} → {} (squash)", s.branch, s.state.revision));
    if (!backup) return SquashResult::failure(std::move(backup).error());
    if (auto hinted = git::working_tree::print_recovery_hint(*backup, repo); !hinted)
      return SquashResult::failure(hinted.error());
  }
  // Uses the same base and head hashes as the count, so the prompt describes exactly the commits
  // being replaced.
  auto details = commit_details(repo, s.state.base + ".." + s.state.head);
  if (!details) return SquashResult::failure(std::move(details).error());
  output::eprintln(styling::progress_message("Generating squash commit message..."));
  commands::commit::warn_fallback_message(settings);
  std::string repo_name = llm::repo_name(wt);
  llm::SquashPromptInput input{.worktree = wt,
                               .target_branch = s.state.revision,
                               .base = s.state.base,
                               .commit_details = *details,
                               .branch = s.branch,
                               .repo = repo_name,
                               .settings = settings,
                               .project_guidance = guidance ? std::optional<std::string_view>(*guidance) : std::nullopt};
  auto message = llm::generate_squash_message(input);
  if (!message) return SquashResult::failure(std::move(message).error());
  // Checked while the branch and HEAD are still untouched, so a refused message ends the squash
  // without anything to undo.
  if (auto whole = git::check_commit_message(*message); !whole) return SquashResult::failure(whole.error());
  commands::commit::print_message(*message);

  // Writes the index as a tree and compares it with the base's tree, because commits can exist
  // without a net change. If one commit adds a file and a second one removes it, both trees have
  // the same hash and no commit is made.
  auto tree = wt.run_command({"write-tree"});
  if (!tree) return SquashResult::failure(std::move(tree).error());
  auto base_tree = wt.run_command({"rev-parse", s.state.base + "^{tree}"});
  if (!base_tree) return SquashResult::failure(std::move(base_tree).error());
  if (trimmed(*tree) != trimmed(*base_tree)) return build_squash_commit(s, std::move(*message));

  // The commits and the staged changes cancel out: the branch goes back to the merge base.
  if (auto moved = update_orig_head(wt, s.branch, s.state.base, s.state.head, "qv squash: no net changes"); !moved)
    return SquashResult::failure(moved.error());
  // HEAD stayed attached on this path, and the index already equals the base's tree, so the branch
  // has nothing staged after the move.
  output::eprintln(styling::info_message(
      fmt::format("No changes after squashing {} {}", s.state.commits, commits_word(s.state.commits))));
  return made(Kind::NoNetChanges);
}

// Turns the requested mode into the one the run uses. Run asks for approval and becomes Declined
// when refused, so the squash goes on without hooks; the skip flag only adds a note; other modes
// pass through.
Result<HookMode> settle_hook_mode(const qv::hooks::CommitContext& ctx, HookMode mode) {
  if (mode == HookMode::Run) {
    QV_TRY(bool approved, qv::hooks::approve_commit_hooks(ctx, "Commands declined, squashing without hooks"));
    return approved ? HookMode::Run : HookMode::Declined;
  }
  if (mode == HookMode::SkippedByFlag) QV_TRY_VOID(commands::commit::note_skipped_pre_commit(ctx));
  return mode;
}

// Staging, then (with hooks on) the pre-commit hooks and staging again.
Result<void> stage_and_run_pre_commit(const qv::hooks::CommitContext& ctx, const git::WorkingTree& worktree,
                                      config::StageMode mode, HookMode hook_mode, const qv::hooks::VarPairs& vars) {
  // Staging comes first so that the hooks see the content to be committed. Hooks may rewrite
  // files, such as a formatter does, so a second staging picks up their edits; it is left out when
  // no hook ran.
  QV_TRY_VOID(repository_ext::stage_for_commit(worktree, mode));
  if (hook_mode != HookMode::Run) return ok();
  QV_TRY(bool ran, qv::hooks::run_blocking_hooks(ctx, HookType::PreCommit, vars, false));
  if (ran) QV_TRY_VOID(repository_ext::stage_for_commit(worktree, mode));
  return ok();
}

}  // namespace

std::string_view outcome_word(Kind kind) {
  switch (kind) {
    case Kind::Squashed: return "squashed";
    case Kind::NoCommitsAhead: return "no_commits_ahead";
    case Kind::AlreadySingleCommit: return "already_single_commit";
    case Kind::NoNetChanges: return "no_net_changes";
  }
  // Only a value outside the enumerators gets here.
  return "squashed";
}

// Works in a fixed order: refusals, hook approval, target, staging with hooks, then the decision
// on the state. Whatever can stop the run without a trace comes before staging, which is the first
// step here that changes the index.
SquashResult squash_commits(const qv::hooks::CommitContext& ctx, const SquashOptions& options,
                            commands::commit::DeferredHooks& deferred) {
  const git::Repository& repo = ctx.repo;
  git::WorkingTree worktree = repo.current_worktree();
  // An unfinished operation or unmerged paths would make the index unfit to commit as a whole, so
  // both are ruled out before anything is staged.
  if (auto idle = git::ensure_no_operation_in_progress(repo, "squash"); !idle) return SquashResult::failure(idle.error());
  if (auto clean = worktree.ensure_no_unmerged_paths("squash"); !clean) return SquashResult::failure(clean.error());
  auto branch = ctx.require_branch("squash");
  if (!branch) return SquashResult::failure(std::move(branch).error());

  config::ResolvedConfig resolved = ctx.resolved_config();
  const config::CommitGenerationConfig& settings = resolved.commit_generation;
  auto hook_mode = settle_hook_mode(ctx, options.hook_mode);
  if (!hook_mode) return SquashResult::failure(std::move(hook_mode).error());

  auto target = git::resolve_target_branch(repo, options.target);
  if (!target) return SquashResult::failure(std::move(target).error());
  auto upstream = git::upstream_if_target_lags(repo, *target);
  if (!upstream) return SquashResult::failure(std::move(upstream).error());
  // Hooks receive the resolved target name, even when the squash itself is measured against its
  // upstream.
  qv::hooks::VarPairs vars = qv::hooks::ExtraVars{}.with_target(*target).to_pairs();

  config::StageMode mode = effective_stage_mode(options.stage, resolved);
  if (auto staged = stage_and_run_pre_commit(ctx, worktree, mode, *hook_mode, vars); !staged)
    return SquashResult::failure(staged.error());
  // Read only now because staging and the hooks can change the index; an earlier reading could
  // miss staged changes and end the run too soon.
  auto state = read_state(repo, worktree, upstream->value_or(*target));
  if (!state) return SquashResult::failure(std::move(state).error());

  if (state->commits == 0 && !state->staged) return made(Kind::NoCommitsAhead, std::nullopt, state->revision);
  // One commit with staged changes is not finished: it goes on, and the staged content is folded
  // into that commit.
  if (state->commits == 1 && !state->staged) return made(Kind::AlreadySingleCommit);

  std::optional<std::string> guidance = options.guidance.settled_text();
  // Approval is asked only when the choice is still open and a command is configured to use the
  // guidance. The early returns above come first, so a run with nothing to squash doesn't ask.
  if (options.guidance.kind == commands::commit::GuidanceChoice::Kind::Undecided && llm::is_configured(settings.command)) {
    auto approved = qv::hooks::approve_commit_guidance(ctx);
    if (!approved) return SquashResult::failure(std::move(approved).error());
    guidance = std::move(*approved);
  }

  Squash squash{ctx, worktree, *branch, *state, mode, *hook_mode, vars, deferred};
  // With at least one commit the history is rewritten. For example, 0 commits with staged changes
  // skip this and need neither a detached HEAD nor a moved base.
  if (state->commits > 0) return squash_proper(squash, settings, guidance);

  // Nothing to squash but staged changes: an ordinary commit, whose post-commit hooks are
  // planned as every other commit's.
  auto committed = commands::commit::commit_changes(settings, guidance, worktree, true, true, mode);
  SquashResult out;
  // Outcome and error are passed on separately, so a commit that was made is still reported when a
  // later step failed.
  if (committed.outcome) out.outcome = SquashOutcome{Kind::Squashed, std::move(committed.outcome), {}};
  out.error = std::move(committed.error);
  if (out.ok() && *hook_mode == HookMode::Run) {
    if (auto planned = commands::commit::plan_post_commit(ctx, vars, deferred); !planned) out.error = planned.error();
  }
  return out;
}

SquashResult handle_squash(const SquashOptions& options, commands::commit::DeferredHooks& deferred) {
  auto loaded = config::UserConfig::load();
  if (!loaded) return SquashResult::failure(std::move(loaded).error().context("Failed to load config"));
  config::UserConfig config = std::move(*loaded);
  // The offer comes before the context is opened, so the context gets the configuration as it
  // stands afterwards.
  llm::commit_generation::setup_commit_generation(config);
  auto ctx = qv::hooks::CommitContext::open(config, "@", options.yes);
  if (!ctx) return SquashResult::failure(std::move(ctx).error());
  // Set before the squash starts, because the squash may plan post-commit hooks into `deferred`.
  deferred.set_repository(ctx->repo);
  return squash_commits(*ctx, options, deferred);
}

// The target is escaped because a ref name is printed to the terminal; the two remaining kinds
// print nothing here.
void announce_outcome(const SquashOutcome& outcome) {
  if (outcome.kind == Kind::NoCommitsAhead)
    output::eprintln(styling::info_message(
        fmt::format("Nothing to squash; no commits ahead of {}", styling::bold(utils::escape_for_display(outcome.target)))));
  else if (outcome.kind == Kind::AlreadySingleCommit)
    output::eprintln(styling::info_message("Nothing to squash; already a single commit"));
}

}  // namespace qv::commands::step::squash
