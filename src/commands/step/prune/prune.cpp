#include "commands/step/prune/prune.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <shared_mutex>

#include "commands/removal/output.hpp"
#include "commands/step/path_lists.hpp"
#include "commands/step/prune/ages.hpp"
#include "commands/step/prune/candidates.hpp"
#include "commands/step/prune/removal.hpp"
#include "config/records/user.hpp"
#include "git/mod.hpp"
#include "git/recover.hpp"
#include "git/repository/mod.hpp"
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

template <class T>
nlohmann::ordered_json json_array(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(item.serialize());
  return out;
}

void sort_by_index(std::vector<PruneEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
}

// The steps before anything is checked: the repository's facts and the candidates.
struct Gathered {
  git::RefSnapshot snapshot;
  std::string default_branch;
  std::vector<git::WorktreeInfo> worktrees;
  fs::path current_root;
  uint64_t now = 0;
  std::vector<PruneCandidate> candidates;
  RefWriteTimes times;
};

// The trees of the candidates' commits and of the default branch's, from one git process, when
// two or more candidates may compare trees: their checks find them known. A failure leaves
// each check to ask alone.
void learn_trees(const git::Repository& repo, const Gathered& g) {
  auto target = g.snapshot.commit_of(g.default_branch);
  if (!target) return;
  std::vector<std::string> ids;
  for (const auto& c : g.candidates) {
    std::optional<std::string> id;
    if (c.kind == PruneCandidateKind::Worktree)
      id = g.worktrees.at(c.worktree_index.value_or(0)).head;
    else if (c.kind == PruneCandidateKind::BranchOnly)
      id = g.snapshot.commit_of(c.label);
    if (id && *id != *target) ids.push_back(std::move(*id));  // the same commit compares nothing
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() < 2) return;
  ids.push_back(std::move(*target));
  (void)repo.commit_summaries(ids);
}

Result<Gathered> gather(const git::Repository& repo) {
  Gathered g;
  auto snapshot = repo.all_branches();
  if (!snapshot) return std::move(snapshot).error().context("capturing repository refs");
  g.snapshot = std::move(*snapshot);
  auto default_branch = repo.default_branch();
  if (!default_branch) return Error::msg("cannot determine default branch");
  g.default_branch = *default_branch;
  auto listed = repo.list_worktrees();
  if (!listed) return std::move(listed).error().context("listing worktrees");
  g.worktrees = **listed;
  auto root = repo.current_worktree().root_checked();
  if (!root) return std::move(root).error().context("resolving current worktree root");
  g.current_root = path::canonicalize(*root).value_or(*root);
  g.now = utils::now_epoch_secs();

  trace::emit::SpanGuard span("prune-gather");
  auto bare = repo.config_value("core.bare");
  if (!bare) return std::move(bare).error().context("checking whether repo is bare");
  bool is_bare = *bare && git::parse_bool(**bare);
  auto branches = repo.local_branch_names();
  if (!branches) return std::move(branches).error().context("listing branches");
  g.candidates = gather_candidates(g.worktrees, g.default_branch, is_bare, *branches);
  learn_trees(repo, g);
  auto times = read_ref_write_times(repo, g.candidates);
  if (!times) return std::move(times).error().context("reading ref write times");
  g.times = std::move(*times);
  return g;
}

}  // namespace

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

Result<void> print_plan(std::vector<PrunePlanEntry> entries, std::vector<std::string> too_young,
                        const std::string& min_age, cli::OutputFormat format) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.entry.index < b.entry.index; });
  if (format == cli::OutputFormat::Json) return output::json::print_json(json_array(entries));
  for (const auto& p : entries)
    output::println(styling::info_message(fmt::format("{}{} — {} {}", bold_label(p.entry.label), p.entry.suffix,
                                                      p.reason, utils::escape_for_display(p.target))));
  if (!too_young.empty()) {
    std::sort(too_young.begin(), too_young.end());
    std::vector<std::string> shown = bold_names(too_young);
    output::eprintln(styling::info_message(
        fmt::format("Skipped {} (younger than {})", utils::join(shown, ", "), utils::escape_for_display(min_age))));
  }
  if (!entries.empty()) {
    std::vector<PruneEntry> plain;
    for (const auto& p : entries) plain.push_back(p.entry);
    output::println(styling::hint_message(
        fmt::format("{} would be removed (dry run)", summarize_removals(plain))));
  } else if (too_young.empty()) {
    output::eprintln(styling::info_message("No merged worktrees to remove"));
  }
  return ok();
}

Result<void> handle_prune(bool dry_run, bool yes, const std::string& min_age_text, bool foreground,
                          cli::OutputFormat format) {
  QV_TRY(MinAge min_age, parse_min_age(min_age_text));
  QV_TRY(git::Repository repo, git::recover::current_or_recovered());
  auto config = config::UserConfig::load();
  if (!config) return std::move(config).error().context("Failed to load config");
  QV_TRY(Gathered g, gather(repo));

  CheckInputs in;
  in.repo = &repo;
  in.snapshot = &g.snapshot;
  in.candidates = &g.candidates;
  in.default_branch = g.default_branch;
  in.worktrees = &g.worktrees;
  in.current_root = g.current_root;
  in.min_age = min_age;
  in.times = &g.times;
  in.now = g.now;

  if (dry_run) {
    std::optional<trace::emit::SpanGuard> scan(std::in_place, "prune-scan");
    QV_TRY(DryRunPlan plan, check_integration_parallel(in));
    scan.reset();
    return print_plan(std::move(plan.entries), std::move(plan.too_young), min_age_text, format);
  }

  QV_TRY(PruneHooks hooks, settle_prune_hooks(repo, *config, g.candidates, g.worktrees, g.current_root, yes));
  std::shared_mutex output_lock;
  PruneRemovalContext context{&repo, &output_lock, foreground, &hooks};
  std::atomic<bool> stop{false};
  std::optional<trace::emit::SpanGuard> scan(std::in_place, "prune-scan");
  PruneRun run = prune_candidates(in, stop, context, min_age_text);
  scan.reset();
  sort_by_index(run.removed);

  std::optional<Error> error = std::move(run.error);
  if (run.current && !error) {
    CandidateRemoval done = remove_candidate(run.current->entry, run.current->plan, context);
    if (done.error) {
      error = std::move(*done.error).context(removal_error_context(run.current->entry));
    } else if (done.outcome) {
      PruneEntry entry = std::move(run.current->entry);
      entry.branch_outcome = done.outcome;
      entry.branch_removed =
          *done.outcome == BranchDeletionOutcome::Deleted || *done.outcome == BranchDeletionOutcome::Deferred;
      run.removed.push_back(std::move(entry));
    }
  }

  if (format == cli::OutputFormat::Json) {
    QV_TRY_VOID(output::json::print_json(json_array(run.removed)));
  } else if (!error) {
    if (!run.removed.empty()) {
      output::eprintln(styling::success_message("Pruned " + summarize_removals(run.removed)));
    } else if (run.too_young.empty() && run.approval_required.empty()) {
      output::eprintln(styling::info_message("No merged worktrees to remove"));
    }
  }
  if (!run.approval_required.empty() && !error) {
    for (const auto& [title, body] : build_hook_notes(hooks, run.approval_required)) {
      std::string gutter = styling::format::format_with_gutter(body);
      if (!gutter.empty() && gutter.back() == '\n') gutter.pop_back();
      output::eprintln(styling::hint_message(title) + "\n" + gutter);
    }
  }
  if (error) return std::move(*error);
  return ok();
}

}  // namespace qv::commands::step::prune
