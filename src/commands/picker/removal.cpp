/*
 * Carries a row removal from the key press to its result in two stages. On the calling thread
 * `remove_selected` plans it, reports what cannot go, and changes the list or the row at once. A
 * named thread then does the git work, looks whether the target is still there, and undoes the
 * list change if so. A worktree row whose branch is expected to stay is redrawn in place through
 * cells shared with the row feed, other rows leave `context->rows`. The index lock is taken before
 * the layout lock wherever both are held, and results reach the user as a flash plus, for
 * failures, a stored warning.
 */
#include "commands/picker/removal.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "commands/listing/render.hpp"
#include "commands/picker/actions.hpp"
#include "commands/picker/flash.hpp"
#include "commands/removal/output.hpp"
#include "git/error.hpp"
#include "git/ref_deletion.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktrees.hpp"
#include "hooks/approval.hpp"
#include "hooks/background.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "shell_exec/capture.hpp"
#include "shell_exec/control.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {

namespace fs = std::filesystem;
using removal::BranchDeletionMode;
using removal::RemovalPlan;

namespace {

constexpr std::string_view kRemovalLogTarget = "quorvel::commands::picker";
constexpr std::string_view kPathPrefix = "worktree-path:";

// Escapes first and bolds second, so the escaping applies to the name and not to the style codes
// put around it.
std::string bold_name(std::string_view name) { return styling::bold(utils::escape_for_display(name)); }

void log_with(logging::Level level, std::string message, std::vector<logging::Field> fields) {
  if (!logging::enabled(level, kRemovalLogTarget)) return;
  logging::emit(logging::Event{level, kRemovalLogTarget, std::move(message), std::move(fields)});
}

// The removal thread's body, exempt from the closing's cancellation, and counted until it
// ends. Nothing of it reaches the finder's screen: neither what it prints nor what the hooks
// it runs print (a failure shows in the row and the warnings list).
void start_removal_thread(const std::shared_ptr<PickerContext>& context, const std::string& name,
                          std::function<void()> work) {
  // Counted before the thread exists, so its `removal_finished` cannot come ahead of the matching
  // start. Each start is balanced once, by the thread's end or, if no thread started, by the last
  // line here.
  context->removal_started();
  bool started = start_action_thread(name, [context, work = std::move(work)] {
    {
      // The inner scope ends the exemption and both captures before the removal is counted as
      // finished. `dropped` is declared ahead of the captures that refer to it, so it outlives
      // them.
      shell_exec::ExemptFromCancellation exempt;
      std::string dropped;
      output::CaptureStderr quiet(dropped);
      shell_exec::CaptureStreamedOutput quiet_children(dropped);
      work();
    }
    context->removal_finished();
  });
  if (!started) context->removal_finished();
}

// Any failure before the plan: logged, the system's own report kept for after the picker, and
// the first line flashed.
RemovalOutcome report_error(PickerContext& context, const std::string& row_output, const Error& error) {
  std::string text = error.full_message();
  log_with(logging::Level::Info, fmt::format("picker: cannot remove '{}': {}", row_output, text),
           {{"selected_output", row_output}, {"error", logging::debug_value(error)}});
  // Just an error that carries a `GitError` leaves a warning for later; other kinds are logged and
  // flashed.
  if (const auto* own = error.find<git::GitError>()) context.add_warning(own->render());
  std::string_view first = text;
  // Without a newline `find` gives npos and the whole text stays; "fatal: x\r\nmore" becomes
  // "fatal: x". `first` is a view into `text`, which must live until the flash is built.
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  show_flash(context, styling::error_message(utils::escape_for_display(first)));
  return RemovalOutcome::Unchanged;
}

// Runs before any row has changed, so `Unchanged` is accurate and `removal_follow_up` asks the
// finder for nothing.
RemovalOutcome refuse_current(PickerContext& context) {
  show_flash(context, styling::info_message("Can't remove the current worktree"));
  context.add_warning(styling::info_message("Can't remove the current worktree from the picker"));
  context.add_warning(styling::hint_message("Switch to another worktree first"));
  return RemovalOutcome::Unchanged;
}

void report_unmerged_branch_kept(PickerContext& context, const std::string& branch) {
  show_flash(context, styling::info_message("Kept " + bold_name(branch) + " — branch is unmerged"));
  auto [info, hint] = removal::unmerged_branch_hint(branch);
  context.add_warning(std::move(info));
  context.add_warning(std::move(hint));
}

// With the name "topic" and the kind "branch" this reads "Kept topic branch — could not remove
// it", the name in bold.
std::string kept_report(std::string_view name, std::string_view kind) {
  return styling::warning_message(fmt::format("Kept {} {} — could not remove it", bold_name(name), kind));
}

// What is needed to undo a takeout: the row with its position before it was erased, and the words
// for the report. `row` is empty when the list held no row with that output, and then there is
// nothing to put back.
struct TakenOut {
  std::optional<std::pair<size_t, finder::ItemPtr>> row;
  std::string kind, name;
};

// "picker-remove-<row output>": puts the row back when the removal did not take effect.
void run_branch_removal(const std::shared_ptr<PickerContext>& context, const git::Repository& repo,
                        const RemovalPlan& plan, const std::string& row_output, const TakenOut& taken) {
  // An error here is logged and does not decide the outcome. A branch-only removal returns ok even
  // when its deletion failed, so the check below is what tells whether the row comes back.
  if (auto removed = remove_in_background(repo, plan, context->approvals); !removed) {
    std::string text = removed.error().full_message();
    log_with(logging::Level::Warn, fmt::format("picker: removal of '{}' errored: {}", row_output, text),
             {{"selected_output", row_output}, {"error", logging::debug_value(removed.error())}});
  }
  if (!taken.row || !row_still_exists(repo, plan)) return;
  // False when a row with the same output has entered the list meanwhile; that row stands, and
  // neither a report nor a reload follows.
  if (!context->rows->restore(taken.row->first, taken.row->second)) return;
  std::string report = kept_report(taken.name, taken.kind);
  show_flash(*context, report);
  context->add_warning(std::move(report));
  context->send(finder::Event::chain(reload_rows(context->rows)));
}

// The row leaves the list before the thread starts, so the caller can refresh at once. The name is
// copied out of the plan first, because the plan then moves into the thread.
RemovalOutcome start_takeout_removal(const std::shared_ptr<PickerContext>& context, const std::string& row_output,
                                     git::Repository repo, RemovalPlan plan) {
  TakenOut taken{context->rows->take_out(row_output), "worktree", {}};
  if (const auto* b = plan.branch_only()) {
    taken.kind = "branch";
    taken.name = b->branch;
  } else {
    const auto& w = *plan.worktree();
    // A worktree without a branch is named by its path.
    taken.name = w.branch ? *w.branch : path::format_path_for_display(w.path);
  }
  start_removal_thread(context, "picker-remove-" + row_output,
                       [context, repo = std::move(repo), plan = std::move(plan), row_output, taken = std::move(taken)] {
                         run_branch_removal(context, repo, plan, row_output, taken);
                       });
  return RemovalOutcome::TakenOut;
}

// What a morphed row keeps for a restore.
struct Morph {
  // The handle is a copy, so the removal thread reaches the row's cells without another index
  // lookup. `output_key` is the key the row had before it was renamed to `branch`.
  RemovalHandle handle;
  std::string branch, output_key, kept_text;
  TabState kept_state;
};

void restore_row_text(PickerContext& context, const Morph& m) {
  {
    // The layout lock is released before `rename` takes the index lock. `morph_row` takes the two
    // in the order index, layout; holding the layout while asking for the index could deadlock
    // against it.
    std::lock_guard layout_lock(context.layout->mutex);
    m.handle.display->set(m.kept_text);
    m.handle.tab_state->set(m.kept_state);
    // Cleared under the same lock as the text, so a late result that holds the layout slot sees
    // the old drawing and the cleared flag together.
    m.handle.removal->store(0);
  }
  // Reverses the rename made in `remove_worktree_row`, so the row is found under its worktree key
  // again.
  context.index->rename(m.branch, m.output_key);
  context.render();
  std::string report = kept_report(m.branch, "worktree");
  show_flash(context, report);
  context.add_warning(std::move(report));
}

// "picker-morph-<branch>": the worktree goes; the row stays as the branch's, goes with the
// branch, or comes back as it was when the worktree is still there.
void run_worktree_removal(const std::shared_ptr<PickerContext>& context, const git::Repository& repo,
                          const RemovalPlan& plan, const Morph& m) {
  if (auto removed = remove_in_background(repo, plan, context->approvals); !removed) {
    std::string text = removed.error().full_message();
    log_with(logging::Level::Warn, fmt::format("picker: removal of '{}' worktree errored: {}", m.branch, text),
             {{"branch", m.branch}, {"error", logging::debug_value(removed.error())}});
  }
  // Asked before the branch: while the directory is there the worktree was not removed, and the
  // row must become the worktree's again whatever happened to the branch.
  if (row_still_exists(repo, plan)) {
    restore_row_text(*context, m);
    return;
  }
  // The outer test is whether the lookup worked, the inner one whether the ref names a commit. A
  // failed lookup is thus treated like a missing branch, and the row goes.
  auto branch_left = git::rev_parse_commit(repo, "refs/heads/" + m.branch);
  std::string report;
  if (branch_left && *branch_left) {
    report = "Removed " + bold_name(m.branch) + " worktree; kept branch";
  } else {
    context->rows->remove(m.branch);
    context->send(finder::Event::chain(reload_rows(context->rows)));
    context->send(finder::Event::chain(wait_until_matched()));
    report = "Removed " + bold_name(m.branch) + " worktree and branch";
  }
  show_flash(*context, styling::info_message(report));
}

// Turns the worktree's row into the branch's, drawn with the list's layout; none without a
// handle or a layout. Holds the row index, then the layout slot, so that a late result for the
// worktree's row is drawn as the branch's.
std::optional<Morph> morph_row(PickerContext& context, const std::string& row_output, const std::string& branch,
                               bool has_default) {
  auto index_lock = context.index->lock();
  std::lock_guard layout_lock(context.layout->mutex);
  const auto& links = context.index->locked_map();
  auto it = links.find(row_output);
  // Nothing has been changed at this point, so the caller can fall back to taking the row out.
  if (it == links.end() || !it->second.removal || !context.layout->layout) return std::nullopt;
  const RemovalHandle& handle = *it->second.removal;
  auto drawn = branch_row_rendering(*context.layout->layout, *handle.item->get(), branch, has_default);
  // Saves the current text and tab state before the cells are overwritten below. In the other
  // order a restore would put back the branch's drawing.
  Morph m{handle, branch, row_output, handle.display->get(), handle.tab_state->get()};
  handle.display->set(std::move(drawn.first));
  handle.tab_state->set(drawn.second);
  handle.removal->store(1);
  return m;
}

// Predicts whether the branch will outlive its worktree. If so the row is redrawn as the branch's;
// if not, or if it cannot be redrawn, the row is taken out.
RemovalOutcome remove_worktree_row(const std::shared_ptr<PickerContext>& context, const std::string& row_output,
                                   git::Repository repo, RemovalPlan plan) {
  const auto& w = *plan.worktree();
  // Stays false without a branch, for a forced deletion, and when the snapshot or the integration
  // check fails; in those cases the row is taken out.
  bool survives = false;
  if (w.branch && w.deletion_mode == BranchDeletionMode::Keep) {
    survives = true;
  } else if (w.branch && w.deletion_mode == BranchDeletionMode::Safe) {
    auto snapshot = git::all_branches(repo);
    if (snapshot) {
      auto integration = git::integration_reason(repo, *snapshot, *w.branch, w.integration_target.value_or("HEAD"));
      // A check that succeeds and finds no reason means the branch is not integrated, so a safe
      // deletion leaves it and the row has to stay.
      survives = integration && !integration->reason;
    }
  }
  if (!survives) return start_takeout_removal(context, row_output, std::move(repo), std::move(plan));
  // Copied because `w` points into `plan`, which is moved into the thread below.
  std::string branch = *w.branch;
  bool has_default = repo.default_branch().has_value();
  auto morph = morph_row(*context, row_output, branch, has_default);
  if (!morph) return start_takeout_removal(context, row_output, std::move(repo), std::move(plan));
  // Comes after `morph_row` has returned and released the index lock, which `rename` takes itself.
  context->index->rename(row_output, branch);
  start_removal_thread(context, "picker-morph-" + branch,
                       [context, repo = std::move(repo), plan = std::move(plan), m = std::move(*morph)] {
                         run_worktree_removal(context, repo, plan, m);
                       });
  return RemovalOutcome::Morphed;
}

// Its failures are logged here; whether the branch went, the caller asks `row_still_exists`.
void remove_branch_only(const git::Repository& repo, const RemovalPlan::BranchOnly& plan) {
  // The stale worktree entry goes first, since git refuses to delete a branch that a registered
  // worktree has checked out. If pruning fails the branch is left alone.
  if (plan.pruned) {
    if (auto pruned = git::worktree_prune_state(repo, *plan.pruned); !pruned) {
      std::string text = pruned.error().full_message();
      log_with(logging::Level::Warn, fmt::format("picker: failed to prune stale worktree for '{}': {}", plan.branch, text),
               {{"branch", plan.branch}, {"error", logging::debug_value(pruned.error())}});
      return;
    }
  }
  // Placed after the prune, so a plan that keeps the branch still clears its stale worktree entry.
  if (plan.deletion_mode == BranchDeletionMode::Keep) return;
  std::string target = repo.default_branch().value_or("HEAD");
  // The lambda gives the `QV_TRY` macros a function returning `Result` to leave early from; the
  // enclosing function returns void. Either failure ends in the one log line below.
  auto deleted = [&]() -> Result<void> {
    QV_TRY(git::RefSnapshot snapshot, git::all_branches(repo));
    QV_TRY_VOID(git::ref_deletion::delete_branch(repo, snapshot, plan.branch, target,
                                                 plan.deletion_mode == BranchDeletionMode::Force));
    return ok();
  }();
  if (!deleted) {
    std::string text = deleted.error().full_message();
    log_with(logging::Level::Warn, fmt::format("picker: failed to delete branch '{}': {}", plan.branch, text),
             {{"branch", plan.branch}, {"error", logging::debug_value(deleted.error())}});
  }
}

// Opens its own repository at `cd_target` and reads the hooks and user config through that one.
Result<void> remove_worktree(const RemovalPlan& plan, const std::optional<config::Approvals>& approvals) {
  const auto& w = *plan.worktree();
  QV_TRY(git::Repository repo, git::Repository::at(w.cd_target));
  QV_TRY(qv::hooks::CollectedHooks collected, qv::hooks::CollectedHooks::for_repository(repo, git::user_config(repo)));
  removal::collect_removal_hooks(collected, w);
  // Has to follow the collecting and precede the move into `hooks`: commands without an approval
  // are dropped here instead of being asked about.
  qv::hooks::retain_approved_commands(collected, approvals);
  removal::RemovalHooks hooks{std::move(collected), qv::hooks::StdinMode::Empty, false, false};
  removal::OutputOptions options{.mode = removal::RemovalMode::Background, .blocking_fallback = true,
                                .quiet_missing = true};
  qv::hooks::PendingHooks batch(repo, true);
  removal::RemovalReport report = removal::handle_remove_output(plan, options, hooks, batch);
  // Leaves before `batch.start()`, so hooks gathered in the batch are not started after a failed
  // removal.
  if (report.error) return std::move(*report.error);
  return batch.start();
}

}  // namespace

