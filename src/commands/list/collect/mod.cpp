/*
 * Builds the rows of a worktree and branch listing, fills them from background tasks, and prints
 * them as a table, hands them to an observer or returns them as data. `collect` drives it in a
 * fixed order: warm the repository in parallel, build and sort the rows, fix the layout, show a
 * skeleton, plan and spawn tasks, drain their results, then finish the output. Tasks and sinks
 * address a row by its index in `items`, so its order must stay as it is once planning begins. The
 * prewarm functions drop much of what they fetch, since the repository object is expected to keep
 * it for the later calls.
 */
#include "commands/list/collect/mod.hpp"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

#include <fmt/format.h>
#include <tbb/task_group.h>

#include "commands/list/collect/execution.hpp"
#include "commands/list/collect/messages.hpp"
#include "commands/list/collect/observer.hpp"
#include "commands/list/collect/task_selection.hpp"
#include "commands/list/custom_columns.hpp"
#include "commands/list/layout.hpp"
#include "commands/list/model/statusline_segment.hpp"
#include "commands/list/progressive_table.hpp"
#include "commands/list/render.hpp"
#include "cache/kinds.hpp"
#include "config/state_keys.hpp"
#include "styling/color.hpp"
#include "styling/hyperlink.hpp"
#include "config_expansion/worktree_path.hpp"
#include "llm/runner.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "styling/format.hpp"
#include "styling/line.hpp"
#include "styling/message.hpp"
#include "styling/terminal.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::collect {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using model::kNullCommit;
using styling::bold;
using styling::underline;

