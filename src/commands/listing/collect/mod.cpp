#include "commands/listing/collect/collect.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include <unistd.h>

#include <fmt/format.h>

#include "commands/listing/collect/execution.hpp"
#include "commands/listing/collect/integration_facts.hpp"
#include "commands/listing/collect/messages.hpp"
#include "commands/listing/collect/observer.hpp"
#include "commands/listing/collect/rows.hpp"
#include "commands/listing/collect/task_selection.hpp"
#include "commands/listing/custom_columns.hpp"
#include "commands/listing/layout.hpp"
#include "commands/listing/model/statusline_segment.hpp"
#include "commands/listing/progressive_table.hpp"
#include "commands/listing/render.hpp"
#include "cache/git_results.hpp"
#include "cache/kinds.hpp"
#include "config/state_keys.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/tool_state.hpp"
#include "git/repository/worktrees.hpp"
#include "styling/color.hpp"
#include "config_expansion/worktree_path.hpp"
#include "llm/runner.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "shell_exec/control.hpp"
#include "sync/beside.hpp"
#include "styling/format.hpp"
#include "styling/line.hpp"
#include "styling/message.hpp"
#include "styling/terminal.hpp"
#include "trace/emit.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::collect {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using model::kNullCommit;
using styling::bold;
using styling::underline;

// A message on stderr, or to the observer that shows the rows instead.
void report(CollectObserver* observer, std::string line) {
  if (observer)
    observer->on_warning(std::move(line));
  else
    output::eprintln(line);
}
void emit_warning(CollectObserver* observer, const std::string& text) { report(observer, styling::warning_message(text)); }
void emit_hint(CollectObserver* observer, const std::string& text) { report(observer, styling::hint_message(text)); }

// The rows the results changed, each drawn once when the results that came together are
// applied, as the observer's row updates; the placeholders' reveal as new lines.
class ObserverSink {
 public:
  ObserverSink(CollectObserver& observer, const layout::ListLayout& layout, size_t rows)
      : observer_(observer), layout_(layout), has_result_(rows, false), changed_(rows, false) {}
  ProgressSink sink() {
    return [this](const DrainEvent& event, const std::vector<ListItem>& items) {
      if (const auto* changed = std::get_if<RowChanged>(&event)) {
        has_result_[changed->row] = true;
        if (!changed_[changed->row]) {
          changed_[changed->row] = true;
          pending_.push_back(changed->row);
        }
      } else if (std::holds_alternative<ResultsSettled>(event)) {
        flush(items);
      } else if (std::holds_alternative<RevealPlaceholders>(event)) {
        flush(items);
        placeholder_ = "·";
        observer_.on_lines(render::render_rows(layout_, items, has_result_, placeholder_));
      }
    };
  }

 private:
  void flush(const std::vector<ListItem>& items) {
    for (size_t row : pending_) {
      changed_[row] = false;
      observer_.on_row_update(row, render::render_item_string(layout_, items[row], placeholder_), items[row]);
    }
    pending_.clear();
  }

  CollectObserver& observer_;
  const layout::ListLayout& layout_;
  std::vector<bool> has_result_;
  std::vector<bool> changed_;   // in `pending_`
  std::vector<size_t> pending_;  // in the order of their first result since the last flush
  std::string placeholder_ = " ";
};

// The `[list] timeout-ms` budget; none without one or with --full. A budget longer than the
// clock counts from now (about 146 years) waits as long as it can.
std::optional<std::chrono::milliseconds> task_budget(const config::ListConfig& list, bool full) {
  if (full || !list.timeout_ms || *list.timeout_ms == 0) return std::nullopt;
  constexpr auto kLongest = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count() / 2);
  return std::chrono::milliseconds(std::min(*list.timeout_ms, kLongest));
}

bool listed_prunable(const git::WorktreeInfo& w) { return w.prunable.has_value(); }

// The main worktree's path among the listed ones (as its row identity), else the worktree
// root (no row then matches it).
Result<fs::path> main_worktree_path(const git::Repository& repo,
                                    const std::vector<std::pair<git::WorktreeInfo, git::BranchRef>>& worktrees) {
  QV_TRY(auto primary, git::primary_worktree(repo));
  if (primary)
    for (const auto& [info, ref] : worktrees)
      if (path::same_path(info.path, *primary)) return ref.id().worktree_path();
  for (const auto& [info, ref] : worktrees)
    if (!listed_prunable(info)) return ref.id().worktree_path();
  QV_TRY(auto root, repo.worktree_root());
  return root;
}