// `item` is taken by value, so turning it into a branch row leaves the caller's item as it was.
// The conversion precedes the symbol refresh, and both the line and the tab state come from the
// converted item.
std::pair<std::string, TabState> branch_row_rendering(const listing::layout::ListLayout& layout,
                                                     listing::model::ListItem item, const std::string& branch,
                                                     bool has_default) {
  item.into_branch_row(branch);
  item.refresh_status_symbols(has_default);
  // Columns the list has not computed show its revealed placeholder.
  std::string line =
      listing::render::line_string(listing::render::render_item_line(layout, item, "·", std::string_view("·")));
  return std::pair{std::move(line), tab_state_of(item)};
}

bool row_still_exists(const git::Repository& repo, const RemovalPlan& plan) {
  if (const auto* b = plan.branch_only()) {
    auto present = git::rev_parse_commit(repo, "refs/heads/" + b->branch);
    return present && *present;
  }
  std::error_code ec;
  // The `error_code` overload returns false on failure instead of throwing, which is how a failed
  // check comes to count as gone.
  return fs::exists(plan.worktree()->path, ec);
}

// `repo` serves the branch-only case; a worktree removal opens its own.
Result<void> remove_in_background(const git::Repository& repo, const RemovalPlan& plan,
                                  const std::optional<config::Approvals>& approvals) {
  if (const auto* b = plan.branch_only()) {
    remove_branch_only(repo, *b);
    return ok();
  }
  return remove_worktree(plan, approvals);
}

