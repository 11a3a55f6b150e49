/*
 * Moves a local branch ref forward and keeps the worktree that has the branch checked out in step
 * with it. prepare_push resolves both commits and makes the checks, and print_push_progress shows
 * what is about to move. fast_forward_target then takes the source commit itself, merge_no_ff a
 * new merge commit, and sync_target_worktree moves the ref and the files. The commits are read
 * once and passed on as hashes, so a branch that moves in the meantime is noticed when the ref is
 * updated. Callers must hold a BranchTurn first, as run_step_push does.
 */
#include "commands/step/push/push.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/commit/commit.hpp"
#include "commands/diffstat.hpp"
#include "git/error.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/history.hpp"
#include "git/repository/worktrees.hpp"
#include "git/worktree_sync.hpp"
#include "output/stream.hpp"
#include "path/command.hpp"
#include "path/path.hpp"
#include "styling/ansi.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "styling/wraps.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::push {

namespace fs = std::filesystem;

namespace {

using Kind = PushOutcome::Kind;

std::string trimmed(std::string_view text) { return std::string(utils::trim(text)); }
std::string name(const std::string& branch) { return styling::bold(utils::escape_for_display(branch)); }
using styling::dim;

// The text of a failed git child: what it printed, else the error's own chain.
std::string failure_text(const Error& error) {
  // Output of nothing but whitespace counts as none, so the message never ends up blank.
  std::string output = trimmed(git::failed_command_details(error).output);
  return output.empty() ? error.full_message() : output;
}

// Git's coloured output in the gutter, its other control sequences escaped.
void print_git_block(std::string_view text) {
  std::string shown = trimmed(text);
  if (shown.empty()) return;
  output::eprintln(styling::format::format_with_gutter(styling::ansi::escape_keeping_sgr(shown)));
}

// Local changes in the target worktree that the move would overwrite stop the push.
Result<void> check_target_worktree_changes(const PreparedPush& p) {
  if (!p.target_worktree) return ok();
  git::WorkingTree target(*p.target_worktree, p.repository);
  // With -uall git lists the files inside an untracked directory one by one. Otherwise it would
  // show only `new/`, which would not match a changed `new/a.txt`, as names are compared whole.
  // With -z paths come unquoted, so they compare byte for byte.
  QV_TRY(std::string status, target.run_command_output({"status", "--porcelain", "-z", "-uall"}));
  if (status.empty()) return ok();
  // Only an overlap stops the push. With local changes to a.txt and b.txt, a move that changes
  // b.txt and c.txt is refused naming b.txt, while one that changes only c.txt goes on.
  QV_TRY(auto changed, git::diff_tree_names(p.repository, p.target_commit, p.source_commit));
  auto files = conflicting_files(changed, status_record_paths(status));
  if (files.empty()) return ok();
  return Error::of(git::GitError(git::GitError::ConflictingChanges{p.target_branch, files, *p.target_worktree}));
}

// " (no commit/squash/rebase needed)" for the steps a merge did not need.
std::string steps_note(const std::optional<MergeSteps>& steps) {
  // A merge that rebased but neither committed nor squashed gives " (no commit/squash needed)".
  // Without steps, as in a step push, the note is empty.
  if (!steps) return {};
  std::vector<std::string> words;
  if (!steps->committed && !steps->squashed) words.emplace_back("commit/squash");
  if (!steps->rebased) words.emplace_back("rebase");
  if (words.empty()) return {};
  return " (no " + utils::join(words, "/") + " needed)";
}

// Runs before the ref moves, so a git failure in here ends the push with the branch untouched.
// With no commits it prints nothing and leaves the message to up_to_date.
Result<void> print_push_progress(const PreparedPush& p, std::string_view verb, std::string_view suffix,
                                 const std::optional<MergeSteps>& steps) {
  if (p.commit_count == 0) return ok();
  QV_TRY(std::string short_sha, git::head_short_sha(p.repository, p.source_commit));
  output::eprintln(styling::progress_message(fmt::format("{} {} {} to {} @ {}{}{}", verb, p.commit_count,
                                                         p.commit_count == 1 ? "commit" : "commits",
                                                         name(p.target_branch), dim(short_sha), suffix,
                                                         steps_note(steps))));
  // The range target..source lists the commits the source has and the target lacks.
  QV_TRY(std::string graph, p.repository.run_git({"log", "--color=always", "--graph", "--oneline", "--end-of-options",
                                                  p.target_commit + ".." + p.source_commit}));
  print_git_block(graph);
  return print_diffstat(p.repository.current_worktree(), p.target_commit, p.source_commit);
}

// For a merge that needed none of its steps the note reads " (no new commits, no rebase needed)";
// a step push gets no note.
void print_up_to_date(const PreparedPush& p, const std::optional<MergeSteps>& steps) {
  std::vector<std::string> parts;
  if (steps) {
    if (!steps->committed && !steps->squashed) parts.emplace_back("no new commits");
    if (!steps->rebased) parts.emplace_back("no rebase needed");
  }
  std::string note = parts.empty() ? "" : " (" + utils::join(parts, ", ") + ")";
  output::eprintln(
      styling::info_message(fmt::format("Already up to date with {}{}", name(p.target_branch), note)));
}

void print_push_success(const PreparedPush& p, std::string_view verb, std::string_view after_target,
                        std::string_view after_counts) {
  std::vector<std::string> parts{fmt::format("{} commit{}", p.commit_count, p.commit_count == 1 ? "" : "s")};
  // The commit count is always the first part, so back() is valid even when the summary is empty.
  // In that case ", --no-ff" lands on the count itself, as in "2 commits, --no-ff".
  parts.insert(parts.end(), p.change_summary.begin(), p.change_summary.end());
  if (!after_counts.empty()) parts.back() += after_counts;
  output::eprintln(styling::success_message(fmt::format("{} {}{}{}", verb, name(p.target_branch), after_target,
                                                        commands::commit::stat_parts_suffix(parts, styling::colors::green))));
}

// A failed sync of the target worktree, and whether the branch stayed moved.
struct SyncFailure {
  Error error;
  bool branch_moved = false;
};

// Moves the ref (only while it still points at `old`), then the target worktree's index and
// files; rolls the ref back when the files cannot follow. The move is recorded first, so that
// a kill between the two leaves it for the next qv to finish.
std::optional<SyncFailure> sync_target_worktree(const PreparedPush& p, git::worktree_sync::BranchTurn& turn,
                                                const std::string& old, const std::string& to,
                                                const std::string& reflog) {
  const git::Repository& repo = p.repository;
  std::string ref = "refs/heads/" + p.target_branch;
  std::optional<git::worktree_sync::Record> record;
  // Without a worktree there are no files to bring along, so no record is made and the ref update
  // is the whole move.
  if (p.target_worktree) {
    auto begun = git::worktree_sync::Record::begin(turn, {ref, *p.target_worktree, old, to});
    if (!begun) return SyncFailure{std::move(begun).error()};
    record = std::move(*begun);
  }
  // Given `old` as the last argument, git refuses the update if the ref no longer points there, so
  // commits added since prepare_push are not lost. After a refusal nothing has changed, and the
  // record is closed because there is nothing to finish.
  if (auto moved = repo.run_git({"update-ref", "-m", reflog, ref, to, old}); !moved) {
    if (record) record->done();
    return SyncFailure{Error::of(git::GitError(git::GitError::PushFailed{
        p.target_branch, "Failed to update ref: " + failure_text(moved.error())}))};
  }
  if (!p.target_worktree) return std::nullopt;

  git::WorkingTree target(*p.target_worktree, repo);
  if (auto synced = git::worktree_sync::update_files(target, old, to, &*record); !synced) {
    Error failure = std::move(synced).error();
    // The rollback is conditional too: it puts `old` back only while the ref still points at `to`,
    // so a later move by someone else is not overwritten.
    auto rolled = repo.run_git({"update-ref", "-m", "qv: rollback (worktree sync failed)", ref, old, to});
    if (rolled) {
      // Ref and files are meant to be at `old` again, so a leftover record would ask the next run
      // to finish a move that was taken back.
      record->done();
      return SyncFailure{std::move(failure).context(
          fmt::format("Syncing the {} worktree failed; the ref change was rolled back", name(p.target_branch)))};
    }
    // The ref stayed moved: the record stays too, and the next qv syncs the files.
    return SyncFailure{std::move(failure).context(fmt::format(
        "Syncing the {} worktree failed, and the ref change could not be rolled back ({}); {} has advanced but its "
        "worktree was not synced",
        name(p.target_branch), failure_text(rolled.error()), name(p.target_branch)))};
  }
  // The files have followed the ref, so the record is closed before the final look at the branch;
  // a failure there leaves nothing to finish.
  record->done();
  auto now = repo.run_git({"rev-parse", ref});
  // Ref and files are both in place by now, so the failure carries branch_moved and moved_failure
  // adds the result to the error.
  if (!now) return SyncFailure{std::move(now).error(), true};
  // A ref that has moved on since only brings a warning; the push still counts as a success.
  if (trimmed(*now) != to)
    output::eprintln(styling::warning_message(fmt::format(
        "{} moved while its worktree was being synced; check {}", name(p.target_branch),
        styling::bold(path::ShellCommand::git(*p.target_worktree).arg("status")))));
  return std::nullopt;
}

PushResult result_of(const PreparedPush& p, PushOutcome outcome) {
  return PushResult{p.target_branch, std::move(outcome), p.commit_count};
}

// Called only when the commit count is zero, before any ref or record is touched.
PushStepResult up_to_date(const PreparedPush& p, const std::optional<MergeSteps>& steps) {
  print_up_to_date(p, steps);
  return PushStepResult::success(PushResult{p.target_branch, PushOutcome{Kind::UpToDate, {}}, 0});
}

// The move's failure: with the result when the branch did move.
PushStepResult moved_failure(const PreparedPush& p, SyncFailure failure, PushOutcome outcome) {
  if (failure.branch_moved) return PushStepResult::failure(std::move(failure.error), result_of(p, std::move(outcome)));
  return PushStepResult::failure(std::move(failure.error));
}

}  // namespace