// The worktrees in the order of their rows, with each one's sort key worked out once.
using Worktrees = std::vector<std::pair<git::WorktreeInfo, git::BranchRef>>;

// Statuses running at once before the live table's skeleton is drawn: the skeleton's own git
// run and row building need the processor first; the statuses take all of it once it is shown.
constexpr size_t kStatusesBeforeSkeleton = 4;

// One run of the collection, phase by phase, in the order `run` calls them.
class Collection {
 public:
  Collection(git::Repository repo, const CollectOptions& options, RenderMode mode)
      : repo_(std::move(repo)), options_(options), observer_(options.observer.get()), mode_(mode) {}
  // Statuses held back for a skeleton that never came run now.
  ~Collection() {
    statuses_->follow_up_with({});
    statuses_->open();
    statuses_->compare_with(std::nullopt);
    statuses_->changed_paths_known(nullptr);
  }
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  Result<std::optional<CollectOutput>> run() {
    trace::emit::instant_event("List collect started");
    read_settings();
    // The calls the rows are made of (the worktree list, the branch listings, the main
    // worktree, the commit lookup) run to their end: the budget bounds only what the rows can
    // do without.
    // Without rows of a kind of branch no such branch's age is shown or sorted by: git need not
    // read their commits.
    if (!observer_) {
      if (!branches_) git::skip_local_branch_dates(repo_);
      if (!remotes_) git::skip_remote_branch_dates(repo_);
    }
    listings_.emplace(repo_);
    // The statuses and the integration facts, which a run that stops at the skeleton would not
    // read. Each worktree's status starts as the listing brings its record.
    const bool collect = !stops_after_skeleton();
    skeleton_ = prewarm_skeleton_facts(repo_, collect ? status_starter() : RecordSink{}, budget_);
    if (collect) follow_up_statuses();
    QV_TRY_VOID(read_worktrees());
    QV_TRY_VOID(check_default_branch());
    QV_TRY_VOID(gather_branch_candidates());
    if (collect) start_integration();
    QV_TRY_VOID(identify_worktrees());
    fetch_commit_details();
    sort_rows();
    build_rows();
    QV_TRY_VOID(choose_columns_and_tasks());
    if (items_.empty() && !observer_) {
      QV_TRY_VOID(report_no_rows());
      return std::optional<CollectOutput>(std::move(output_));
    }
    compute_table_layout();
    QV_TRY_VOID(show_skeleton());
    if (stops_after_skeleton()) return std::optional<CollectOutput>();
    load_task_facts();
    fill_commit_details();
    start_tasks();
    paint_commit_column();
    drain_results();
    release_scratch();
    QV_TRY(bool stop, show_final_rows());
    if (stop) return std::optional<CollectOutput>();
    report_problems();
    return finish();
  }

 private:
  // The options as the configuration completes them, and the budget from now on.
  void read_settings() {
    settings_ = &git::resolved_project_settings(repo_);
    const config::ListConfig& list_cfg = settings_->list;
    branches_ = options_.branches || list_cfg.branches.value_or(false);
    remotes_ = options_.remotes || list_cfg.remotes.value_or(false);
    full_ = options_.full || list_cfg.full.value_or(false);
    if (auto budget = task_budget(list_cfg, full_)) budget_ = Clock::now() + *budget;
  }

  // The worktree list and the branches checked out in it.
  Result<void> read_worktrees() {
    auto listed = git::list_worktrees(repo_);
    if (!listed) return std::move(listed).error().context("Failed to list worktrees");
    worktree_list_ = *listed;
    worktree_refs_ = git::BranchRef::from_worktrees(*worktree_list_);
    for (const auto& w : *worktree_list_)
      if (w.branch) worktree_branches_.insert(*w.branch);
    return ok();
  }

  Result<void> load_local() {
    if (!local_branches_) {
      QV_TRY(auto l, git::list_local_branch_tips(repo_));
      local_branches_ = std::move(l);
    }
    return ok();
  }