RemovalOutcome remove_selected(const std::shared_ptr<PickerContext>& context, const std::string& row_output) {
  // The trimmed key just picks the target. The list and the index are searched with the untrimmed
  // `row_output`, because they compare keys exactly.
  std::string key(utils::trim_unicode(row_output));
  if (key.empty()) return RemovalOutcome::Unchanged;
  std::optional<removal::RemovalTarget> target;
  // "worktree-path:/w/a" targets the path "/w/a", "topic" targets the branch "topic", and the bare
  // prefix names nothing and is ignored.
  if (key.starts_with(kPathPrefix)) {
    if (key.size() == kPathPrefix.size()) return RemovalOutcome::Unchanged;
    target = removal::RemovalTarget::path(fs::path(key.substr(kPathPrefix.size())));
  } else {
    target = removal::RemovalTarget::branch(key);
  }
  auto planned = [&]() -> Result<std::pair<git::Repository, RemovalPlan>> {
    // Opened anew for this removal, because the instance is later moved into the removal thread.
    QV_TRY(git::Repository repo, git::Repository::at(context->repository.path()));
    QV_TRY(fs::path root, repo.current_worktree().root_checked());
    root = path::canonicalize(root).value_or(root);
    QV_TRY(RemovalPlan plan, removal::plan_removal(repo, *target, BranchDeletionMode::Safe, false, root));
    return std::pair{std::move(repo), std::move(plan)};
  }();
  if (!planned) return report_error(*context, row_output, planned.error());
  // These names refer into `planned`, so the moves below empty it; `w` and `b` must not be used
  // after them.
  auto& [repo, plan] = *planned;
  if (const auto* w = plan.worktree(); w && w->is_current) return refuse_current(*context);
  if (const auto* b = plan.branch_only()) {
    // A safe deletion with no integration found would leave the branch in place. Saying so now
    // avoids taking the row out just to put it back.
    bool stays = b->deletion_mode == BranchDeletionMode::Keep ||
                 (b->deletion_mode == BranchDeletionMode::Safe && !b->integration);
    if (stays) {
      report_unmerged_branch_kept(*context, b->branch);
      return RemovalOutcome::Unchanged;
    }
    return start_takeout_removal(context, row_output, std::move(repo), std::move(plan));
  }
  return remove_worktree_row(context, row_output, std::move(repo), std::move(plan));
}

// A takeout changes the set of rows, so they are reloaded and matched again. A morph changes one
// row in place, so a redraw is enough, with a new preview because the row now stands for the
// branch.
std::vector<finder::Event> removal_follow_up(RemovalOutcome outcome, const std::shared_ptr<PickerContext>& context) {
  switch (outcome) {
    case RemovalOutcome::TakenOut:
      return {finder::Event::chain(reload_rows(context->rows)), finder::Event::chain(wait_until_matched())};
    case RemovalOutcome::Morphed: return {finder::Event::render(), finder::Event::run_preview()};
    case RemovalOutcome::Unchanged: break;
  }
  return {};
}

}  // namespace qv::commands::picker
