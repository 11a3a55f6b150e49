/*
 * Puts the current worktree's commits on top of a target with `git rebase` and reports the result
 * as text or JSON. The target is first resolved to one revision string, which then serves the
 * up-to-date check, the git command, the messages and the returned outcome. An operation already
 * open is refused before anything else, so an operation state found after the command belongs to
 * this rebase. Failures are sorted into interruption, conflict or other by that state and the
 * error itself.
 */
#include "commands/step/rebase/rebase.hpp"

#include <fmt/format.h>

#include "app_error/app_error.hpp"
#include "git/error.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::rebase {

namespace {

using Kind = RebaseOutcome::Kind;

std::string trimmed(const std::string& text) { return std::string(utils::trim(text)); }

std::string shown(const std::string& revision) { return styling::bold(utils::escape_for_display(revision)); }

Result<std::string> head_of(const git::WorkingTree& worktree) {
  QV_TRY(std::string out, worktree.run_command({"rev-parse", "HEAD"}));
  return trimmed(out);
}

// What stands for the target: its upstream when the local branch lags behind it, else the
// name itself (a tag or a commit id as given).
Result<std::string> target_revision(const git::Repository& repo, const std::optional<std::string>& target) {
  QV_TRY(std::string name, git::resolve_target_branch(repo, target));
  // When local `main` is behind `origin/main`, the result is the upstream, so the commits land on
  // the newer history.
  QV_TRY(auto upstream, git::upstream_if_target_lags(repo, name));
  return upstream.value_or(name);
}

}  // namespace

std::string_view outcome_word(Kind kind) {
  switch (kind) {
    case Kind::Rebased: return "rebased";
    case Kind::FastForwarded: return "fast_forwarded";
    case Kind::UpToDate: return "up_to_date";
  }
  return "up_to_date";
}

Result<bool> is_up_to_date(const git::Repository& repo, const std::string& revision) {
  QV_TRY(std::string head, head_of(repo.current_worktree()));
  QV_TRY(auto base, git::merge_base(repo, head, revision));
  // Unrelated histories are not an error here; handle_rebase looks up the base again and reports
  // them.
  if (!base) return false;
  // `^{commit}` peels an annotated tag to its commit; the tag object's own id could never equal a
  // merge base.
  QV_TRY(std::string target, repo.run_git({"rev-parse", "--verify", "--end-of-options", revision + "^{commit}"}));
  if (trimmed(target) != *base) return false;
  // A branch that merged the target in has it as an ancestor, yet the merge commit shows up in
  // this range, so the answer is false and the rebase goes ahead.
  QV_TRY(std::string merges, repo.run_git({"rev-list", "--merges", "--end-of-options", revision + ".." + head}));
  return utils::trim(merges).empty();
}

Error rebase_failure(Error error, bool in_progress, const std::string& revision) {
  // Tested before `in_progress`: an interrupted rebase can be left open too and would otherwise be
  // reported as a conflict.
  if (auto signal = git::error::interrupt_exit_signal(error)) {
    std::optional<std::string> hint;
    if (in_progress)
      hint = fmt::format("Rebase onto {} left in progress; to abort, run {}", shown(revision),
                         styling::underline("git rebase --abort"));
    return Error::of(app_error::AppError(app_error::AppError::Interrupted{*signal, std::move(hint)}));
  }
  std::string output = git::failed_command_details(error).output;
  if (in_progress) return Error::of(git::GitError(git::GitError::RebaseConflict{revision, trimmed(output)}));
  return Error::of(git::GitError(
      git::GitError::Other{fmt::format("Failed to rebase onto {}: {}", shown(revision), trimmed(output))}));
}

Result<RebaseOutcome> handle_rebase(const git::Repository& repo, const std::optional<std::string>& target) {
  QV_TRY_VOID(git::ensure_no_operation_in_progress(repo, "rebase"));
  QV_TRY(std::string revision, target_revision(repo, target));
  QV_TRY(bool up_to_date, is_up_to_date(repo, revision));
  if (up_to_date) return RebaseOutcome{Kind::UpToDate, revision};

  git::WorkingTree worktree = repo.current_worktree();
  QV_TRY(std::string head, head_of(worktree));
  QV_TRY(auto base, git::merge_base(repo, head, revision));
  if (!base) return Error::msg("Cannot rebase: no common ancestor with target branch");
  // With history A-B-C and the target at C, HEAD at A gives base A, equal to HEAD: no commits to
  // replay, a fast-forward. HEAD at D, branched off A, gives base A too, but D differs, so D is
  // replayed.
  Kind kind = *base == head ? Kind::FastForwarded : Kind::Rebased;
  if (kind == Kind::Rebased)
    output::eprintln(styling::progress_message(fmt::format("Rebasing onto {}...", shown(revision))));

  // `--no-update-refs` overrides a `rebase.updateRefs` setting, so other branches pointing into
  // the replayed range stay put. The result is held back, not returned at once, because
  // rebase_failure needs the state read below.
  auto rebased = worktree.run_command({"rebase", "--no-update-refs", "--end-of-options", revision});
  QV_TRY(auto git_dir, worktree.git_dir());
  bool in_progress = git::WorkingTree::operation_state(git_dir).has_value();
  if (!rebased) return rebase_failure(std::move(rebased).error(), in_progress, revision);
  // A zero exit alone does not count as finished while the operation is still open.
  if (in_progress) return Error::of(git::GitError(git::GitError::RebaseConflict{revision, ""}));
  output::eprintln(styling::success_message(
      fmt::format(fmt::runtime(kind == Kind::Rebased ? "Rebased onto {}" : "Fast-forwarded to {}"), shown(revision))));
  return RebaseOutcome{kind, revision};
}

Result<void> run_step_rebase(const std::optional<std::string>& target, bool json) {
  QV_TRY(git::Repository repo, git::Repository::current());
  QV_TRY(RebaseOutcome outcome, handle_rebase(repo, target));
  if (json) {
    output::json::Json doc;
    doc["target"] = outcome.target;
    doc["outcome"] = outcome_word(outcome.kind);
    return output::json::print_json(doc);
  }
  if (outcome.kind == Kind::UpToDate)
    output::eprintln(styling::info_message(fmt::format("Already up to date with {}", shown(outcome.target))));
  return ok();
}

}  // namespace qv::commands::step::rebase
