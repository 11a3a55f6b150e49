/*
 * Runs the prune command from its parsed options to its printed result. handle_prune gathers the
 * repository's state once and then takes one of two paths: a dry run checks the candidates and
 * prints a plan, while a real run goes through remove_prunable, which settles hooks, removes what
 * qualifies and leaves the current worktree for last. Checks finish in no fixed order, so both
 * paths sort by candidate index before showing anything. A PruneOutcome carries an error beside
 * the removals already made, so that these can still be reported.
 */
#include "commands/step/prune/prune.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <shared_mutex>

#include "commands/removal/output.hpp"
#include "commands/step/path_lists.hpp"
#include "commands/step/prune/ages.hpp"
#include "commands/step/prune/candidates.hpp"
#include "commands/step/prune/gather.hpp"
#include "commands/step/prune/removal.hpp"
#include "config/records/user.hpp"
#include "git/git.hpp"
#include "git/recover.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/working_tree.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::prune {

namespace fs = std::filesystem;
using removal::BranchDeletionOutcome;

namespace {

std::string bold_label(const std::string& label) { return bold_names({label}).front(); }

std::string counted(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Starting from an explicit array makes an empty list print as [] and not as null.
template <class T>
nlohmann::ordered_json json_array(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(item.serialize());
  return out;
}

void sort_by_index(std::vector<PruneEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
}

}  // namespace

// Whatever is neither a live worktree gone with its branch nor a deleted branch counts as a
// worktree. A worktree whose branch was kept and a stale entry whose branch was kept thus give "2
// worktrees". An empty list gives an empty string, so callers test for that first.
std::string summarize_removals(const std::vector<PruneEntry>& entries) {
  size_t both = 0, worktrees = 0, branches = 0;
  for (const auto& e : entries) {
    bool live = e.kind == PruneKind::Current || e.kind == PruneKind::Worktree;
    if (live && e.branch_removed) {
      ++both;
    } else if (e.kind == PruneKind::BranchOnly && e.branch_removed) {
      ++branches;
    } else {
      ++worktrees;
    }
  }
  std::vector<std::string> parts;
  if (both) parts.push_back(counted(both, "worktree & branch", "worktrees & branches"));
  if (worktrees) parts.push_back(counted(worktrees, "worktree", "worktrees"));
  if (branches) parts.push_back(counted(branches, "branch", "branches"));
  return utils::join(parts, ", ");
}

// The suffix brings its own leading space, as in "b (branch only) — ancestor of main".
std::string plan_line(const PrunePlanEntry& p) {
  return styling::info_message(fmt::format("{}{} — {} {}", bold_label(p.entry.label), p.entry.suffix, p.reason,
                                           utils::escape_for_display(p.target)));
}

std::optional<std::string> too_young_line(std::vector<std::string> too_young, const std::string& min_age) {
  if (too_young.empty()) return std::nullopt;
  // Labels arrive in completion order; sorting them, before any styling is added, keeps the line
  // the same from run to run.
  std::sort(too_young.begin(), too_young.end());
  std::vector<std::string> shown = bold_names(too_young);
  return styling::info_message(
      fmt::format("Skipped {} (younger than {})", utils::join(shown, ", "), utils::escape_for_display(min_age)));
}

void sort_plan(std::vector<PrunePlanEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.entry.index < b.entry.index; });
}

nlohmann::ordered_json plan_json(const std::vector<PrunePlanEntry>& entries) { return json_array(entries); }

Result<void> print_plan(std::vector<PrunePlanEntry> entries, std::vector<std::string> too_young,
                        const std::string& min_age, cli::OutputFormat format) {
  sort_plan(entries);
  // JSON output ends here, so candidates that were too young do not appear in it.
  if (format == cli::OutputFormat::Json) return output::json::print_json(json_array(entries));
  for (const auto& p : entries) output::println(plan_line(p));
  // Noted before the list is moved away on the next line. When everything was too young, the
  // "Skipped" line stands alone and the closing message is left out.
  bool none_too_young = too_young.empty();
  if (auto line = too_young_line(std::move(too_young), min_age)) output::eprintln(*line);
  if (!entries.empty()) {
    std::vector<PruneEntry> plain;
    for (const auto& p : entries) plain.push_back(p.entry);
    output::println(styling::hint_message(
        fmt::format("{} would be removed (dry run)", summarize_removals(plain))));
  } else if (none_too_young) {
    output::eprintln(styling::info_message("No merged worktrees to remove"));
  }
  return ok();
}