// Works in two passes: the text is split at NUL bytes, then each record is read as two status
// letters, a space and a path. "R  new.txt", NUL, "old.txt", NUL gives the paths new.txt and
// old.txt.
std::vector<std::string> status_record_paths(std::string_view porcelain_z) {
  std::vector<std::string> records;
  for (size_t at = 0; at < porcelain_z.size();) {
    size_t end = porcelain_z.find('\0', at);
    // A last record without its NUL is still taken, up to the end of the text.
    if (end == std::string_view::npos) end = porcelain_z.size();
    records.emplace_back(porcelain_z.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string> paths;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& record = records[i];
    // This also guards the reads of record[0] and record[1] below.
    if (record.size() <= 2) continue;
    paths.push_back(record.size() > 3 ? record.substr(3) : std::string());
    bool moved = record[0] == 'C' || record[0] == 'R' || record[1] == 'C' || record[1] == 'R';
    // Advancing `i` consumes the former path, which has no status letters. Read as a record of its
    // own, "old.txt" would lose three bytes and become ".txt".
    if (moved && i + 1 < records.size()) paths.push_back(records[++i]);
  }
  return paths;
}

// Names must match exactly; a directory in `local` does not cover the files below it.
std::vector<std::string> conflicting_files(const std::vector<std::string>& changed,
                                           const std::vector<std::string>& local) {
  std::vector<std::string> out;
  for (const auto& file : changed)
    if (std::find(local.begin(), local.end(), file) != local.end()) out.push_back(file);
  return out;
}

Result<PreparedPush> prepare_push(const git::Repository& repo, const std::optional<std::string>& target,
                                  const std::optional<MergeSteps>& steps) {
  QV_TRY_VOID(git::ensure_no_operation_in_progress(repo, "push"));
  QV_TRY(std::string branch, git::resolve_target_ref(repo, target));
  QV_TRY(auto target_worktree, git::require_worktree_for_branch(repo, branch));
  // The target's worktree has its own git directory and thus its own operation state, so a rebase
  // or merge halfway through there has to be looked for separately.
  if (target_worktree) {
    QV_TRY(fs::path git_dir, git::WorkingTree(*target_worktree, repo).git_dir());
    if (git::WorkingTree::operation_state(git_dir))
      return Error::of(git::GitError(git::GitError::OperationInProgress{"push", branch}));
  }
  // The full ref name keeps a tag of the same name from being picked instead of the branch.
  QV_TRY(std::string target_out, repo.run_git({"rev-parse", "refs/heads/" + branch}));
  // Each worktree has its own HEAD, so this is asked in the current one.
  QV_TRY(std::string source_out, repo.current_worktree().run_command({"rev-parse", "HEAD"}));
  PreparedPush p{repo, branch, trimmed(target_out), trimmed(source_out), {}, target_worktree, 0};

  QV_TRY(bool ancestor, git::is_ancestor(repo, p.target_commit, p.source_commit));
  if (!ancestor) {
    // The range is turned round here: it lists the commits on the target that the source lacks,
    // which are what prevents the fast-forward.
    QV_TRY(std::string graph, repo.run_git({"log", "--color=always", "--graph", "--oneline",
                                            p.source_commit + ".." + p.target_commit}));
    return Error::of(git::GitError(git::GitError::NotFastForward{
        branch, styling::ansi::escape_keeping_sgr(trimmed(graph)), steps.has_value()}));
  }
  QV_TRY_VOID(check_target_worktree_changes(p));
  QV_TRY(p.commit_count, git::count_commits(repo, p.target_commit, p.source_commit));
  // With nothing to move, the summary stays empty and the diff is not run.
  if (p.commit_count != 0) {
    git::WorkingTree here = repo.current_worktree();
    p.change_summary =
        here.diff_shortstat(git::DiffRequest{std::cref(here), {git::DiffTarget::Range{p.target_commit, p.source_commit}}});
  }
  return p;
}

// Nothing is changed until sync_target_worktree; each return before it leaves the target where it
// was. The new commit is the source commit itself, so no object is created.
PushStepResult fast_forward_target(const git::Repository& repo, git::worktree_sync::BranchTurn& turn,
                                   const std::optional<std::string>& target, bool is_merge,
                                   const std::optional<MergeSteps>& steps) {
  auto prepared = prepare_push(repo, target, steps);
  if (!prepared) return PushStepResult::failure(std::move(prepared).error());
  const PreparedPush& p = *prepared;
  if (auto shown = print_push_progress(p, is_merge ? "Merging" : "Pushing", "", steps); !shown)
    return PushStepResult::failure(shown.error());
  if (p.commit_count == 0) return up_to_date(p, steps);
  PushOutcome outcome{Kind::FastForwarded, {}};
  if (auto failed = sync_target_worktree(p, turn, p.target_commit, p.source_commit,
                                         is_merge ? "qv merge: fast-forward" : "qv step push: fast-forward"))
    return moved_failure(p, std::move(*failed), outcome);
  print_push_success(p, is_merge ? "Merged to" : "Pushed to", "", "");
  return PushStepResult::success(result_of(p, outcome));
}

// Builds the merge commit directly from objects, without a checkout or a merge run, and then moves
// the target to it just as a fast-forward would.
PushStepResult merge_no_ff(const git::Repository& repo, git::worktree_sync::BranchTurn& turn,
                           const std::optional<std::string>& target, const std::optional<MergeSteps>& steps,
                           const std::string& source_branch) {
  auto prepared = prepare_push(repo, target, steps);
  if (!prepared) return PushStepResult::failure(std::move(prepared).error());
  const PreparedPush& p = *prepared;
  if (auto shown = print_push_progress(p, "Merging", " (--no-ff)", steps); !shown)
    return PushStepResult::failure(shown.error());
  if (p.commit_count == 0) return up_to_date(p, steps);

  // prepare_push has made sure that the target is an ancestor of the source, so the merged content
  // is exactly the source's tree and no conflict can arise.
  auto tree = repo.run_git({"rev-parse", p.source_commit + "^{tree}"});
  if (!tree) return PushStepResult::failure(std::move(tree).error());
  auto sign = git::commit_gpg_sign(repo);
  if (!sign) return PushStepResult::failure(std::move(sign).error());
  // The target goes in as first parent, so a first-parent log of the branch stays on its own line
  // and shows the source's commits as one merge.
  std::vector<std::string> args{trimmed(*tree), "-p", p.target_commit, "-p", p.source_commit};
  if (*sign) args.emplace_back("--gpg-sign");
  // No ref points at the new commit yet, so an error from here up to the ref update leaves the
  // branch as it was.
  auto created = repo.commit_tree(args, fmt::format("Merge branch '{}' into {}", source_branch, p.target_branch));
  if (!created) return PushStepResult::failure(std::move(created).error().context("Failed to create merge commit"));
  std::string merge = std::move(*created);
  // Looked up before the move, so that a failure here cannot follow a branch that has already
  // changed.
  auto short_sha = git::head_short_sha(repo, merge);
  if (!short_sha) return PushStepResult::failure(std::move(short_sha).error());

  PushOutcome outcome{Kind::MergeCommit, merge};
  if (auto failed = sync_target_worktree(p, turn, p.target_commit, merge, steps ? "qv merge: no-ff" : "qv step push: no-ff"))
    return moved_failure(p, std::move(*failed), outcome);
  print_push_success(p, "Merged to", " @ " + dim(*short_sha), ", --no-ff");
  return PushStepResult::success(result_of(p, outcome));
}

output::json::PushJson to_push_json(const PushResult& result) {
  output::json::PushJson j;
  j.target = result.target;
  j.commits = result.commits;
  switch (result.outcome.kind) {
    case Kind::FastForwarded: j.outcome = "fast_forwarded"; break;
    case Kind::UpToDate: j.outcome = "up_to_date"; break;
    case Kind::MergeCommit:
      j.outcome = "merge_commit";
      // Only a merge commit fills this field; for the other two outcomes it keeps its default.
      j.merge_sha = result.outcome.merge_sha;
      break;
  }
  return j;
}

Result<void> run_step_push(const std::optional<std::string>& target, bool no_ff, bool json) {
  QV_TRY(git::Repository repo, git::Repository::current());
  std::optional<std::string> branch;
  // The branch name is needed only for the merge commit's message, so a fast-forward does not ask
  // for one. Whether `branch` is set then also selects the kind of push.
  if (no_ff) {
    QV_TRY(branch, git::resolve_branch_arg(repo, "@", "step push --no-ff"));
  }
  QV_TRY(std::string resolved, git::resolve_target_ref(repo, target));
  // The turn is taken before prepare_push reads the target's commit, so that reading and moving
  // the branch fall within the same turn. The resolved name serves only this call; prepare_push
  // resolves `target` again.
  QV_TRY(auto turn, git::worktree_sync::BranchTurn::take(repo, resolved));
  PushStepResult pushed = branch ? merge_no_ff(repo, turn, target, std::nullopt, *branch)
                                 : fast_forward_target(repo, turn, target, false, std::nullopt);
  std::optional<output::json::PushJson> report;
  // A failure after the branch moved has an outcome as well, so the report is filled in while the
  // status still carries the error.
  if (pushed.outcome) report = to_push_json(*pushed.outcome);
  return output::json::print_push_result(report, json, pushed.status());
}

}  // namespace qv::commands::step::push