  // A default branch that is not checked out must exist locally to compare against.
  Result<void> check_default_branch() {
    default_branch_ = skeleton_.default_branch;
    if (default_branch_ && !worktree_branches_.contains(*default_branch_)) {
      QV_TRY_VOID(load_local());
      bool exists = std::any_of(local_branches_->begin(), local_branches_->end(),
                                [&](const git::LocalBranch& b) { return b.name == *default_branch_; });
      if (!exists) {
        if (!local_branches_->empty()) {
          emit_warning(observer_, fmt::format("Configured default branch {} does not exist locally",
                                              bold(utils::escape_for_display(*default_branch_))));
          emit_hint(observer_, fmt::format("To reset, run {}", underline("qv config state default-branch clear")));
        }
        default_branch_.reset();
      }
    }
    if (branches_) QV_TRY_VOID(load_local());
    return ok();
  }

  // The branches without a worktree, and the remote branches no local branch tracks.
  Result<void> gather_branch_candidates() {
    if (branches_) local_candidates_ = branch_candidates(*local_branches_, &worktree_branches_);
    if (!remotes_) return ok();
    QV_TRY(auto remote, git::list_remote_branches(repo_));
    QV_TRY_VOID(load_local());
    std::unordered_set<std::string> upstreams;
    for (const auto& b : *local_branches_)
      if (b.upstream) upstreams.insert(*b.upstream);
    for (auto& r : remote)
      if (!upstreams.contains(r.short_name)) remote_candidates_.push_back(std::move(r));
    return ok();
  }

  // Each worktree's identity, the current worktree and the main one.
  Result<void> identify_worktrees() {
    for (size_t i = 0; i < worktree_list_->size(); ++i) worktrees_.emplace_back((*worktree_list_)[i], worktree_refs_[i]);
    if (auto root = repo_.current_worktree().root_checked()) current_ = path::canonicalize_lenient(*root);
    QV_TRY(main_path_, main_worktree_path(repo_, worktrees_));
    return ok();
  }

  // One `git log --no-walk` for every head shown.
  void fetch_commit_details() {
    std::vector<std::string> heads;
    std::unordered_set<std::string> seen;
    auto add_head = [&](const std::string& id) {
      if (!id.empty() && id != kNullCommit && seen.insert(id).second) heads.push_back(id);
    };
    for (const auto& w : *worktree_list_) add_head(w.head);
    for (const auto& [name, head] : local_candidates_) add_head(head);
    for (const auto& r : remote_candidates_) add_head(r.commit_sha);
    if (heads.empty()) return;
    // The rows' short commits come from it: like the listings, it runs to its end.
    auto summaries = git::commit_summaries(repo_, heads);
    if (summaries)
      details_ = std::move(*summaries);
    else
      emit_warning(observer_, "Failed to batch-fetch commit details: " + summaries.error().full_message());
  }

  int64_t committed_at(const std::string& id) const {
    auto it = details_.find(id);
    return it == details_.end() ? 0 : it->second.time;
  }

  void sort_rows() {
    sort_worktrees(worktrees_, current_, main_path_, details_);
    sort_newest_first(local_candidates_, [](const auto& c) -> const std::string& { return c.second; });
    sort_newest_first(remote_candidates_, [](const git::RemoteBranch& r) -> const std::string& { return r.commit_sha; });
  }

  template <class T, class Head>
  void sort_newest_first(std::vector<T>& rows, Head head) const {
    std::vector<std::pair<int64_t, T*>> keyed;
    keyed.reserve(rows.size());
    for (auto& r : rows) keyed.emplace_back(committed_at(head(r)), &r);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<T> sorted;
    sorted.reserve(rows.size());
    for (auto& [time, r] : keyed) sorted.push_back(std::move(*r));
    rows = std::move(sorted);
  }

  // Worktree rows, then local-branch rows, then remote-branch rows; each with its short commit.
  void build_rows() {
    std::unordered_set<std::string> duplicates;
    for (const auto& name : git::repository::worktrees::duplicate_branches(*worktree_list_)) duplicates.insert(name);
    std::string path_template = config_expansion::worktree_path_template_of(repo_);
    items_.reserve(worktrees_.size() + local_candidates_.size() + remote_candidates_.size());
    const std::optional<path::SamePathAs> main(main_path_);
    std::optional<path::SamePathAs> current;
    if (current_) current.emplace(*current_);
    for (auto& [info, ref] : worktrees_) {
      bool mismatch = model::branch_worktree_mismatch(repo_, path_template, info);
      items_.push_back(model::worktree_item(info, ref, main, current, mismatch, duplicates));
    }
    for (auto& [name, head] : local_candidates_) items_.push_back(ListItem::local_branch(name, head));
    for (auto& r : remote_candidates_) items_.push_back(ListItem::from_remote_branch(r.remote, r.branch, r.commit_sha));
    for (auto& item : items_)
      if (auto it = details_.find(item.head()); it != details_.end()) item.short_commit = it->second.short_sha;
  }