PruneOutcome remove_prunable(const git::Repository& repo, const config::UserConfig& config, const CheckInputs& in,
                             bool yes, bool foreground, const std::string& min_age_text,
                             const std::optional<fs::path>& elsewhere) {
  PruneOutcome out;
  out.elsewhere = elsewhere;
  // Hooks are settled before any check starts, so a failure here returns with nothing removed.
  auto hooks = settle_prune_hooks(repo, config, *in.candidates, *in.worktrees, in.current_root, yes);
  if (!hooks) {
    out.error = std::move(hooks).error();
    return out;
  }
  out.hooks = std::move(*hooks);
  std::shared_mutex output_lock;
  // The context points at `out.hooks` and the local lock, so the hooks must be in place by now and
  // both must stay put until the last removal.
  PruneRemovalContext context{&repo, &output_lock, foreground, &out.hooks, elsewhere};
  std::atomic<bool> stop{false};
  std::optional<trace::emit::SpanGuard> scan(std::in_place, "prune-scan");
  PruneRun run = prune_candidates(in, stop, context, min_age_text);
  // Ends the span here, so that removing the current worktree is not counted as scanning.
  scan.reset();
  // Sorted before the current worktree is appended, which therefore closes the list whatever its
  // index.
  sort_by_index(run.removed);

  out.error = std::move(run.error);
  // The worktree the run stands in goes only after the others have gone without an error; after a
  // failure it stays.
  if (run.current && !out.error) {
    CandidateRemoval done = remove_candidate(run.current->entry, run.current->plan, context);
    if (done.error) {
      out.error = std::move(*done.error).context(removal_error_context(run.current->entry));
    } else if (done.outcome) {
      PruneEntry entry = std::move(run.current->entry);
      entry.branch_outcome = done.outcome;
      // A deferred deletion counts as removed in the summary, just like a finished one. Any other
      // outcome leaves the branch reported as kept.
      entry.branch_removed =
          *done.outcome == BranchDeletionOutcome::Deleted || *done.outcome == BranchDeletionOutcome::Deferred;
      run.removed.push_back(std::move(entry));
    }
  }
  // Handed over even after an error, so the caller can tell what was already removed.
  out.removed = std::move(run.removed);
  out.too_young = std::move(run.too_young);
  out.approval_required = std::move(run.approval_required);
  return out;
}

void print_removal_summary(const PruneOutcome& outcome) {
  // handle_prune returns the error itself, so no summary is printed beside it.
  if (outcome.error) return;
  if (!outcome.removed.empty()) {
    output::eprintln(styling::success_message("Pruned " + summarize_removals(outcome.removed)));
  } else if (outcome.too_young.empty() && outcome.approval_required.empty()) {
    output::eprintln(styling::info_message("No merged worktrees to remove"));
  }
}

void print_approval_notes(const PruneOutcome& outcome) {
  if (outcome.error || outcome.approval_required.empty()) return;
  for (const auto& [title, body] : build_hook_notes(outcome.hooks, outcome.approval_required, outcome.elsewhere)) {
    std::string gutter = styling::format::format_with_gutter(body);
    // The newline is dropped because eprintln ends the line itself, and a second one would leave a
    // blank line.
    if (!gutter.empty() && gutter.back() == '\n') gutter.pop_back();
    output::eprintln(styling::hint_message(title) + "\n" + gutter);
  }
}

nlohmann::ordered_json removed_json(const std::vector<PruneEntry>& removed) { return json_array(removed); }

Result<void> handle_prune(bool dry_run, bool yes, const std::string& min_age_text, bool foreground,
                          cli::OutputFormat format) {
  // Parsed first, so a malformed age is refused before the repository is read.
  QV_TRY(MinAge min_age, parse_min_age(min_age_text));
  QV_TRY(git::Repository repo, git::recover::current_or_recovered());
  auto config = config::UserConfig::load();
  if (!config) return std::move(config).error().context("Failed to load config");
  QV_TRY(Gathered g, gather(repo, min_age));
  // `in` points into `g`, so `g` has to stay in this scope, unmoved, until the run is over.
  CheckInputs in = check_inputs(repo, g, min_age);

  if (dry_run) {
    // Held in an optional so that the span can end before the plan is printed; an early return on
    // error ends it too.
    std::optional<trace::emit::SpanGuard> scan(std::in_place, "prune-scan");
    QV_TRY(DryRunPlan plan, check_integration_parallel(in));
    scan.reset();
    return print_plan(std::move(plan.entries), std::move(plan.too_young), min_age_text, format);
  }

  PruneOutcome outcome = remove_prunable(repo, *config, in, yes, foreground, min_age_text);
  if (format == cli::OutputFormat::Json)
    QV_TRY_VOID(output::json::print_json(removed_json(outcome.removed)));
  else
    print_removal_summary(outcome);
  print_approval_notes(outcome);
  // Returned last, after the removals that did happen have been written out as JSON where that was
  // asked for.
  if (outcome.error) return std::move(*outcome.error);
  return ok();
}

}  // namespace qv::commands::step::prune