// The wait for tasks without a budget: 120 seconds; QUORVEL_TEST_SAFETY_DEADLINE_MS (unsigned
// milliseconds) shortens it for automated runs. The time-out warning names 120 seconds either way.
Clock::duration safety_deadline() {
  // Text that does not parse, or a number above 120000, falls through to the default, so the
  // variable can shorten the wait but not lengthen it.
  if (const char* v = std::getenv("QUORVEL_TEST_SAFETY_DEADLINE_MS"))
    if (auto ms = utils::parse_unsigned(v); ms && *ms <= 120'000) return std::chrono::milliseconds(*ms);
  return std::chrono::seconds(120);
}

// A message on stderr, or to the observer that shows the rows instead.
void report(CollectObserver* observer, std::string line) {
  if (observer)
    observer->on_warning(std::move(line));
  else
    output::eprintln(line);
}
void emit_warning(CollectObserver* observer, const std::string& text) { report(observer, styling::warning_message(text)); }
void emit_hint(CollectObserver* observer, const std::string& text) { report(observer, styling::hint_message(text)); }

// Each result as the observer's row update, and the placeholders' reveal as new lines.
class ObserverSink {
 public:
  // The observer and the layout are kept by reference and must outlive the sink. `has_result_`
  // gets one flag per row, so `rows` must be the number of items that the drain works on.
  ObserverSink(CollectObserver& observer, const layout::ListLayout& layout, size_t rows)
      : observer_(observer), layout_(layout), has_result_(rows, false) {}
  ProgressSink sink() {
    // The callback captures `this`, so the ObserverSink must stay alive and in place for as long
    // as the callback can be called.
    return [this](const DrainEvent& event, const std::vector<ListItem>& items) {
      if (const auto* changed = std::get_if<RowChanged>(&event)) {
        // Flagged before rendering, so that a later reveal can tell rows that already have an
        // answer from rows that have none.
        has_result_[changed->row] = true;
        observer_.on_row_update(changed->row, render::render_item_string(layout_, items[changed->row], placeholder_),
                                items[changed->row]);
      } else if (std::holds_alternative<RevealPlaceholders>(event)) {
        // Also changes the updates that follow: a cell still missing in a row that reports after
        // this point is drawn as "·" instead of a blank.
        placeholder_ = "·";
        observer_.on_lines(render::render_rows(layout_, items, has_result_, placeholder_));
      }
    };
  }

 private:
  CollectObserver& observer_;
  const layout::ListLayout& layout_;
  std::vector<bool> has_result_;
  std::string placeholder_ = " ";
};

// Runs every job at once on the pool of the calling thread and waits for all of them.
template <class... Jobs>
void fork_join(Jobs&&... jobs) {
  // The jobs capture the caller's locals by reference, which holds because `wait` returns only
  // when they have ended. They run at the same time, so two jobs must not write the same variable;
  // the callers here give each result a field of its own.
  tbb::task_group group;
  (group.run(std::forward<Jobs>(jobs)), ...);
  group.wait();
}

// The deadline of a `[list] timeout-ms` budget; none without one or with --full.
std::optional<Clock::time_point> budget_deadline(const config::ListConfig& list, bool full) {
  // A configured 0 means no budget, not an immediate time-out. Otherwise the clock starts at this
  // call, so whatever the caller does before it drains the results is paid from the same budget.
  if (full || !list.timeout_ms || *list.timeout_ms == 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(*list.timeout_ms);
}

bool listed_prunable(const git::WorktreeInfo& w) { return w.prunable.has_value(); }

// Links in the table only where they reach the reader: the link support of the terminal and a
// stdout that keeps escape sequences. Links forced onto a pipe that strips them would leave
// only a link's short visible text (":8080"); the table then shows whole URLs instead.
layout::HyperlinkMode table_hyperlink_mode() {
  if (!styling::hyperlink::supports_hyperlinks() || !styling::color_enabled(STDOUT_FILENO))
    return layout::HyperlinkMode::None;
  return layout::HyperlinkMode::Terminal;
}

// The main worktree's path among the listed ones (as its row identity), else the worktree
// root (no row then matches it).
Result<fs::path> main_worktree_path(const git::Repository& repo,
                                    const std::vector<std::pair<git::WorktreeInfo, git::BranchRef>>& worktrees) {
  // The path returned is the one held by the row's own reference, not the spelling
  // `primary_worktree` gave, so that later comparisons with row identities match.
  QV_TRY(auto primary, repo.primary_worktree());
  if (primary)
    for (const auto& [info, ref] : worktrees)
      if (path::same_path(info.path, *primary)) return ref.id().worktree_path();
  // Reached when there is no primary worktree or when it matches no listed path; the first entry
  // that is not prunable then stands in.
  for (const auto& [info, ref] : worktrees)
    if (!listed_prunable(info)) return ref.id().worktree_path();
  QV_TRY(auto root, repo.worktree_root());
  return root;
}

}  // namespace

// A project config that fails to load and one that does not exist both give none, so the URL
// column goes without a template and the listing carries on.
std::optional<std::string> project_list_url(const git::Repository& repo) {
  auto project = repo.project_config();
  if (!project || !*project) return std::nullopt;
  return (*project)->list.url;
}

// Only the default branch and the URL template are returned; the other jobs run for what they
// leave in `repo`. Their errors are dropped here and come up again where `collect` makes the same
// call and checks it. `remotes` reflects the command's option alone, because the settings that may
// also turn remote branches on are being resolved in this same batch.
SkeletonFacts prewarm_skeleton_facts(const git::Repository& repo, bool remotes) {
  SkeletonFacts facts;
  fork_join([&] { (void)repo.list_worktrees(); },
            [&] { facts.default_branch = repo.default_branch(); },
            [&] { (void)repo.config_value("core.bare"); },
            [&] { facts.url_template = project_list_url(repo); },
            [&] { (void)repo.resolved_project_settings(); },
            [&] { (void)repo.list_local_branches(); },
            [&] {
              if (remotes) (void)repo.list_remote_branches();
            });
  return facts;
}

// Nothing here can fail the listing: a fact that cannot be read stays empty. `default_branch` must
// be the name `collect` has already checked, not the raw one from the skeleton facts.
TaskFacts prewarm_task_facts(const git::Repository& repo, const std::optional<std::string>& default_branch,
                             bool all_branches, const std::unordered_set<std::string>& worktree_branches,
                             const std::vector<git::WorktreeInfo>& worktrees) {
  TaskFacts facts;
  fork_join(
      [&] {
        if (auto v = repo.config_value("quorvel.history")) facts.previous_branch = *v;
      },
      [&] {
        if (auto snap = repo.ahead_behind_all(default_branch)) facts.branch_snapshot = std::move(*snap);
      },
      [&] {
        // Without both branch lists the prefetch is skipped. With them it covers every local
        // branch when branch rows are shown, else only the branches checked out in a worktree.
        auto local = repo.list_local_branches();
        auto remote = repo.list_remote_branches();
        if (!local || !remote) return;
        std::vector<git::LocalBranch> wanted;
        for (const auto& b : *local)
          if (all_branches || worktree_branches.contains(b.name)) wanted.push_back(b);
        repo.prefetch_upstream_ahead_behind(wanted, *remote);
      },
      [&] {
        // A prunable entry is left out, as its directory may no longer be there to ask about.
        std::vector<git::WorktreeInfo> live;
        for (const auto& w : worktrees)
          if (!listed_prunable(w)) live.push_back(w);
        repo.prefill_worktree_facts(live);
      });
  return facts;
}

// Puts the current worktree first, the main one second and the rest after them by newest commit.
// With the current at time 10, the main at 50 and two others at 30 and 40, the order is 10, 50,
// 40, 30. The sort is stable, so equal times keep the order of the listing.
void sort_worktrees(std::vector<std::pair<git::WorktreeInfo, git::BranchRef>>& worktrees,
                    const std::optional<fs::path>& current, const std::optional<fs::path>& main,
                    const std::unordered_map<std::string, git::CommitSummary>& details) {
  auto key = [&](const std::pair<git::WorktreeInfo, git::BranchRef>& w) {
    const fs::path& id = w.second.id().worktree_path();
    // The current worktree is tested first, so when it is also the main one it gets class 0 and
    // class 1 stays empty.
    uint32_t cls = current && path::same_path(*current, id) ? 0 : main && path::same_path(*main, id) ? 1 : 2;
    auto it = details.find(w.second.commit_sha());
    // A commit without details counts as time 0, which places it behind dated commits of its
    // class.
    int64_t time = it == details.end() ? 0 : it->second.time;
    return std::pair{cls, time};
  };
  std::stable_sort(worktrees.begin(), worktrees.end(), [&](const auto& a, const auto& b) {
    auto [ca, ta] = key(a);
    auto [cb, tb] = key(b);
    return ca != cb ? ca < cb : ta > tb;
  });
}

FooterCounts footer_counts(const std::vector<ListItem>& items) {
  FooterCounts c;
  for (const auto& i : items) {
    if (const auto* w = i.worktree()) {
      ++c.worktrees;
      if (w->working_tree && w->working_tree->any()) ++c.with_changes;
    } else if (i.is_remote()) {
      ++c.remote_branches;
    } else {
      ++c.branches;
    }
    // Stands outside the chain above because it applies to every kind of row: a worktree with
    // changes and unpushed commits adds to `worktrees`, `with_changes` and `ahead`.
    if (i.ahead_behind && i.ahead_behind->first > 0) ++c.ahead;
  }
  return c;
}

// The worktree count is always named, even at 0, while branch counts appear only when requested
// and above 0. One worktree, three branches and one remote branch give "1 worktree, 3 branches, 1
// remote branch".
std::string count_summary(const FooterCounts& c, bool branch_rows_requested) {
  std::string out = fmt::format("{} worktree{}", c.worktrees, c.worktrees == 1 ? "" : "s");
  if (branch_rows_requested) {
    if (c.branches > 0) out += fmt::format(", {} branch{}", c.branches, c.branches == 1 ? "" : "es");
    if (c.remote_branches > 0)
      out += fmt::format(", {} remote branch{}", c.remote_branches, c.remote_branches == 1 ? "" : "es");
  }
  return out;
}

// Reads the counts from the rows as they stand, so the figures for changes and commits ahead are
// complete only after the results are drained. A null `width` means the terminal's own; if that is
// unknown too, the text stays on one line.
std::string footer(const std::vector<ListItem>& items, size_t timed_out, const std::vector<std::string>& hidden,
                   bool branch_rows_requested, std::optional<size_t> width) {
  auto counts = footer_counts(items);
  std::string parts = count_summary(counts, branch_rows_requested);
  if (counts.with_changes > 0) parts += fmt::format(", {} with changes", counts.with_changes);
  if (counts.ahead > 0) parts += fmt::format(", {} ahead", counts.ahead);
  if (!hidden.empty()) {
    std::string names;
    for (const auto& h : hidden) names += (names.empty() ? "" : ", ") + h;
    parts += ", hidden: " + names;
  }
  std::string text = timed_out > 0 ? fmt::format("Showing {}; {} task{} timed out", parts, timed_out,
                                                 timed_out == 1 ? "" : "s")
                                   : fmt::format("Showing {}", parts);
  std::optional<size_t> w = width ? width : styling::terminal_width();
  if (w) {
    // Continuation lines are indented by two spaces, so the text wraps two columns early: at 78
    // for a width of 80. Widths below 2 become 0, since the unsigned subtraction would otherwise
    // wrap to a huge number.
    auto lines = styling::format::wrap_styled_line(text, *w >= 2 ? *w - 2 : 0);
    std::string joined;
    for (const auto& l : lines) joined += (joined.empty() ? "" : "\n  ") + l;
    text = joined;
  }
  return dim_info(text);
}

// Takes the raw environment value: null or text that is not an unsigned number gives 200 ms, and
// "0" asks for the reveal at once.
std::chrono::milliseconds placeholder_reveal_delay(const char* value) {
  constexpr std::chrono::milliseconds kDefault{200};
  if (!value) return kDefault;
  auto n = utils::parse_unsigned(value);
  if (!n || *n > uint64_t(INT64_MAX)) return kDefault;
  return std::chrono::milliseconds(static_cast<int64_t>(*n));
}

// An empty optional means the run stopped early and there is nothing more to show, which differs
// from an output without rows. Errors are returned for what the table cannot be built without,
// such as the worktree listing; a failed task only leads to a warning, and its row is still shown.
Result<std::optional<CollectOutput>> collect(const git::Repository& base_repo, const CollectOptions& options,
                                             RenderMode mode) {
  // Everything below uses this derived repository instead of `base_repo`, so what the prewarming
  // leaves in it is there for the planning and the tasks.
  QV_TRY(git::Repository repo, base_repo.create_scratch_object_dir());
  CollectObserver* observer = options.observer.get();
  // One handle is shared by the worker that runs the tasks and by the give-up after a time-out,
  // which is how the latter reaches tasks still running.
  auto work = collection_work(repo);
  trace::emit::instant_event("List collect started");

  SkeletonFacts skeleton = prewarm_skeleton_facts(repo, options.remotes);

  auto listed = repo.list_worktrees();
  if (!listed) return std::move(listed).error().context("Failed to list worktrees");
  const std::vector<git::WorktreeInfo>& worktree_list = **listed;

  const auto& settings = repo.resolved_project_settings();
  const config::ListConfig& list_cfg = settings.list;
  // An option or the config can each turn a feature on; neither can turn off what the other asked
  // for.
  bool branches = options.branches || list_cfg.branches.value_or(false);
  bool remotes = options.remotes || list_cfg.remotes.value_or(false);
  bool full = options.full || list_cfg.full.value_or(false);
  // Set this early so that building the rows and drawing the skeleton count against the budget as
  // well.
  auto budget = budget_deadline(list_cfg, full);

  std::unordered_set<std::string> worktree_branches;
  for (const auto& w : worktree_list)
    if (w.branch) worktree_branches.insert(*w.branch);

  // Default branch: one that is not checked out must exist locally to compare against.
  std::optional<std::string> default_branch = skeleton.default_branch;
  std::optional<std::vector<git::LocalBranch>> local_branches;
  // Fetches the local branches at most once, whichever step needs them first. `local_branches` may
  // be dereferenced only after a successful call, so each use below is preceded by one.
  auto load_local = [&]() -> Result<void> {
    if (!local_branches) {
      QV_TRY(auto l, repo.list_local_branches());
      local_branches = std::move(l);
    }
    return ok();
  };
  if (default_branch && !worktree_branches.contains(*default_branch)) {
    QV_TRY_VOID(load_local());
    bool exists = std::any_of(local_branches->begin(), local_branches->end(),
                              [&](const git::LocalBranch& b) { return b.name == *default_branch; });
    if (!exists) {
      // With no local branch at all, as in a repository before its first commit, the default
      // branch is dropped without a warning.
      if (!local_branches->empty()) {
        emit_warning(observer, fmt::format("Configured default branch {} does not exist locally",
                                 bold(utils::escape_for_display(*default_branch))));
        emit_hint(observer, fmt::format("To reset, run {}", underline("qv config state default-branch clear")));
      }
      // From here on there is no default branch, so no integration targets are looked up and the
      // tasks get none to compare with.
      default_branch.reset();
    }
  }
  if (branches) QV_TRY_VOID(load_local());

  std::vector<std::pair<std::string, std::string>> local_candidates;
  if (branches) local_candidates = branch_candidates(*local_branches, &worktree_branches);
  std::vector<git::RemoteBranch> remote_candidates;
  if (remotes) {
    QV_TRY(auto remote, repo.list_remote_branches());
    QV_TRY_VOID(load_local());
    // A remote branch that some local branch tracks gets no row: with a local `main` whose
    // upstream is `origin/main`, `origin/main` is left out. This holds even when local branches
    // are not shown, which is why they are loaded here regardless.
    std::unordered_set<std::string> upstreams;
    for (const auto& b : *local_branches)
      if (b.upstream) upstreams.insert(*b.upstream);
    for (auto& r : remote)
      if (!upstreams.contains(r.short_name)) remote_candidates.push_back(std::move(r));
  }

  std::vector<std::pair<git::WorktreeInfo, git::BranchRef>> worktrees;
  for (const auto& w : worktree_list) worktrees.emplace_back(w, git::BranchRef::from_worktree(w));

  std::optional<fs::path> current;
  // If the root cannot be determined, `current` stays empty and no row is sorted as the current
  // one.
  if (auto root = repo.current_worktree().root_checked()) current = path::canonicalize_lenient(*root);
  QV_TRY(fs::path main_path, main_worktree_path(repo, worktrees));

  // One `git log --no-walk` for every head shown.
  std::vector<std::string> heads;
  std::unordered_set<std::string> seen;
  // Rows often share a commit, so each id is asked for once: three rows on one commit add a single
  // head. Empty ids and the null commit, which stands for no commit, are left out of the `git log`
  // call.
  auto add_head = [&](const std::string& id) {
    if (!id.empty() && id != kNullCommit && seen.insert(id).second) heads.push_back(id);
  };
  for (const auto& w : worktree_list) add_head(w.head);
  for (const auto& [name, head] : local_candidates) add_head(head);
  for (const auto& r : remote_candidates) add_head(r.commit_sha);
  std::unordered_map<std::string, git::CommitSummary> details;
  if (!heads.empty()) {
    // A failure costs only the details: commit times count as 0, so rows keep their listed order
    // within each group, and short ids and subjects stay unset.
    auto summaries = repo.commit_summaries(heads);
    if (summaries)
      details = std::move(*summaries);
    else
      emit_warning(observer, "Failed to batch-fetch commit details: " + summaries.error().full_message());
  }
  auto committed_at = [&](const std::string& id) -> int64_t {
    auto it = details.find(id);
    return it == details.end() ? 0 : it->second.time;
  };

  // All three sorts must come before `items` is built, because a row's position there becomes its
  // index.
  sort_worktrees(worktrees, current, main_path, details);
  std::stable_sort(local_candidates.begin(), local_candidates.end(),
                   [&](const auto& a, const auto& b) { return committed_at(a.second) > committed_at(b.second); });
  std::stable_sort(remote_candidates.begin(), remote_candidates.end(),
                   [&](const auto& a, const auto& b) { return committed_at(a.commit_sha) > committed_at(b.commit_sha); });

  std::unordered_set<std::string> duplicates;
  for (const auto& name : git::repository::worktrees::duplicate_branches(worktree_list)) duplicates.insert(name);
  std::string path_template = config::expansion::worktree_path_template_of(repo);

  // Worktrees come first, then local branches, then remote ones, each group in its sorted order.
  std::vector<ListItem> items;
  items.reserve(worktrees.size() + local_candidates.size() + remote_candidates.size());
  for (auto& [info, ref] : worktrees) {
    bool mismatch = model::branch_worktree_mismatch(repo, path_template, info);
    items.push_back(model::worktree_item(info, ref, main_path, current, mismatch, duplicates));
  }
  for (auto& [name, head] : local_candidates) items.push_back(ListItem::local_branch(name, head));
  for (auto& r : remote_candidates) items.push_back(ListItem::from_remote_branch(r.remote, r.branch, r.commit_sha));
  for (auto& item : items)
    if (auto it = details.find(item.head()); it != details.end()) item.short_commit = it->second.short_sha;

  std::optional<std::string> llm_command;
  if (llm::is_configured(settings.commit_generation.command)) llm_command = settings.commit_generation.command;

  // Cells are rendered before the layout is computed, because the layout is worked out from the
  // items and the custom columns together. The two branch state reads are made only when a custom
  // column exists.
  QV_TRY(auto custom, custom_columns::load_columns(list_cfg.custom_columns, repo));
  if (!custom.empty()) {
    QV_TRY(auto vars, repo.collect_branch_state(config::parse_vars_key));
    QV_TRY(auto git_branch, repo.collect_branch_state(config::parse_branch_key));
    custom_columns::render_cells(custom, items, vars, git_branch, repo);
  }
  std::vector<std::string> custom_headers;
  for (const auto& c : custom) custom_headers.push_back(c.name);
  QV_TRY(auto column_selection, layout::resolve_column_selection(list_cfg.columns, custom_headers));

  // These views point into the config's own strings, so `list_cfg` must stay alive while
  // `selection` is used.
  std::vector<std::string_view> selection(list_cfg.columns.begin(), list_cfg.columns.end());
  SelectionFlags flags{full, list_cfg.summary.value_or(false), llm_command.has_value(),
                       skeleton.url_template.has_value()};
  TaskSet task_set = select_tasks(selection, observer != nullptr, mode == RenderMode::None, flags);

  CollectOutput output;
  // Recorded so that a reader of the output can tell data that was not asked for from a task that
  // gave no answer.
  output.ci_collected = task_set.contains(TaskKind::CiStatus);
  output.summary_collected = task_set.contains(TaskKind::SummaryGenerate);
  output.custom_headers = custom_headers;
  bool branch_rows_requested = branches || remotes;

  // An observer skips this exit: it still gets a skeleton without rows and the closing call. Data
  // mode returns the empty output without a message.
  if (items.empty() && !observer) {
    if (mode == RenderMode::None) return std::optional<CollectOutput>(std::move(output));
    QV_TRY_VOID(load_local());
    output::eprintln(styling::info_message("No worktrees"));
    if (!local_branches->empty())
      emit_hint(observer, fmt::format("To see the branches, run {}; to check one out, run {}", underline("qv list --branches"),
                            underline("qv switch <branch>")));
    else
      emit_hint(observer, fmt::format("To create a worktree, run {}", underline("qv switch --create <branch>")));
    return std::optional<CollectOutput>(std::move(output));
  }

  std::optional<uint64_t> max_pr_number;
  if (task_set.contains(TaskKind::CiStatus)) max_pr_number = cache::read_max_pr_number(repo.git_common_dir());
  std::optional<std::vector<layout::ColumnKind>> selected_columns;
  if (!column_selection.empty()) selected_columns = std::move(column_selection);
  const auto terminal_width = observer ? options.row_width : styling::terminal_width();
  // Computed once, before a task has answered, and then used for the skeleton, the row updates and
  // the final table, so columns keep their place while results arrive. An unknown width counts as
  // unlimited.
  const layout::ListLayout table_layout = layout::compute_layout({
      .items = items,
      .tasks = task_set,
      .width = terminal_width.value_or(layout::kUnlimitedWidth),
      .hyperlink_mode = observer ? layout::HyperlinkMode::Picker : table_hyperlink_mode(),
      .path_base = main_path,
      .custom = custom,
      .selection = std::move(selected_columns),
      .max_pr_number = max_pr_number,
      .url_template = skeleton.url_template,
      .has_primary_remote = static_cast<bool>(repo.primary_remote()),
  });

  // Only the kinds of rows enter this text, so it is already right before the first task has run.
  std::string summary = count_summary(footer_counts(items), branch_rows_requested);
  std::optional<progressive_table::ProgressiveTable> live;
  std::optional<Clock::time_point> reveal_at;
  if (mode == RenderMode::Progressive) {
    // Blanks until the reveal instant, so that answers arriving quickly never show "·".
    live.emplace(render::render_header_string(table_layout), render::render_skeleton_rows(table_layout, items, " "),
                 "", terminal_width.value_or(layout::kUnlimitedWidth), progressive_table::stdout_terminal_height());
    // Applies when the table is taller than the terminal: with room for 20 of 35 worktrees the
    // text becomes "35 worktrees — first 20 of 35 shown".
    if (live->visible_rows() < items.size())
      summary = fmt::format("{} — first {} of {} shown", summary, live->visible_rows(), items.size());
    // No counter yet, since the number of expected results is known only after planning.
    live->update_footer(progress_line(summary, std::nullopt));
    QV_TRY_VOID(live->draw());
    trace::emit::instant_event("Skeleton rendered");
    // Counted from the drawn skeleton, so slow work before it does not use up the delay.
    reveal_at = Clock::now() + placeholder_reveal_delay(std::getenv("QUORVEL_PLACEHOLDER_REVEAL_MS"));
  }

  if (observer) {
    observer->on_skeleton(items, render::render_skeleton_rows(table_layout, items, " "),
                          render::render_header_line(table_layout), column_positions(table_layout), 0);
    observer->on_layout(table_layout);
    trace::emit::instant_event("Skeleton rendered");
  }

  // Only the presence of these variables matters, not their value. Both exits come after the
  // skeleton and before any task is planned.
  if (std::getenv("QUORVEL_SKELETON_ONLY")) return std::optional<CollectOutput>();
  if (std::getenv("QUORVEL_FIRST_OUTPUT") && mode == RenderMode::Progressive) return std::optional<CollectOutput>();

  // Runs after the skeleton so that these slower reads do not hold up the first paint.
  TaskFacts task_facts = prewarm_task_facts(repo, default_branch, branches, worktree_branches, worktree_list);
  std::shared_ptr<const git::RefSnapshot> snapshot;
  std::optional<git::IntegrationTargets> targets;
  // Targets need both the snapshot and a default branch; without either, the context has no
  // integration target and `has_target` below is false.
  if (task_facts.branch_snapshot) {
    snapshot = std::make_shared<const git::RefSnapshot>(*task_facts.branch_snapshot);
    if (default_branch) targets = repo.integration_targets(*snapshot);
  }

  // The previous worktree: by the recorded path, else by the recorded branch.
  auto previous = repo.previous_branch();
  for (auto& item : items) {
    auto* w = item.worktree();
    if (!w) continue;
    // A recorded path decides for every row: if it matches none, the recorded branch is not tried
    // and no row is marked as previous.
    if (previous && *previous)
      w->is_previous = path::same_path((*previous)->first, item.worktree_path());
    else if (task_facts.previous_branch && item.branch_name())
      w->is_previous = *item.branch_name() == *task_facts.previous_branch;
  }

  for (auto& item : items) {
    if (item.is_prunable()) continue;
    if (auto it = details.find(item.head()); it != details.end())
      item.commit_details = model::CommitDetails{it->second.subject, it->second.time};
  }

  // Filled completely before `shared_context` is handed out, because tasks on other threads read
  // it without a lock; it must not change after that.
  auto context = std::make_shared<TaskContext>();
  context->url_template = skeleton.url_template;
  context->llm_command = llm_command;
  context->default_branch = default_branch;
  if (targets) {
    context->integration_target = targets->primary;
    context->second_target = targets->alternative;
    // Ids are taken from the snapshot that named the targets, so a branch moving in the meantime
    // cannot make name and commit disagree.
    context->integration_target_id = snapshot->commit_of(targets->primary);
    if (targets->alternative) context->second_target_id = snapshot->commit_of(*targets->alternative);
  }
  context->task_set = task_set;
  context->branch_snapshot = snapshot;
  std::shared_ptr<const TaskContext> shared_context = context;

  ResultChannel channel;
  // Planning fills this for every row before the worker starts, so the progress counter can open
  // with the full total.
  ExpectedResults expected;
  std::vector<CollectTask> tasks;
  {
    ResultSender planner = channel.sender();
    for (size_t row = 0; row < items.size(); ++row)
      if (items[row].is_worktree()) {
        auto planned = plan_worktree_tasks(repo, row, shared_context, expected, planner, items[row]);
        std::move(planned.begin(), planned.end(), std::back_inserter(tasks));
      }
    for (size_t row = 0; row < items.size(); ++row)
      if (items[row].is_branch_row()) {
        auto planned = plan_branch_tasks(repo, row, shared_context, expected, items[row]);
        std::move(planned.begin(), planned.end(), std::back_inserter(tasks));
      }
    // Quick tasks go first so that many cells fill early. The partition is stable: worktree-slow,
    // worktree-quick, branch-quick, branch-slow becomes worktree-quick, branch-quick,
    // worktree-slow, branch-slow.
    std::stable_partition(tasks.begin(), tasks.end(), [](const CollectTask& t) { return !model::is_slow_task(t.kind); });
    // The planner's own sender goes first, so the channel closes when the last task ends.
    spawn_task_worker(std::move(tasks), channel.sender(), work);
  }

  std::optional<ProgressiveSink> progress;
  std::optional<ObserverSink> observed;
  if (observer) observed.emplace(*observer, table_layout, items.size());
  if (live) {
    // The commit column's paint: subjects and ages arrived after the skeleton.
    progress.emplace(*live, table_layout, summary, expected, items.size());
    live->update_footer(progress_line(summary, std::pair<size_t, size_t>{0, expected.expected_total()}));
    const auto lines = render::render_rows(table_layout, items, progress->has_result(), progress->placeholder());
    for (size_t i = 0; i < lines.size(); ++i) live->update_row(i, lines[i]);
    // A failed repaint loses only an intermediate picture, so it is logged and the run goes on;
    // the final print reports its own failure.
    if (auto r = live->repaint_dirty_rows(); !r)
      logging::log(logging::Level::Debug, "quorvel::commands::list::collect",
                   "Progressive table commit-column paint flush failed: {}", r.error().full_message());
  }

  bool has_target = context->integration_target.has_value();
  // The two limits start at different moments: the safety wait counts from here, the budget from
  // its earlier start. A budget of 500 ms of which 120 ms are spent leaves 380 ms for the drain.
  auto drain_deadline = budget.value_or(Clock::now() + safety_deadline());
  std::vector<TaskError> errors;
  // Applies results to `items` and collects failures in `errors` on this thread. The live table's
  // sink is preferred over the observer's; with neither, an empty sink is passed.
  auto outcome = drain(channel, expected, items, errors, drain_deadline, reveal_at,
                       progress ? progress->sink() : observed ? observed->sink() : ProgressSink{}, has_target);
  trace::emit::instant_event("All results drained");
  // Tasks still running are abandoned: their children and temporary data go now, and the
  // process does not wait for them at exit.
  if (outcome.timed_out) give_up_tasks(*work);
  // Written below the table once it is complete: the live table's cursor arithmetic owns
  // the lines above its home until then.
  auto warning = timeout_warning(outcome, budget.has_value(), styling::terminal_width());

  // Covers rows whose results came only in part, so their symbols reflect what did arrive.
  for (auto& item : items) item.refresh_status_symbols(has_target);

  size_t timed_out = 0;
  std::vector<TaskError> failures;
  // Time-outs are only counted, for the footer; other failures are spelled out in a warning.
  // `errors` holds moved-from entries afterwards.
  for (auto& e : errors) {
    if (e.timed_out)
      ++timed_out;
    else
      failures.push_back(std::move(e));
  }

  if (mode != RenderMode::None) {
    std::vector<std::string> rows;
    rows.reserve(items.size());
    for (const auto& item : items) rows.push_back(render::render_item_string(table_layout, item, "·"));
    // When this asks to stop, the warnings and the status line texts below are skipped and the
    // caller gets an empty optional.
    QV_TRY(bool stop, print_final_table(render::render_header_string(table_layout), rows,
                                        footer(items, timed_out, table_layout.hidden, branch_rows_requested, std::nullopt),
                                        live ? &*live : nullptr));
    if (stop) return std::optional<CollectOutput>();
  }
  if (observer) {
    // A row last updated before the reveal may still show blanks for missing cells; this complete
    // set marks them "·".
    std::vector<std::string> rows;
    rows.reserve(items.size());
    for (const auto& item : items) rows.push_back(render::render_item_string(table_layout, item, "·"));
    observer->on_lines(std::move(rows));
  }
  if (warning) {
    emit_warning(observer, *warning);
    emit_hint(observer, timeout_hint());
  }

  // Needs the rows as well as the failures, so it must run before `items` is moved into the
  // output.
  auto text = failures_text(failures, items);
  if (progress && progress->overflow())
    text = (text ? *text + "\n" : std::string()) + "Progress counter overflow (completed > expected)";
  if (text) {
    emit_warning(observer, *text);
    emit_hint(observer, failure_hint());
  }

  // Comes after the symbols are refreshed, so that the text is built from the final state of each
  // row.
  for (auto& item : items) model::fill_statusline(item);
  // A task still running after the give-up may have started a child since.
  if (outcome.timed_out) shell_exec::AbandonableWork::end_own_child_groups();
  trace::emit::instant_event("List collect complete");
  // The observer's last call: warnings and hints have to be sent before it.
  if (observer) observer->on_complete();
  output.items = std::move(items);
  return std::optional<CollectOutput>(std::move(output));
}

}  // namespace qv::commands::list::collect