  // The custom cells, the column selection and the tasks those columns need.
  Result<void> choose_columns_and_tasks() {
    const config::ListConfig& list_cfg = settings_->list;
    if (llm::is_configured(settings_->commit_generation.command)) llm_command_ = settings_->commit_generation.command;
    // The picker shows its rows without them rather than no rows.
    auto loaded = custom_columns::load_columns(list_cfg.custom_columns, repo_);
    if (loaded) custom_ = std::move(*loaded);
    else if (observer_) emit_warning(observer_, "Custom columns disabled: " + utils::escape_for_display(loaded.error().full_message()));
    else return std::move(loaded).error();
    if (!custom_.empty()) {
      QV_TRY(auto vars, git::collect_branch_state(repo_, config::parse_vars_key));
      QV_TRY(auto git_branch, git::collect_branch_state(repo_, config::parse_branch_key));
      custom_columns::render_cells(custom_, items_, vars, git_branch, repo_);
    }
    std::vector<std::string> custom_headers;
    for (const auto& c : custom_) custom_headers.push_back(c.name);
    auto selected = layout::resolve_column_selection(list_cfg.columns, custom_headers);
    if (!selected && !observer_) return std::move(selected).error();
    if (!selected) emit_warning(observer_, "Column selection ignored: " + utils::escape_for_display(selected.error().full_message()));
    else if (!selected->empty()) selected_columns_ = std::move(*selected);

    std::vector<std::string_view> selection(list_cfg.columns.begin(), list_cfg.columns.end());
    SelectionFlags flags{full_, list_cfg.summary.value_or(false), llm_command_.has_value(),
                         skeleton_.url_template.has_value()};
    task_set_ = select_tasks(selection, observer_ != nullptr, mode_ == RenderMode::None, flags);
    output_.ci_collected = task_set_.contains(TaskKind::CiStatus);
    output_.summary_collected = task_set_.contains(TaskKind::SummaryGenerate);
    output_.custom_headers = std::move(custom_headers);
    return ok();
  }

  bool branch_rows_requested() const { return branches_ || remotes_; }

  // "No worktrees" and what to do next (table modes only).
  Result<void> report_no_rows() {
    if (mode_ == RenderMode::None) return ok();
    QV_TRY_VOID(load_local());
    output::eprintln(styling::info_message("No worktrees"));
    if (!local_branches_->empty())
      emit_hint(observer_, fmt::format("To see the branches, run {}; to check one out, run {}",
                                       underline("qv list --branches"), underline("qv switch <branch>")));
    else
      emit_hint(observer_, fmt::format("To create a worktree, run {}", underline("qv switch --create <branch>")));
    return ok();
  }

  void compute_table_layout() {
    // The picker draws the CI states it knows from the cache until its own answers come.
    if (observer_ && !items_.empty()) prefill_ci_from_cache(repo_, items_);
    terminal_width_ = observer_ ? options_.row_width : styling::terminal_width();
    layout_basis_ = LayoutBasis{
        .tasks = task_set_,
        .width = terminal_width_.value_or(layout::kUnlimitedWidth),
        .hyperlink_mode = observer_ ? layout::HyperlinkMode::Picker : layout::table_hyperlink_mode(),
        .path_base = main_path_,
        .selection = std::move(selected_columns_),
        .url_template = skeleton_.url_template,
        .has_primary_remote = static_cast<bool>(git::primary_remote(repo_)),
    };
    layout_ = layout_basis_.lay_out(items_, custom_, repo_.git_common_dir());
    summary_ = count_summary(footer_counts(items_), branch_rows_requested());
  }

  // The rows as skeletons: on the live table, or handed to the observer.
  Result<void> show_skeleton() {
    if (mode_ == RenderMode::Progressive) {
      // Blanks until the reveal instant, so that answers arriving quickly never show "·".
      live_.emplace(render::render_header_string(layout_), render::render_skeleton_rows(layout_, items_, " "), "",
                    terminal_width_.value_or(layout::kUnlimitedWidth), progressive_table::stdout_terminal_height());
      if (live_->visible_rows() < items_.size())
        summary_ = fmt::format("{} — first {} of {} shown", summary_, live_->visible_rows(), items_.size());
      live_->update_footer(progress_line(summary_, std::nullopt));
      QV_TRY_VOID(live_->draw());
      statuses_->open();
      trace::emit::instant_event("Skeleton rendered");
    }
    if (observer_) {
      observer_->on_skeleton(items_, render::render_skeleton_rows(layout_, items_, " "),
                             render::render_header_line(layout_), column_positions(layout_), 0);
      observer_->on_layout(layout_);
      trace::emit::instant_event("Skeleton rendered");
    }
    if (live_ || observer_)
      reveal_at_ = Clock::now() + placeholder_reveal_delay(utils::test_variables().placeholder_reveal_ms);
    return ok();
  }

