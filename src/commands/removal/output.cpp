/*
 * Carries out removal plans and tells the user what became of the worktree and its branch.
 * handle_remove_output sends a branch-only plan to remove_branch_only and a worktree plan to
 * remove_worktree_plan, which runs the pre-remove hooks, points the shell at the destination and
 * then takes the detached, foreground or background path. The foreground path removes first and
 * prints the real result; the background path prints a prediction and then starts the work.
 * remove_plain_branches handles many simple branch deletions together. Each path ends in a
 * RemovalReport, where an error may stand beside an outcome that was already settled.
 */
#include "commands/removal/output.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "cli/program_name.hpp"
#include "git/error.hpp"
#include "git/recover.hpp"
#include "git/ref_deletion.hpp"
#include "git/remove.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktrees.hpp"
#include "logging/logging.hpp"
#include "output/global.hpp"
#include "output/stream.hpp"
#include "output/switch_render.hpp"
#include "path/base_directory.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "progress/format.hpp"
#include "progress/progress.hpp"
#include "shell/integration.hpp"
#include "shell_exec/shell.hpp"
#include "styling/message.hpp"
#include "styling/style.hpp"
#include "utils/text.hpp"

namespace qv::commands::removal {

namespace fs = std::filesystem;
using delete_branch::BranchDeletionMode;
using delete_branch::BranchDeletionOutcome;
using git::IntegrationReason;
using git::ref_deletion::BranchDeletion;
using removal::RemovalPlan;
using Kind = BranchDeletion::Kind;

namespace {

// A line's colour is opened once and closed after its text; a dim symbol may stand inside.
const styling::Style kGreenStyle = styling::Style().fg(styling::colors::green);
// kGreenStyle has to stand above: objects of one source file are initialised in order of
// definition. The closing sequence is taken from the green style but ends cyan lines too.
const std::string kGreen = kGreenStyle.escape(), kCyan = styling::Style().fg(styling::colors::cyan).escape(),
                  kColorOff = kGreenStyle.closing();

std::string dim(std::string_view text) { return styling::wrap(styling::Style().dim(), text); }
std::string name(const std::string& branch) { return styling::bold(utils::escape_for_display(branch)); }
std::string shown_path(const fs::path& p) { return path::format_path_for_display(p); }
void say(const std::string& line) { output::eprintln(line); }

std::string_view symbol_of(IntegrationReason reason) { return reason == IntegrationReason::SameCommit ? "_" : "⊂"; }

// The words are followed by the target's name, as in "ancestor of main". The switch has no
// default, so a compiler can warn about a reason added later; the final return covers values
// outside the enum.
std::string_view words_of(IntegrationReason reason) {
  switch (reason) {
    case IntegrationReason::SameCommit: return "same commit as";
    case IntegrationReason::Ancestor: return "ancestor of";
    case IntegrationReason::NoAddedChanges: return "no added changes on";
    case IntegrationReason::TreesMatch: return "tree matches";
    case IntegrationReason::MergeAddsNothing:
    case IntegrationReason::PatchIdMatch: return "all changes in";
  }
  return "all changes in";
}

// " (ancestor of main," + " ⊂" + ")", the closing re-coloured in the line's colour.
struct Suffix {
  // Three parts, because coloured_line ends the colour before the dim symbol and `closing` has to
  // open it again for the last parenthesis.
  std::string opening, symbol, closing;
};

// A forced deletion names the flag and no reason, since integration did not decide it. A missing
// reason or target gives an empty suffix, and the line then ends after its text.
Suffix integration_suffix(Kind kind, std::optional<IntegrationReason> reason, const std::optional<std::string>& target,
                          std::string_view colour) {
  if (kind == Kind::ForceDeleted) return {" (--force-delete)", "", ""};
  if (kind != Kind::Deleted || !reason || !target) return {};
  return {fmt::format(" ({} {},", words_of(*reason), name(*target)), " " + dim(symbol_of(*reason)),
          fmt::format("{}){}", colour, kColorOff)};
}

// A whole line in one colour run from the glyph to the suffix's opening.
std::string coloured_line(std::string_view colour, std::string_view glyph, const std::string& text, const Suffix& s) {
  // The colour ends before the symbol, so the symbol's own styling cannot cut the run short. With
  // an empty suffix the result is just colour, glyph, text and colour off.
  return fmt::format("{}{} {}{}{}{}{}", colour, glyph, text, s.opening, kColorOff, s.symbol, s.closing);
}

// The removal line's view of the branch's fate.
struct DeletionView {
  std::optional<std::string> target;
  // The default also stands for "no deletion was tried", so NotIntegrated alone does not prove
  // that the branch is unmerged. The two flags below tell these cases apart.
  Kind kind = Kind::NotIntegrated;
  std::optional<IntegrationReason> reason;
  bool planner_knew = false;         // the planner found an integration reason
  bool real_not_integrated = false;  // the real result was NotIntegrated
  bool force = false;
};

// For a background removal this is a forecast: the kind then comes from predicted() and not from a
// deletion.
bool deleted(Kind k) { return k == Kind::Deleted || k == Kind::ForceDeleted; }

// `done` selects colour, glyph and tense together. For example, done = false with kind Deleted,
// force set and branch "x" gives "◎ Removing x worktree (--force) & branch in background", then
// the suffix.
void print_removal_line(const DeletionView& view, const std::string& branch, bool done,
                        const std::string& summary) {
  std::string mark = view.force ? " (--force)" : "";
  std::string_view colour = done ? kGreen : kCyan;
  std::string_view glyph = done ? "✓" : "◎";
  bool gone = deleted(view.kind);
  Suffix s = gone ? integration_suffix(view.kind, view.reason, view.target, colour) : Suffix{};
  std::string text;
  if (done)
    text = gone ? fmt::format("Removed {} worktree{} & branch", name(branch), mark)
                : fmt::format("Removed {} worktree{}", name(branch), mark);
  else
    text = gone ? fmt::format("Removing {} worktree{} & branch in background", name(branch), mark)
                : fmt::format("Removing {} worktree{} in background", name(branch), mark);
  // The summary follows the closed colour run, so it keeps its own grey.
  say(coloured_line(colour, glyph, text, s) + summary);
}

// Explains why a branch stayed. Deleted kinds print nothing, a branch checked out elsewhere or
// moved gets its own warning, and NotIntegrated goes on to the checks below, where the mode
// decides what is said.
void print_branch_retention_hints(const DeletionView& view, const std::string& branch, BranchDeletionMode deletion,
                                  std::optional<IntegrationReason> integration, const OutputOptions& options) {
  switch (view.kind) {
    case Kind::StillCheckedOut:
      say(delete_branch::branch_checked_out_warning(branch, fs::path(), true));
      return;
    case Kind::Moved: say(delete_branch::branch_moved_warning(branch, true, options.elsewhere)); return;
    case Kind::NotIntegrated: break;
    default: return;
  }
  if (deletion != BranchDeletionMode::Keep) {
    // The planner found the branch integrated and no deletion contradicted it, so calling it
    // unmerged would be wrong. It happens when the foreground removal returned no branch deletion
    // and the view kept its default kind.
    if (view.planner_knew && !view.real_not_integrated) return;
    say(styling::hint_message(
        fmt::format("Branch unmerged; to delete, run {}",
                    styling::underline(delete_branch::force_delete_command(branch, options.elsewhere)))));
  } else if (integration) {
    // Reached only in Keep mode: the branch could have been deleted, so the hint names the flag
    // that kept it. The plain word "target" stands in when the plan has no target.
    std::string target = view.target ? styling::underline(utils::escape_for_display(*view.target)) : "target";
    say(styling::hint_message(fmt::format("Branch integrated ({} {}, {}); retained with {}", words_of(*integration),
                                          target, dim(symbol_of(*integration)),
                                          styling::underline("--no-delete-branch"))));
  }
}

void print_branch_still_checked_out(const std::string& branch, const removal::SiblingCheckout& sibling) {
  // The branch stays in both cases. It becomes a warning only when -D was given, because an
  // explicit request was then not carried out.
  if (!sibling.force_requested) {
    say(styling::info_message(fmt::format("Branch {} retained; still checked out @ {}", name(branch),
                                          styling::bold(shown_path(sibling.path)))));
  } else {
    say(styling::warning_message(fmt::format("Branch {} retained despite {}; still checked out @ {}", name(branch),
                                             styling::bold("-D"), styling::bold(shown_path(sibling.path)))));
  }
}

void print_unmerged_branch(const std::string& branch, const OutputOptions& options) {
  auto [info, hint] = unmerged_branch_hint(branch, options.elsewhere);
  say(info);
  say(hint);
}

// The message is optional: if the destination cannot be opened or has no branch, nothing is
// printed and the call succeeds. Errors come only from the shell checks further down.
Result<void> print_switch_message(bool removes_current, const fs::path& main_path) {
  if (!removes_current) return ok();
  auto repo = git::Repository::at(main_path);
  if (!repo) return ok();
  auto branch = git::WorkingTree(main_path, *repo).branch();
  if (!branch) return ok();
  std::string where = shown_path(output::global::to_logical_path(main_path));
  // With the integration active the shell will follow. Otherwise the warning gives the reason and
  // the checks below add the advice for the first situation that matches.
  if (output::global::is_shell_integration_active()) {
    say(styling::info_message(fmt::format("Switched to worktree for {} @ {}", name(*branch), styling::bold(where))));
  } else {
    QV_TRY(std::string reason, shell::cd_failure_reason());
    say(styling::warning_message(fmt::format("Worktree for {} @ {}, but cannot change directory — {}", name(*branch),
                                             styling::bold(where), reason)));
    // Git sets GIT_EXEC_PATH for the subcommands it launches, so its presence points to a run
    // through `git qv`. The advice is then to call the binary directly, and advice about the
    // wrapper is left out.
    if (std::getenv("GIT_EXEC_PATH") != nullptr) {
      say(styling::hint_message(fmt::format("For automatic cd, invoke directly (with the {}): {}",
                                            styling::underline("-"), styling::underline("git-qv"))));
      return ok();
    }
    if (output::global::has_legacy_directive_file()) {
      output::global::hint_update_wrapper();
      return ok();
    }
    // Checked before the restart hint: when the wrapper exists but was bypassed, restarting the
    // shell would not help, so the hint gives a command instead.
    QV_TRY(bool bypassed, shell::is_wrapper_bypassed());
    if (bypassed) {
      say(styling::hint_message(output::handlers::change_directory_hint(*branch, cli::binary_name())));
      return ok();
    }
    // The shell is left in a removed directory: say how to get the wrapper working.
    QV_TRY_VOID(shell::restart_hint(*repo));
  }
  return ok();
}

// Deletes the staged directory now, under a spinner unless -v is on.
std::string delete_staged_directory(const fs::path& staged) {
  git::remove::RemovalProgress progress;
  std::optional<progress::Spinner> spinner;
  if (logging::verbosity() < 1) spinner.emplace(progress::Spinner::start("Removing"));
  git::remove::remove_dir_all_if_exists(staged, progress);
  // The spinner has to end before the caller prints its result line to the same terminal.
  spinner.reset();
  // Grey, led by its own space; empty when no file went.
  return progress::format_copy_summary(progress.files.load(), progress.bytes.load());
}

// The run's branches as planning saw them, else as they are now.
Result<std::shared_ptr<const git::RefSnapshot>> branches_for(const git::Repository& repo, const OutputOptions& options) {
  // Sharing the planned snapshot means that a deletion works from the tips the plan was judged on,
  // and not from whatever a branch points to by now.
  if (options.snapshot) return options.snapshot;
  QV_TRY(git::RefSnapshot now, git::all_branches(repo));
  return std::make_shared<const git::RefSnapshot>(std::move(now));
}

// A value outside the enum falls through to Keep, the choice that deletes nothing.
git::remove::DeleteBranch to_git(BranchDeletionMode mode) {
  switch (mode) {
    case BranchDeletionMode::Keep: return git::remove::DeleteBranch::Keep;
    case BranchDeletionMode::Safe: return git::remove::DeleteBranch::WhenIntegrated;
    case BranchDeletionMode::Force: return git::remove::DeleteBranch::Force;
  }
  return git::remove::DeleteBranch::Keep;
}

// Last step of the paths that have printed. A failed flush becomes the error only if there is none
// yet, and the outcome stays as it was, because the removal itself is not undone.
RemovalReport finish(RemovalReport report) {
  if (auto flushed = output::flush_stderr(); !flushed && !report.error) report.error = std::move(flushed).error();
  return report;
}

void print_detached_hint(const RemovalPlan::BranchOnly& plan) {
  if (plan.detached_worktree)
    say(styling::hint_message(fmt::format("To remove the detached worktree, run {}",
                                          styling::underline("qv remove " + shown_path(*plan.detached_worktree)))));
}

// The first line of a branch-only removal, not yet printed.
std::string branch_only_first_line(const RemovalPlan::BranchOnly& plan) {
  // Pruning comes first because it is something this run did; a detached worktree of the same plan
  // is still mentioned by print_detached_hint.
  if (plan.pruned) return styling::success_message(fmt::format("Pruned stale worktree for {}", name(plan.branch)));
  if (plan.detached_worktree)
    return styling::info_message(fmt::format("No worktree found for branch {}; a detached worktree is @ {}",
                                             name(plan.branch), shown_path(*plan.detached_worktree)));
  return styling::info_message(fmt::format("No worktree found for branch {}", name(plan.branch)));
}

// What a branch-only removal prints once its deletion was tried, and the outcome.
RemovalReport report_branch_deletion(const RemovalPlan::BranchOnly& plan, const OutputOptions& options,
                                     Result<BranchDeletion> deletion) {
  std::string first = branch_only_first_line(plan);
  // Printed on demand, since a successful deletion may replace this line with a combined one, and
  // a failed deletion prints nothing here.
  auto print_first = [&] {
    say(first);
    print_detached_hint(plan);
  };
  if (!deletion) {
    // The cause is wrapped together with the branch name, and the outcome still says that the
    // branch was kept.
    Error failed = Error::of(
        git::GitError(git::GitError::BranchDeletionFailed{plan.branch, std::nullopt, std::move(deletion).error()}));
    return RemovalReport::failed(std::move(failed), BranchDeletionOutcome::RetainedFailed);
  }
  switch (deletion->kind) {
    case Kind::NotIntegrated:
      print_first();
      print_unmerged_branch(plan.branch, options);
      return finish(RemovalReport::of(BranchDeletionOutcome::RetainedUnmerged));
    case Kind::StillCheckedOut:
      print_first();
      say(delete_branch::branch_checked_out_warning(plan.branch, deletion->checked_out_at.value_or(fs::path()), false));
      return finish(RemovalReport::of(BranchDeletionOutcome::RetainedCheckedOut));
    case Kind::Moved:
      print_first();
      say(delete_branch::branch_moved_warning(plan.branch, false, options.elsewhere));
      return finish(RemovalReport::of(BranchDeletionOutcome::RetainedRaced));
    case Kind::Deleted:
    case Kind::ForceDeleted: break;
  }
  // The plan's reason explains only an ordinary deletion; after a forced one it would suggest a
  // check that did not decide anything.
  std::optional<IntegrationReason> reason = deletion->kind == Kind::Deleted ? plan.integration : std::nullopt;
  Suffix s = integration_suffix(deletion->kind, reason, deletion->target, kGreen);
  // Pruning and deletion share one line here, so the first line is skipped and only its
  // detached-worktree hint is printed separately.
  if (plan.pruned) {
    say(coloured_line(kGreen, "✓", fmt::format("Pruned stale worktree & removed branch {}", name(plan.branch)), s));
    print_detached_hint(plan);
  } else {
    // With `quiet_missing` the user sees just the removal, without being told that there was no
    // worktree.
    if (!options.quiet_missing) print_first();
    say(coloured_line(kGreen, "✓", fmt::format("Removed branch {}", name(plan.branch)), s));
  }
  return finish(RemovalReport::of(BranchDeletionOutcome::Deleted));
}

// The repository the plan is of: the run's, else the current one.
Result<git::Repository> plan_repository(const OutputOptions& options) {
  if (options.repo) return *options.repo;
  return git::recover::current_or_recovered();
}

RemovalReport remove_branch_only(const RemovalPlan::BranchOnly& plan, const OutputOptions& options) {
  // The stale entry goes first, because git counts a branch as checked out while a worktree entry
  // still names it. It is pruned in every deletion mode, Keep included, and a failure here leaves
  // the branch untouched.
  if (plan.pruned) {
    auto repo = plan_repository(options);
    if (!repo) return RemovalReport::failed(std::move(repo).error());
    if (auto pruned = git::worktree_prune_state(*repo, *plan.pruned); !pruned)
      return RemovalReport::failed(std::move(pruned).error());
  }
  if (plan.deletion_mode == BranchDeletionMode::Keep) {
    say(branch_only_first_line(plan));
    print_detached_hint(plan);
    if (plan.sibling) print_branch_still_checked_out(plan.branch, *plan.sibling);
    return finish(RemovalReport::of(BranchDeletionOutcome::NotAttempted));
  }
  // "HEAD" replaces a missing target, as it does in remove_plain_branches.
  std::string target = plan.integration_target.value_or("HEAD");
  // The plan found no reason to call the branch integrated, so it is reported as unmerged without
  // trying a deletion.
  if (plan.deletion_mode == BranchDeletionMode::Safe && !plan.integration) {
    say(branch_only_first_line(plan));
    print_detached_hint(plan);
    print_unmerged_branch(plan.branch, options);
    return finish(RemovalReport::of(BranchDeletionOutcome::RetainedUnmerged));
  }
  auto repo = plan_repository(options);
  if (!repo) return RemovalReport::failed(std::move(repo).error());
  // The lambda catches the early return of QV_TRY: a failure to read the branches thus ends up in
  // `deletion` and is reported like a failed deletion, with the outcome RetainedFailed.
  auto deletion = [&]() -> Result<BranchDeletion> {
    QV_TRY(auto snapshot, branches_for(*repo, options));
    return git::ref_deletion::delete_branch(*repo, *snapshot, plan.branch, target,
                                            plan.deletion_mode == BranchDeletionMode::Force);
  }();
  return report_branch_deletion(plan, options, std::move(deletion));
}

// The prediction a background removal prints before the detached work decides.
DeletionView predicted(const RemovalPlan::Worktree& plan) {
  // Starts as "branch kept", which is right for Keep mode and for Safe mode without a reason.
  // Force changes it to ForceDeleted; Safe with a reason such as Ancestor changes it to Deleted.
  // `real_not_integrated` stays false, as nothing has been tried.
  DeletionView view{plan.integration_target, Kind::NotIntegrated, std::nullopt, plan.integration.has_value(), false,
                    plan.force};
  if (plan.deletion_mode == BranchDeletionMode::Force) view.kind = Kind::ForceDeleted;
  if (plan.deletion_mode == BranchDeletionMode::Safe && plan.integration) {
    view.kind = Kind::Deleted;
    view.reason = plan.integration;
  }
  return view;
}

delete_branch::BackgroundRemoval background_request(const RemovalPlan::Worktree& plan, const OutputOptions& options) {
  delete_branch::BackgroundRemoval r;
  r.branch = plan.branch;
  r.target = plan.integration_target;
  r.path = plan.path;
  // Without a branch the mode means nothing, so it is forced to Keep whatever the plan says.
  r.deletion = plan.branch ? plan.deletion_mode : BranchDeletionMode::Keep;
  r.force = plan.force;
  r.removes_current = plan.is_current;
  // Silent where the printed forecast did not rest on an integration reason or the branch was to
  // be kept. If the plan found it integrated and deletion was asked for, a different result is
  // news and has to be told.
  r.quiet = !plan.integration || plan.deletion_mode == BranchDeletionMode::Keep;
  r.working_dir = plan.cd_target;
  r.log_label = plan.branch.value_or("detached");
  r.blocking_fallback = options.blocking_fallback;
  r.snapshot = options.snapshot;
  // Points into the plan, so the plan has to outlive the request.
  r.index = &plan.index;
  r.elsewhere = options.elsewhere;
  // The planned judgement is handed on only where it decides: Safe mode. Without it the field
  // stays empty, and the header says what that means.
  if (plan.deletion_mode == BranchDeletionMode::Safe) r.integration = plan.integration;
  return r;
}

// Queues the post-remove work and flushes; an error that came with the outcome wins over
// one of this step.
RemovalReport queue_hooks_and_finish(const RemovalPlan::Worktree& plan, const RemovalHooks& hooks,
                                     qv::hooks::PendingHooks& batch, RemovalReport report) {
  // The removal is already done or under way, so a failure to queue hooks is added to the report
  // and does not replace its outcome.
  auto queued = queue_post_remove_hooks(hooks, plan, batch);
  if (!queued && !report.error) report.error = std::move(queued).error();
  return finish(std::move(report));
}

RemovalReport remove_in_background(const git::Repository& repo, const RemovalPlan::Worktree& plan,
                                   const OutputOptions& options, const RemovalHooks& hooks,
                                   qv::hooks::PendingHooks& batch) {
  // Needs a plan with a branch; remove_worktree_plan sends the others to remove_detached.
  const std::string& branch = *plan.branch;
  DeletionView view = predicted(plan);
  print_removal_line(view, branch, false, "");
  print_branch_retention_hints(view, branch, plan.deletion_mode, plan.integration, options);
  if (plan.sibling) print_branch_still_checked_out(branch, *plan.sibling);
  // Everything up to here only prints. An error at this point returns before the removal is
  // started, so it carries no outcome.
  if (auto shown = print_switch_message(plan.is_current, plan.cd_target); !shown)
    return RemovalReport::failed(std::move(shown).error());
  RemovalReport report = delete_branch::spawn_background_removal(repo, background_request(plan, options));
  // An error without an outcome means that the removal did not get far enough to settle anything,
  // so no post-remove hooks are queued. An error beside an outcome still queues them.
  if (report.error && !report.outcome) return report;
  return queue_hooks_and_finish(plan, hooks, batch, std::move(report));
}

RemovalReport remove_in_foreground(const git::Repository& repo, const RemovalPlan::Worktree& plan,
                                   const OutputOptions& options, const RemovalHooks& hooks,
                                   qv::hooks::PendingHooks& batch) {
  const std::string& branch = *plan.branch;
  say(styling::progress_message(fmt::format("Removing {} worktree...", name(branch))));
  auto snapshot = branches_for(repo, options);
  if (!snapshot) return RemovalReport::failed(std::move(snapshot).error());
  git::remove::RemovalOptions request{plan.branch, plan.integration_target, plan.force, to_git(plan.deletion_mode),
                                      &plan.index, options.elsewhere};
  auto removed = git::remove::remove_worktree(repo, **snapshot, plan.path, request);
  // Returning here skips the hooks and the success line, neither of which fits a worktree whose
  // removal failed.
  if (!removed) return RemovalReport::failed(std::move(removed).error());
  // With a staged path the worktree has only been moved aside, and its files are deleted now,
  // while the user waits. Without one there is nothing left to delete and the summary is empty.
  std::string summary = removed->staged_path ? delete_staged_directory(*removed->staged_path) : std::string();

  // Holds when no branch deletion was attempted; the block below replaces it otherwise.
  RemovalReport report = RemovalReport::of(BranchDeletionOutcome::NotAttempted);
  DeletionView view{plan.integration_target, Kind::NotIntegrated, std::nullopt, plan.integration.has_value(), false,
                    plan.force};
  // Two layers: the optional says whether a deletion was tried, and the Result inside says whether
  // it failed. NotIntegrated is a successful Result whose branch was kept.
  if (removed->branch_deletion) {
    if (!*removed->branch_deletion) {
      report = RemovalReport::failed(std::move(*removed->branch_deletion).error(), BranchDeletionOutcome::RetainedFailed);
    } else {
      const BranchDeletion& d = **removed->branch_deletion;
      report = RemovalReport::of(delete_branch::outcome_of(d));
      view.kind = d.kind;
      view.target = d.target;
      // The result gives kind and target; the reason shown beside them is the planner's, and only
      // for an ordinary deletion.
      view.reason = d.kind == Kind::Deleted ? plan.integration : std::nullopt;
      view.real_not_integrated = d.kind == Kind::NotIntegrated;
    }
  }
  if (auto queued = queue_post_remove_hooks(hooks, plan, batch); !queued) {
    report.error = std::move(queued).error();
    return report;
  }
  // A failed branch deletion leaves out the success line, but the hooks are queued by now, since
  // the worktree itself is gone.
  if (report.error) return report;
  print_removal_line(view, branch, true, summary);
  print_branch_retention_hints(view, branch, plan.deletion_mode, plan.integration, options);
  if (plan.sibling) print_branch_still_checked_out(branch, *plan.sibling);
  if (auto shown = print_switch_message(plan.is_current, plan.cd_target); !shown) {
    report.error = std::move(shown).error();
    return report;
  }
  return finish(std::move(report));
}

RemovalReport remove_detached(const git::Repository& repo, const RemovalPlan::Worktree& plan,
                              const OutputOptions& options, const RemovalHooks& hooks,
                              qv::hooks::PendingHooks& batch) {
  std::string where = shown_path(plan.path);
  RemovalReport report = RemovalReport::of(BranchDeletionOutcome::NotAttempted);
  // Neither way deletes a branch. The foreground keeps the NotAttempted report from above, and the
  // background takes the one returned by the spawn.
  if (options.mode == RemovalMode::Foreground) {
    say(styling::progress_message(fmt::format("Removing worktree @ {}... (detached HEAD, no branch to delete)",
                                              styling::bold(where))));
    // No branch to delete: no branch list is read.
    const git::RefSnapshot none;
    git::remove::RemovalOptions request{std::nullopt, std::nullopt, plan.force, git::remove::DeleteBranch::Keep,
                                        &plan.index, options.elsewhere};
    auto removed = git::remove::remove_worktree(repo, none, plan.path, request);
    if (!removed) return RemovalReport::failed(std::move(removed).error());
    // Files are deleted before the success line is printed, so that the line can end with their
    // summary.
    std::string summary = removed->staged_path ? delete_staged_directory(*removed->staged_path) : std::string();
    say(styling::success_message(fmt::format("Removed worktree @ {} (detached HEAD, no branch to delete)",
                                             styling::bold(where))) +
        summary);
  } else {
    say(styling::progress_message(fmt::format("Removing worktree @ {} in background (detached HEAD, no branch to delete)",
                                              styling::bold(where))));
    auto request = background_request(plan, options);
    request.quiet = true;
    report = delete_branch::spawn_background_removal(repo, request);
    if (report.error && !report.outcome) return report;
  }
  return queue_hooks_and_finish(plan, hooks, batch, std::move(report));
}

// The options with the directory that the printed commands name when the run stands
// elsewhere than the user (`-C`): `main_path`, else the repository's, so that they run where
// the user is.
OutputOptions where_commands_run(const OutputOptions& options, const std::optional<fs::path>& main_path) {
  OutputOptions out = options;
  // A directory that is already set is kept, and without a base directory the printed commands
  // work as they are.
  if (out.elsewhere || !path::base_directory()) return out;
  if (main_path) out.elsewhere = *main_path;
  else if (options.repo) out.elsewhere = options.repo->path();
  return out;
}

RemovalReport remove_worktree_plan(const RemovalPlan::Worktree& plan, const OutputOptions& options,
                                   const RemovalHooks& hooks, qv::hooks::PendingHooks& batch) {
  // Pre-remove commands may change the configuration: the handle then reads it after them.
  auto repo = options.repo
                  ? git::remove::open_in_worktree(*options.repo, plan.cd_target, !removal::runs_pre_remove_hooks(hooks, plan))
                  : git::Repository::at(plan.cd_target);
  if (!repo) return RemovalReport::failed(std::move(repo).error());
  // A failing pre-remove command keeps the worktree: nothing has been touched yet.
  if (auto ran = run_pre_remove_hooks(hooks, plan); !ran) return RemovalReport::failed(std::move(ran).error());
  // Done after the hooks, which may need the directory, and before the removal, which takes it
  // away. A failure to redirect the shell therefore still leaves the worktree in place.
  if (plan.is_current) {
    fs::path destination = cd_destination(plan.cd_target, plan.path);
    if (auto changed = output::global::change_directory(destination); !changed)
      return RemovalReport::failed(std::move(changed).error());
    if (auto flushed = output::flush_stderr(); !flushed) return RemovalReport::failed(std::move(flushed).error());
    output::global::mark_cwd_removed();
  }
  // The missing branch is tested first, in both modes, which is what lets the other two functions
  // dereference `plan.branch`.
  RemovalReport report = !plan.branch ? remove_detached(*repo, plan, options, hooks, batch)
                         : options.mode == RemovalMode::Foreground
                             ? remove_in_foreground(*repo, plan, options, hooks, batch)
                             : remove_in_background(*repo, plan, options, hooks, batch);
  // A removal that failed with the worktree still at its path removed nothing: the shell
  // stays where it is.
  struct stat st {};
  // A linked worktree has a `.git` entry at its root, and lstat looks at that entry itself. If it
  // is gone, as when only the branch deletion failed after the worktree went, the shell must stay
  // at the destination.
  if (plan.is_current && report.error && ::lstat((plan.path / ".git").c_str(), &st) == 0) {
    // Takes back the mark and the redirection made before the removal. The shell returns to its
    // own directory, or to the worktree's root when that is unknown; the result is ignored because
    // the report already has an error.
    output::global::unmark_cwd_removed();
    (void)output::global::change_directory(shell_exec::shell_cwd().value_or(plan.path));
  }
  return report;
}

}  // namespace

// Returns the finished lines unprinted, the information first and the hint second, so that the
// caller chooses when to print them.
std::pair<std::string, std::string> unmerged_branch_hint(const std::string& branch,
                                                         const std::optional<fs::path>& elsewhere) {
  return {styling::info_message(fmt::format("Branch {} retained; has unmerged changes", name(branch))),
          styling::hint_message(fmt::format("To delete the unmerged branch, run {}",
                                            styling::underline(delete_branch::force_delete_command(branch, elsewhere))))};
}

// The shell's own directory takes part in the choice, since it may lie below the removed
// worktree's root. When it is unknown, the root of the destination is used.
fs::path cd_destination(const fs::path& main_path, const fs::path& path) {
  auto shell = shell_exec::shell_cwd();
  if (!shell) return main_path;
  return output::handlers::resolve_cd_target(main_path, path, *shell);
}

// Accepts only what remove_plain_branches can do as a group: nothing to prune, no detached
// worktree to mention, and a Safe deletion the planner found integrated. Forced deletions are left
// out, as the grouped call takes no force argument.
bool is_plain_branch_deletion(const RemovalPlan& plan) {
  const auto* b = plan.branch_only();
  return b && !b->pruned && !b->detached_worktree && b->deletion_mode == BranchDeletionMode::Safe && b->integration;
}

// Returns one report per plan, in the order of `plans`. All deletions are tried before the first
// line about them is printed.
std::vector<RemovalReport> remove_plain_branches(const std::vector<const RemovalPlan::BranchOnly*>& plans,
                                                 const OutputOptions& given) {
  OutputOptions options = where_commands_run(given, std::nullopt);
  std::vector<RemovalReport> reports;
  if (plans.empty()) return reports;
  // Failure has two levels. An error of the whole lambda, such as an unreadable branch list,
  // applies to every plan; inside it each plan has its own result, and an empty one means that its
  // branch was already gone.
  auto deletions = [&]() -> Result<std::vector<std::optional<Result<BranchDeletion>>>> {
    QV_TRY(git::Repository repo, plan_repository(options));
    QV_TRY(auto shared, branches_for(repo, options));
    const git::RefSnapshot& snapshot = *shared;
    // One transaction per target (every plan of one run has the same one).
    std::vector<std::vector<size_t>> by_target;
    std::vector<std::string> targets;
    std::vector<std::optional<Result<BranchDeletion>>> out(plans.size());
    for (size_t i = 0; i < plans.size(); ++i) {
      // Gone since planning (another removal's detached child deleted it): nothing to do.
      if (!snapshot.get(plans[i]->branch)) continue;
      std::string target = plans[i]->integration_target.value_or("HEAD");
      // An unknown target gives t == targets.size(), the index that the new group then takes.
      // Targets main, main, dev become targets {main, dev} with by_target {{0, 1}, {2}}.
      size_t t = std::find(targets.begin(), targets.end(), target) - targets.begin();
      if (t == targets.size()) {
        targets.push_back(target);
        by_target.emplace_back();
      }
      by_target[t].push_back(i);
    }
    for (size_t t = 0; t < targets.size(); ++t) {
      std::vector<std::string> group;
      for (size_t i : by_target[t]) group.push_back(plans[i]->branch);
      auto results = git::ref_deletion::delete_branches(repo, snapshot, group, targets[t]);
      // Relies on the results having the order of `group`. With the groups {{0, 1}, {2}}, t = 1
      // and k = 0 write to out[2], which puts each result back at its plan's index.
      for (size_t k = 0; k < by_target[t].size(); ++k) out[by_target[t][k]] = std::move(results[k]);
    }
    return out;
  }();
  for (size_t i = 0; i < plans.size(); ++i) {
    if (deletions && !(*deletions)[i]) {
      // Nothing is printed for a branch that had already gone.
      reports.push_back(RemovalReport::of(BranchDeletionOutcome::NotAttempted));
      continue;
    }
    // A shared error is copied, because every report needs an error of its own.
    Result<BranchDeletion> one = deletions ? std::move(*(*deletions)[i]) : Result<BranchDeletion>(deletions.error());
    reports.push_back(report_branch_deletion(*plans[i], options, std::move(one)));
  }
  return reports;
}

RemovalReport handle_remove_output(const RemovalPlan& plan, const OutputOptions& given, const RemovalHooks& hooks,
                                   qv::hooks::PendingHooks& batch) {
  const auto* worktree = plan.worktree();
  // For a worktree plan the printed commands name the destination, since the removed path will not
  // exist; a branch-only plan falls back to the repository's path.
  OutputOptions options = where_commands_run(given, worktree ? std::optional<fs::path>(worktree->cd_target) : std::nullopt);
  if (const auto* b = plan.branch_only()) return remove_branch_only(*b, options);
  // The dereference relies on a plan being one of two kinds: when it is not branch-only, it has a
  // worktree.
  return remove_worktree_plan(*worktree, options, hooks, batch);
}

}  // namespace qv::commands::removal