  // The measurement hooks: QUORVEL_SKELETON_ONLY, and QUORVEL_FIRST_OUTPUT on the live table.
  bool stops_after_skeleton() const {
    if (options_.skeleton_only || utils::test_variables().skeleton_only) return true;
    return utils::test_variables().first_output && mode_ == RenderMode::Progressive;
  }

  // The second prewarm group, the integration facts, and the previous worktree's mark.
  void load_task_facts() {
    shell_exec::DeadlineScope bounded(budget_);
    TaskFacts facts = prewarm_task_facts(repo_, branches_, worktree_branches_, *worktree_list_);
    if (integration_.valid()) {
      IntegrationFacts integration = integration_.get();
      snapshot_ = std::move(integration.snapshot);
      targets_ = std::move(integration.targets);
      changed_paths_ = std::move(integration.changed_paths);
      // Stored while the tasks run; the run waits for it at its end.
      sync::run_beside(counts_store_, [repo = repo_.with_scratch(nullptr), counts = std::move(integration.unstored_counts)] {
        git::store_ahead_behind_entries(repo, counts);
      });
    }
    // The conflict checks not started beside the facts are left to the tasks.
    statuses_->compare_with(std::nullopt);
    statuses_->changed_paths_known(changed_paths_);
    // The previous worktree: by the recorded path, else by the recorded branch.
    auto previous = git::previous_branch(repo_);
    for (auto& item : items_) {
      auto* w = item.worktree();
      if (!w) continue;
      if (previous && *previous)
        w->is_previous = path::same_path((*previous)->first, item.worktree_path());
      else if (facts.previous_branch && item.branch_name())
        w->is_previous = *item.branch_name() == *facts.previous_branch;
    }
  }

  // Subjects and ages, put into the rows after the skeleton was shown.
  void fill_commit_details() {
    for (auto& item : items_) {
      if (item.is_prunable()) continue;
      if (auto it = details_.find(item.head()); it != details_.end())
        item.commit_details = model::CommitDetails{it->second.subject, it->second.time};
    }
  }

  std::shared_ptr<const TaskContext> task_context() const {
    auto context = std::make_shared<TaskContext>();
    context->url_template = skeleton_.url_template;
    context->llm_command = llm_command_;
    context->default_branch = default_branch_;
    if (targets_) {
      context->integration_target = targets_->primary;
      context->second_target = targets_->alternative;
      context->integration_target_id = snapshot_->commit_of(targets_->primary);
      if (targets_->alternative) context->second_target_id = snapshot_->commit_of(*targets_->alternative);
    }
    context->task_set = task_set_;
    context->branch_snapshot = snapshot_;
    context->statuses = statuses_;
    context->changed_paths = changed_paths_;
    return context;
  }

  // What starts each worktree's status as soon as the listing names it, the current worktree's
  // first among those that come together: its row is the table's first. None when the
  // columns need no status (which depends on the configuration alone).
  RecordSink status_starter() {
    if (!configured_tasks().contains(TaskKind::WorkingTreeDiff)) return {};
    if (mode_ == RenderMode::Progressive) statuses_->hold(kStatusesBeforeSkeleton);
    std::string current;
    if (auto root = repo_.current_worktree().root_checked()) current = root->string();
    return [this, current = std::move(current)](std::vector<git::WorktreeInfo> records) {
      // The statuses keep the budget, which the listing that brings their records does not.
      shell_exec::DeadlineScope bounded(budget_);
      auto first = std::find_if(records.begin(), records.end(),
                                [&](const git::WorktreeInfo& w) { return w.path.string() == current; });
      if (first != records.end()) std::rotate(records.begin(), first, first + 1);
      for (const auto& w : records)
        if (!listed_prunable(w) && w.head != kNullCommit) statuses_->start(repo_, w, work_);
    };
  }

  // What each status is followed by: the line counts, and the tree of its changes where the
  // conflict column compares with a default branch.
  void follow_up_statuses() {
    TaskSet wanted = configured_tasks();
    const bool conflicts = wanted.contains(TaskKind::WorkingTreeConflicts) && skeleton_.default_branch;
    statuses_->follow_up_with({.line_counts = true, .tree = conflicts, .conflicts = conflicts});
  }

  // The conflict checks' basis from the branches as the facts' thread reads them: the default
  // branch's commit and the heads the tasks would resolve.
  static std::optional<ConflictBasis> conflict_basis(const git::RefSnapshot& snapshot,
                                                     const std::optional<std::string>& default_branch,
                                                     const std::vector<git::WorktreeInfo>& worktrees) {
    if (!default_branch) return std::nullopt;
    auto base = snapshot.commit_by_ref().find(*default_branch);
    if (base == snapshot.commit_by_ref().end()) return std::nullopt;
    ConflictBasis basis{.base = base->second, .heads = {}};
    for (const auto& w : worktrees) {
      if (!w.branch) {
        basis.heads.emplace(w.path.string(), w.head);
      } else if (auto it = snapshot.commit_by_ref().find("refs/heads/" + *w.branch); it != snapshot.commit_by_ref().end()) {
        basis.heads.emplace(w.path.string(), it->second);
      }
    }
    return basis;
  }

  // The tasks the configured columns need, before the options the rows complete: the
  // working-tree and integration kinds depend on the configuration alone.
  TaskSet configured_tasks() const {
    const config::ListConfig& list_cfg = settings_->list;
    std::vector<std::string_view> selection(list_cfg.columns.begin(), list_cfg.columns.end());
    return select_tasks(selection, observer_ != nullptr, mode_ == RenderMode::None, SelectionFlags{});
  }

  // The ahead/behind counts of the branches with rows and the integration batches start
  // beside the statuses, once the rows are known: the integration checks wait for them, and
  // in a large repository they take long.
  void start_integration() {
    IntegrationRequest request{
        .default_branch = default_branch_,
        .branches = branches_ ? std::nullopt : std::optional(worktree_branches_),
        .rows = integration_rows(*worktree_list_, local_candidates_, remote_candidates_),
        .tasks = configured_tasks(),
        .on_snapshot =
            [statuses = statuses_, default_branch = default_branch_, worktrees = worktree_list_](const git::RefSnapshot& snapshot) {
              statuses->compare_with(conflict_basis(snapshot, default_branch, *worktrees));
            },
        .on_changed_paths = [statuses = statuses_](std::shared_ptr<const git::ChangedPaths> paths) {
          statuses->changed_paths_known(std::move(paths));
        },
    };
    shell_exec::DeadlineScope bounded(budget_);
    integration_ = start_integration_facts(repo_, std::move(request));
  }

  // Every row's tasks planned, slow kinds last, started on the detached worker.
  void start_tasks() {
    auto context = task_context();
    context_ = context;
    has_target_ = context->integration_target.has_value();
    std::vector<CollectTask> tasks;
    ResultSender planner = channel_.sender();
    for (size_t row = 0; row < items_.size(); ++row)
      if (items_[row].is_worktree()) {
        auto planned = plan_worktree_tasks(repo_, row, context, expected_, planner, items_[row]);
        std::move(planned.begin(), planned.end(), std::back_inserter(tasks));
      }
    for (size_t row = 0; row < items_.size(); ++row)
      if (items_[row].is_branch_row()) {
        auto planned = plan_branch_tasks(repo_, row, context, expected_, items_[row]);
        std::move(planned.begin(), planned.end(), std::back_inserter(tasks));
      }
    std::stable_partition(tasks.begin(), tasks.end(), [](const CollectTask& t) { return !model::is_slow_task(t.kind); });
    // The planner's own sender goes first, so the channel closes when the last task ends.
    spawn_task_worker(std::move(tasks), channel_.sender(), work_);
  }

  // The commit column's paint: subjects and ages arrived after the skeleton.
  void paint_commit_column() {
    if (observer_) observed_.emplace(*observer_, layout_, items_.size());
    if (!live_) return;
    progress_.emplace(*live_, layout_, summary_, expected_, items_.size());
    live_->update_footer(progress_line(summary_, std::pair<size_t, size_t>{0, expected_.expected_total()}));
    const auto lines = render::render_rows(layout_, items_, progress_->has_result(), progress_->placeholder());
    for (size_t i = 0; i < lines.size(); ++i) live_->update_row(i, lines[i]);
    if (auto r = live_->repaint_dirty_rows(); !r)
      logging::log(logging::Level::Debug, "quorvel::commands::list::collect",
                   "Progressive table commit-column paint flush failed: {}", r.error().full_message());
  }

  // Results applied as they arrive, until every task reported or the deadline passed.
  void drain_results() {
    auto drain_deadline = budget_.value_or(Clock::now() + safety_deadline());
    std::vector<TaskError> errors;
    DrainTimings timings;
    if (progress_) timings.frame_interval = progressive_table::kFrameInterval;
    outcome_ = drain(channel_, expected_, items_, errors, drain_deadline, reveal_at_,
                     progress_ ? progress_->sink() : observed_ ? observed_->sink() : ProgressSink{}, has_target_,
                     timings);
    trace::emit::instant_event("All results drained");
    // Tasks still running are abandoned: their children and temporary data go now, and the
    // process does not wait for them at exit.
    if (outcome_.timed_out) {
      outcome_.hung_programs = work_->running_programs();
      give_up_tasks(*work_);
    }
    for (auto& item : items_) item.refresh_status_symbols(has_target_);
    for (auto& e : errors) {
      if (e.timed_out)
        ++timed_out_;
      else
        failures_.push_back(std::move(e));
    }
  }

  // The scratch objects serve the tasks alone: their directory is deleted on a thread of its
  // own while the rows are printed, and the run waits for that at its end.
  void release_scratch() {
    git::Repository plain = repo_.with_scratch(nullptr);
    scratch_release_ = std::jthread([scratch = std::move(repo_)] {});
    repo_ = std::move(plain);
  }

  std::vector<std::string> final_rows() const {
    std::vector<std::string> rows;
    rows.reserve(items_.size());
    for (const auto& item : items_) rows.push_back(render::render_item_string(layout_, item, "·"));
    return rows;
  }

  // The complete table, or the observer's last lines; true when output must stop.
  Result<bool> show_final_rows() {
    if (mode_ != RenderMode::None) {
      QV_TRY(bool stop, print_final_table(render::render_header_string(layout_), final_rows(),
                                          footer(items_, timed_out_, layout_.hidden, branch_rows_requested(),
                                                 std::nullopt),
                                          live_ ? &*live_ : nullptr));
      if (stop) return true;
    }
    if (observer_) observer_->on_lines(final_rows());
    return false;
  }

  // Written below the table once it is complete: the live table's cursor arithmetic owns
  // the lines above its home until then.
  void report_problems() {
    if (auto warning = timeout_warning(outcome_, budget_.has_value(), styling::terminal_width())) {
      emit_warning(observer_, *warning);
      emit_hint(observer_, timeout_hint(outcome_.hung_programs));
    }
    auto text = failures_text(failures_, items_);
    if (progress_ && progress_->overflow())
      text = (text ? *text + "\n" : std::string()) + "Progress counter overflow (completed > expected)";
    if (text) {
      emit_warning(observer_, *text);
      emit_hint(observer_, failure_hint());
    }
  }

  Result<std::optional<CollectOutput>> finish() {
    for (auto& item : items_) model::fill_statusline(item);
    // A task still running after the give-up may have started a child since.
    if (outcome_.timed_out) shell_exec::AbandonableWork::end_own_child_groups();
    trace::emit::instant_event("List collect complete");
    if (observer_) observer_->on_complete();
    output_.basis = row_basis();
    output_.items = std::move(items_);
    return std::optional<CollectOutput>(std::move(output_));
  }

  // What a later refresh of some rows starts from.
  std::shared_ptr<const RowBasis> row_basis() {
    if (!context_) return nullptr;
    auto basis = std::make_shared<RowBasis>();
    basis->context = context_;
    basis->handle = repo_.with_scratch(nullptr);
    basis->details = std::move(details_);
    basis->current = current_;
    basis->main_path = main_path_;
    basis->has_target = has_target_;
    basis->observed = observer_ != nullptr;
    basis->custom_columns = !custom_.empty();
    basis->all_branches = branches_;
    basis->budget = task_budget(settings_->list, full_);
    basis->layout_basis = layout_basis_;
    basis->layout = layout_;
    return basis;
  }

  git::Repository repo_;
  const CollectOptions& options_;
  CollectObserver* observer_;
  RenderMode mode_;
  std::shared_ptr<shell_exec::AbandonableWork> work_ = collection_work(repo_);
  std::shared_ptr<WorktreeStatuses> statuses_ = std::make_shared<WorktreeStatuses>();
  std::future<IntegrationFacts> integration_;

  // Before the skeleton.
  std::optional<BranchListings> listings_;
  SkeletonFacts skeleton_;
  const std::vector<git::WorktreeInfo>* worktree_list_ = nullptr;
  std::vector<git::BranchRef> worktree_refs_;  // one per listed worktree
  const config::ResolvedConfig* settings_ = nullptr;
  bool branches_ = false, remotes_ = false, full_ = false;
  std::optional<Clock::time_point> budget_;
  std::unordered_set<std::string> worktree_branches_;
  std::optional<std::string> default_branch_;
  std::optional<std::vector<git::LocalBranch>> local_branches_;
  std::vector<std::pair<std::string, std::string>> local_candidates_;
  std::vector<git::RemoteBranch> remote_candidates_;
  Worktrees worktrees_;
  std::optional<fs::path> current_;
  fs::path main_path_;
  std::unordered_map<std::string, git::CommitSummary> details_;
  std::vector<ListItem> items_;
  std::optional<std::string> llm_command_;
  std::vector<custom_columns::CustomColumn> custom_;
  std::optional<std::vector<layout::ColumnKind>> selected_columns_;
  TaskSet task_set_;
  CollectOutput output_;
  std::optional<size_t> terminal_width_;
  LayoutBasis layout_basis_;
  layout::ListLayout layout_;
  std::string summary_;

  // The skeleton and the tasks.
  std::optional<progressive_table::ProgressiveTable> live_;
  std::optional<Clock::time_point> reveal_at_;
  std::shared_ptr<const git::RefSnapshot> snapshot_;
  std::optional<git::IntegrationTargets> targets_;
  std::shared_ptr<const git::ChangedPaths> changed_paths_;
  bool has_target_ = false;
  std::shared_ptr<const TaskContext> context_;
  ResultChannel channel_;
  ExpectedResults expected_;
  std::optional<ProgressiveSink> progress_;
  std::optional<ObserverSink> observed_;

  // After the drain.
  DrainOutcome outcome_;
  size_t timed_out_ = 0;
  std::vector<TaskError> failures_;
  std::jthread scratch_release_;
  std::optional<std::jthread> counts_store_;
};

}  // namespace

void sort_worktrees(Worktrees& worktrees, const std::optional<fs::path>& current, const std::optional<fs::path>& main,
                    const std::unordered_map<std::string, git::CommitSummary>& details) {
  // (class, commit time) per worktree, worked out once: current 0, main 1, the rest 2.
  struct Keyed {
    uint32_t cls;
    int64_t time;
    size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(worktrees.size());
  std::optional<path::SamePathAs> is_current, is_main;
  if (current) is_current.emplace(*current);
  if (main) is_main.emplace(*main);
  for (size_t i = 0; i < worktrees.size(); ++i) {
    const fs::path& id = worktrees[i].second.id().worktree_path();
    uint32_t cls = is_current && (*is_current)(id) ? 0 : is_main && (*is_main)(id) ? 1 : 2;
    auto it = details.find(worktrees[i].second.commit_sha());
    keys.push_back({cls, it == details.end() ? 0 : it->second.time, i});
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyed& a, const Keyed& b) { return a.cls != b.cls ? a.cls < b.cls : a.time > b.time; });
  Worktrees sorted;
  sorted.reserve(worktrees.size());
  for (const auto& k : keys) sorted.push_back(std::move(worktrees[k.index]));
  worktrees = std::move(sorted);
}

std::chrono::milliseconds placeholder_reveal_delay(const std::optional<std::string>& value) {
  constexpr std::chrono::milliseconds kDefault{200};
  if (!value) return kDefault;
  auto n = utils::parse_unsigned(*value);
  if (!n || *n > uint64_t(INT64_MAX)) return kDefault;
  return std::chrono::milliseconds(static_cast<int64_t>(*n));
}

Result<std::optional<CollectOutput>> collect(const git::Repository& base_repo, const CollectOptions& options,
                                             RenderMode mode) {
  QV_TRY(git::Repository repo, base_repo.create_scratch_object_dir());
  return Collection(std::move(repo), options, mode).run();
}

}  // namespace qv::commands::listing::collect
