/*
 * Brings named worktree rows of an earlier collection up to date without collecting the whole list
 * again. It copies the facts the earlier handle had read, reads the targets' HEADs, puts the
 * corrected facts into a new handle, runs the targets' tasks and merges the new rows with the old
 * ones in sorted order. Whenever something changed that could affect other rows, it gives an empty
 * result, and the caller has to collect everything. The earlier output is only read; the new one
 * carries its own basis, from which the next refresh can start.
 */
#include "commands/listing/collect/rows.hpp"

#include <algorithm>
#include <unordered_set>

#include "cache/git_results.hpp"
#include "cache/kinds.hpp"
#include "commands/listing/collect/execution.hpp"
#include "commands/listing/model/statusline_segment.hpp"
#include "config/state_keys.hpp"
#include "git/repository/history.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/working_tree_status.hpp"
#include "logging/logging.hpp"
#include "path/canonical.hpp"
#include "shell_exec/control.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::collect {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Refresh = std::optional<CollectOutput>;

constexpr std::string_view kLogTarget = "quorvel::commands::list::collect::rows";

// The reason a whole collection is needed, for the debug log.
Refresh whole(std::string_view why) {
  logging::log(logging::Level::Debug, kLogTarget, "Whole refresh: {}", why);
  // An empty value inside a successful result, so the caller can tell "collect everything" from an
  // error.
  return std::nullopt;
}

// "refs/heads/topic" gives "topic" and "refs/remotes/origin/topic" gives "origin/topic"; a name
// without either prefix comes back as it is.
std::string short_branch(const std::string& name) {
  for (std::string_view prefix : {"refs/heads/", "refs/remotes/"})
    if (name.starts_with(prefix)) return name.substr(prefix.size());
  return name;
}

// What a collection's handle read, copied out of it to be brought up to date.
struct HandleFacts {
  std::vector<git::WorktreeInfo> worktrees;  // as listed, before the rows were sorted
  std::optional<git::LocalBranchIndex> local_tips;
  // Tells which of the handle's two cells the tips came from; `seeded` puts them back into the
  // same one, so that undated tips never pass for dated ones.
  bool local_tips_dated = false;
  std::optional<std::vector<git::RemoteBranch>> remote_tips;
  bool remote_tips_dated = false;
  // The outer optional is none when the handle had not looked the branch up, the inner one when it
  // had and found none.
  std::optional<std::optional<std::string>> default_branch;
  std::shared_ptr<const git::GitConfigSnapshot> config;

  // Takes only what the handle already holds and prefers dated tips to undated ones. A fact it had
  // not read stays none, and `seeded` then leaves that cell unset.
  static HandleFacts of(const git::Repository& handle) {
    HandleFacts facts;
    auto& cells = handle.cache();
    if (const auto* listed = cells.worktrees.get()) facts.worktrees = *listed;
    if (const auto* local = cells.local_branches.get()) {
      facts.local_tips = *local;
      facts.local_tips_dated = true;
    } else if (const auto* undated = cells.local_branches_undated.get()) {
      facts.local_tips = *undated;
    }
    if (const auto* remote = cells.remote_branches.get()) {
      facts.remote_tips = *remote;
      facts.remote_tips_dated = true;
    } else if (const auto* undated = cells.remote_branches_undated.get()) {
      facts.remote_tips = *undated;
    }
    if (const auto* def = cells.default_branch.get()) facts.default_branch = *def;
    if (cells.git_config.is_set()) {
      // The snapshot can be overwritten in place under the unique lock, as `seeded` does, so it is
      // copied under the shared one.
      std::shared_lock lock(cells.git_config_lock);
      facts.config = std::make_shared<const git::GitConfigSnapshot>(*cells.git_config.get());
    }
    return facts;
  }

  // A handle of `repo`'s repository holding these facts: git is asked for nothing of them.
  Result<git::Repository> seeded(const git::Repository& repo) const {
    QV_TRY(auto fresh, git::Repository::at(repo.path()));
    auto& cells = fresh.cache();
    if (local_tips) (local_tips_dated ? cells.local_branches : cells.local_branches_undated).set(*local_tips);
    if (remote_tips) (remote_tips_dated ? cells.remote_branches : cells.remote_branches_undated).set(*remote_tips);
    if (default_branch) cells.default_branch.set(*default_branch);
    // A new handle may hold the configuration read when the process started.
    if (config && !cells.git_config.set(*config)) {
      // `set` refused because the cell was already filled, so the snapshot in it is overwritten in
      // place.
      std::unique_lock lock(cells.git_config_lock);
      if (auto* snapshot = cells.git_config.get_mut()) *snapshot = *config;
    }
    cells.worktrees.set(worktrees);
    return fresh;
  }
};

// A branch whose tip other rows' facts depend on.
bool shared_branch(const TaskContext& c, const HandleFacts& facts, const std::string& branch) {
  // These names may be full refs, so they are shortened before the comparison: a default branch
  // "refs/heads/main" matches "main".
  for (const auto* name : {&c.default_branch, &c.integration_target, &c.second_target})
    if (*name && short_branch(**name) == branch) return true;
  // A branch that is another's upstream also counts: moving it changes the other's ahead and
  // behind counts.
  if (facts.local_tips)
    for (const auto& b : facts.local_tips->branches)
      if (b.upstream && *b.upstream == branch) return true;
  return false;
}

// The branches whose marker differs between two configurations; none when anything else does.
std::optional<std::vector<std::string>> marker_changes(const git::GitConfigSnapshot& before,
                                                       const git::GitConfigSnapshot& after) {
  std::vector<std::string> branches;
  // A key missing on the other side differs, and so does one whose list of values is not the same
  // in full.
  auto differs = [&](const std::string& key, const git::GitConfigSnapshot& other,
                     const std::vector<std::string>& values) {
    const auto* theirs = other.values(key);
    return !theirs || *theirs != values;
  };
  // False when the key is no marker, which makes the whole comparison give up.
  auto note = [&](const std::string& key) {
    // A branch variable named "marker" has a marker's key too: the variables are no marker.
    auto branch = config::parse_marker_key(key);
    if (!branch || config::parse_vars_key(key)) return false;
    // A changed marker is met in both loops below, but its branch is listed once.
    if (std::find(branches.begin(), branches.end(), *branch) == branches.end()) branches.push_back(std::move(*branch));
    return true;
  };
  // This loop finds keys added or changed; the next is needed for removed ones. A marker present
  // before and gone after shows up only there.
  for (const auto& [key, values] : after.entries())
    if (differs(key, before, values) && !note(key)) return std::nullopt;
  for (const auto& [key, values] : before.entries())
    if (differs(key, after, values) && !note(key)) return std::nullopt;
  return branches;
}

// One worktree row to collect again: its place in the old rows and its listing entry.
struct Target {
  size_t row;
  // An index into `facts_.worktrees`, so that list must keep its order while targets exist;
  // `assemble` sorts a copy.
  size_t listed;
};

// One refresh, good for a single `run`, since `assemble` moves `next_` out. The private steps
// return the reason for a whole collection, or none when they succeeded. The repository and the
// earlier output are held by reference and must outlive the object.
class RowCollection {
 public:
  // `previous.basis` must be set, as it is dereferenced here; `collect_rows` checks it first.
  RowCollection(const git::Repository& repo, const CollectOutput& previous)
      : repo_(repo), previous_(previous), basis_(*previous.basis), items_(previous.items) {}

  // The order matters: `find_rows` needs the changed markers, the seeded handle needs the new
  // heads, and `build_items` needs the commit details.
  Result<Refresh> run(const RowTargets& targets) {
    if (basis_.custom_columns) return whole("custom columns");
    if (!basis_.handle) return whole("no handle");
    facts_ = HandleFacts::of(*basis_.handle);
    if (targets.config)
      if (auto why = read_markers()) return whole(*why);
    if (auto why = find_rows(targets)) return whole(*why);
    // Also reached when only the configuration was targeted and no marker in it changed.
    if (rows_.empty()) return whole("no row");
    std::vector<fs::path> paths;
    for (size_t row : rows_) paths.push_back(items_[row].worktree_path());
    git::working_tree::forget_checkout_state(paths);
    if (auto why = read_heads()) return whole(*why);
    QV_TRY(auto seeded, facts_.seeded(repo_));
    // The basis keeps this handle and not the scratch one made next, so a later refresh copies its
    // facts from here.
    next_.handle = seeded;
    QV_TRY(git::Repository scratch, seeded.create_scratch_object_dir());
    if (auto why = fetch_details(scratch)) return whole(*why);
    std::vector<ListItem> fresh = build_items(scratch);
    if (auto why = run_tasks_of(scratch, fresh)) return whole(*why);
    return Refresh(assemble(std::move(fresh), scratch));
  }

 private:
  // Branch rows are passed over, having no worktree path to compare.
  std::optional<size_t> row_of_path(const fs::path& path) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].is_worktree() && path::same_path(items_[i].worktree_path(), path)) return i;
    return std::nullopt;
  }

  // The configuration read again; the rows of the branches whose marker alone changed.
  std::optional<std::string> read_markers() {
    // Without the earlier configuration there is nothing to compare the new one with.
    if (!facts_.config) return "no configuration";
    auto handle = git::Repository::at(repo_.path());
    if (!handle) return handle.error().full_message();
    // A new handle may still hold the configuration read when the process started, which would
    // hide the change looked for.
    if (auto reloaded = handle->reload_config_snapshot(); !reloaded) return reloaded.error().full_message();
    auto snapshot = std::make_shared<git::GitConfigSnapshot>();
    if (auto read = handle->with_config([&](const git::GitConfigSnapshot& s) { *snapshot = s; }); !read)
      return read.error().full_message();
    // Compared before `facts_.config` is replaced below, as it still holds the earlier
    // configuration here.
    auto branches = marker_changes(*facts_.config, *snapshot);
    if (!branches) return "the configuration changed";
    facts_.config = std::move(snapshot);
    marked_ = std::move(*branches);
    return std::nullopt;
  }

  // Targets can overlap, for instance a worktree's path and the branch checked out in it; a row
  // named twice is collected once.
  void add_row(size_t row) {
    if (std::find(rows_.begin(), rows_.end(), row) == rows_.end()) rows_.push_back(row);
  }

  // Adds the worktree rows of `branch`; "on a branch row" or "without a row" when it has a
  // branch row or none, which only a whole collection redraws.
  std::optional<std::string> add_worktree_rows_of(const std::string& branch) {
    bool found = false;
    for (size_t i = 0; i < items_.size(); ++i) {
      auto name = items_[i].branch_name();
      if (!name || *name != branch) continue;
      // Rows added before this return do not matter, since the reason ends the refresh.
      if (items_[i].is_branch_row()) return "on a branch row";
      add_row(i);
      found = true;
    }
    if (!found) return "without a row";
    return std::nullopt;
  }

  // The rows the targets name; the reason for a whole collection otherwise.
  std::optional<std::string> find_rows(const RowTargets& targets) {
    for (const auto& path : targets.worktrees) {
      auto row = row_of_path(path);
      if (!row) return "a worktree without a row";
      add_row(*row);
    }
    if (targets.main_worktree) {
      auto it = std::find_if(items_.begin(), items_.end(), [](const ListItem& i) { return i.worktree() && i.worktree()->is_main; });
      if (it == items_.end()) return "no main worktree row";
      add_row(size_t(it - items_.begin()));
    }
    for (const auto& branch : targets.branches) {
      // Checked before any row is added for the branch: even with a worktree row of its own, a
      // shared branch changes facts in rows that would not be collected again.
      if (shared_branch(*basis_.context, facts_, branch)) return "a shared branch moved";
      if (auto whole = add_worktree_rows_of(branch)) return "a branch " + *whole;
    }
    // No check for a shared branch here: a marker moves no tip, so other rows' counts stay as they
    // are.
    for (const auto& branch : marked_)
      if (auto whole = add_worktree_rows_of(branch)) return "a marker " + *whole;
    for (size_t row : rows_) {
      const ListItem& item = items_[row];
      // An unborn branch has no commit, so `read_heads` would have no HEAD to resolve.
      if (item.is_prunable() || item.is_unborn()) return "a prunable or unborn worktree";
      auto listed = std::find_if(facts_.worktrees.begin(), facts_.worktrees.end(),
                                 [&](const git::WorktreeInfo& w) { return path::same_path(w.path, item.worktree_path()); });
      if (listed == facts_.worktrees.end()) return "a row without its listing";
      // Targets are pushed in the order of `rows_`, and the new items are later built in the same
      // order, so one index serves for all three.
      targets_.push_back({row, size_t(listed - facts_.worktrees.begin())});
    }
    return std::nullopt;
  }

  // Each target's HEAD now, from one `git rev-parse` in it; its checkout must be where it was.
  std::optional<std::string> read_heads() {
    // Changes go to this copy, never to the earlier basis. It has to be made before
    // `fetch_details` adds to it.
    next_ = basis_;
    for (const auto& t : targets_) {
      const ListItem& item = items_[t.row];
      git::WorkingTree wt(item.worktree_path(), repo_);
      // Prints two lines, the commit id and then the full ref name, such as "refs/heads/topic". On
      // a detached HEAD the second line is plain "HEAD", which is why the comparison below falls
      // back to that word.
      auto out = wt.run_command({"rev-parse", "HEAD", "--symbolic-full-name", "HEAD"});
      if (!out) return "HEAD unreadable: " + out.error().full_message();
      auto lines = utils::split(utils::trim(*out), '\n');
      if (lines.size() != 2) return "HEAD unreadable";
      std::string head(utils::trim(lines[0])), name(utils::trim(lines[1]));
      if (name != item.branch_ref.full_ref().value_or("HEAD")) return "a checkout changed";
      git::WorktreeInfo& info = facts_.worktrees[t.listed];
      info.head = head;
      // The branch index has its own copy of the tip; left alone, it would disagree with the
      // worktree's new head.
      if (facts_.local_tips && info.branch)
        if (auto it = facts_.local_tips->by_name.find(*info.branch); it != facts_.local_tips->by_name.end())
          facts_.local_tips->branches[it->second].commit_sha = head;
    }
    return std::nullopt;
  }

  // The new heads' subjects and times, from one `git log --no-walk`.
  std::optional<std::string> fetch_details(const git::Repository& handle) {
    // Heads without known details, each once. When only files changed, the head is already known
    // and git is not run at all.
    std::vector<std::string> missing;
    for (const auto& t : targets_) {
      const std::string& head = facts_.worktrees[t.listed].head;
      if (!next_.details.contains(head) && std::find(missing.begin(), missing.end(), head) == missing.end())
        missing.push_back(head);
    }
    if (missing.empty()) return std::nullopt;
    auto summaries = git::commit_summaries(handle, missing);
    if (!summaries) return "commit details: " + summaries.error().full_message();
    for (auto& [id, summary] : *summaries) next_.details[id] = std::move(summary);
    // `build_items` looks details up with `at`, which throws on a missing key, so every target is
    // checked here first.
    for (const auto& t : targets_) {
      auto it = next_.details.find(facts_.worktrees[t.listed].head);
      if (it == next_.details.end()) return "a head without details";
      // Undated tips carry no commit times, so only dated ones are corrected. `snapshot_for` then
      // passes the new time on.
      if (facts_.local_tips_dated && facts_.local_tips && facts_.worktrees[t.listed].branch)
        if (auto b = facts_.local_tips->by_name.find(*facts_.worktrees[t.listed].branch); b != facts_.local_tips->by_name.end())
          facts_.local_tips->branches[b->second].committer_time = it->second.time;
    }
    return std::nullopt;
  }

  // The targets' skeletons, as a whole collection builds them.
  std::vector<ListItem> build_items(const git::Repository& handle) const {
    std::vector<ListItem> fresh;
    for (const auto& t : targets_) {
      const ListItem& old = items_[t.row];
      const git::WorktreeInfo& info = facts_.worktrees[t.listed];
      // Only the targets are seen here, so a branch checked out twice could not be noticed. The
      // old row's flag is passed on through this set; it still holds because `read_heads` has
      // checked that the target's checkout did not change.
      std::unordered_set<std::string> duplicates;
      if (old.worktree()->duplicate_branch && info.branch) duplicates.insert(*info.branch);
      ListItem item = model::worktree_item(info, git::BranchRef::from_worktree(info), next_.main_path, next_.current,
                                           old.worktree()->branch_worktree_mismatch, duplicates);
      item.worktree()->is_previous = old.worktree()->is_previous;
      const auto& details = next_.details.at(info.head);
      item.short_commit = details.short_sha;
      item.commit_details = model::CommitDetails{details.subject, details.time};
      fresh.push_back(std::move(item));
    }
    if (next_.observed) prefill_ci_from_cache(handle, fresh);
    return fresh;
  }

  // The branch snapshot of the collection with the targets' tips, and their counts against
  // the default branch where the result cache has them.
  std::shared_ptr<const git::RefSnapshot> snapshot_for(const git::Repository& handle) const {
    const auto& old = basis_.context->branch_snapshot;
    // Without an earlier snapshot, or with either list of tips unread, the tasks get none.
    if (!old || !facts_.local_tips || !facts_.remote_tips) return nullptr;
    git::RefSnapshot snap = [&] {
      if (basis_.all_branches)
        return git::RefSnapshot(facts_.local_tips->branches, *facts_.remote_tips);
      std::unordered_set<std::string> names;
      // The names of the earlier snapshot are used again, so the new one covers the same branches
      // with their current tips.
      for (const auto& b : old->local()) names.insert(b.name);
      return git::RefSnapshot::of_names(*facts_.local_tips, *facts_.remote_tips, names);
    }();
    const auto& base = basis_.context->default_branch;
    if (auto base_id = base ? snap.commit_of(*base) : std::nullopt)
      for (const auto& t : targets_) {
        const auto& info = facts_.worktrees[t.listed];
        if (!info.branch) continue;
        // The lookup goes by the two commit ids, so a moved head cannot pick up the counts of its
        // old commit. On a miss nothing is set.
        if (auto stored = cache::lookup_ahead_behind(handle.git_common_dir(), *base_id, info.head))
          snap.set_ahead_behind(*base, "refs/heads/" + *info.branch, *stored);
      }
    return std::make_shared<const git::RefSnapshot>(std::move(snap));
  }

  // Every task of the targets, run and drained as a whole collection does.
  std::optional<std::string> run_tasks_of(const git::Repository& handle, std::vector<ListItem>& fresh) {
    // A copy, because the earlier collection still shares the original.
    auto context = std::make_shared<TaskContext>(*basis_.context);
    // What the earlier run gathered here must not answer for the targets' present state.
    context->statuses = nullptr;
    context->branch_snapshot = snapshot_for(handle);
    next_.context = context;
    std::optional<Clock::time_point> budget;
    // The stored budget is a length of time, so each refresh gets it in full, counted from now.
    if (basis_.budget) budget = Clock::now() + *basis_.budget;
    shell_exec::DeadlineScope bounded(budget);
    auto work = collection_work(handle);
    ResultChannel channel;
    ExpectedResults expected;
    {
      // This scope ends the planner's sender before the drain starts. The drain stops when every
      // sender is gone; with this one alive it would wait for its deadline even after the last
      // task had answered.
      std::vector<CollectTask> tasks;
      ResultSender planner = channel.sender();
      for (size_t i = 0; i < fresh.size(); ++i) {
        // Tasks are planned with the index into `fresh`, not the row's place in the old list,
        // because the drain applies results to `fresh`.
        auto planned = plan_worktree_tasks(handle, i, context, expected, planner, fresh[i]);
        std::move(planned.begin(), planned.end(), std::back_inserter(tasks));
      }
      // Quick tasks go first, and the planned order is kept within both groups.
      std::stable_partition(tasks.begin(), tasks.end(), [](const CollectTask& t) { return !model::is_slow_task(t.kind); });
      spawn_task_worker(std::move(tasks), channel.sender(), work);
    }
    std::vector<TaskError> errors;
    // Without a budget the safety deadline still bounds the wait. The empty sink and the missing
    // reveal time mean that nothing is drawn meanwhile.
    auto outcome = drain(channel, expected, fresh, errors, budget.value_or(Clock::now() + safety_deadline()),
                         std::nullopt, ProgressSink{}, basis_.has_target);
    if (outcome.timed_out) {
      // The half-filled rows are thrown away, so the tasks still running are given up before the
      // child processes are ended.
      give_up_tasks(*work);
      shell_exec::AbandonableWork::end_own_child_groups();
      return "out of time";
    }
    // One failed task discards the whole partial refresh; the reason names the first error to
    // arrive.
    if (!errors.empty()) return "a task failed: " + errors.front().error.full_message();
    for (auto& item : fresh) {
      // The drain computes symbols only when a result arrives, so a row without any gets them
      // here, before its status line is filled.
      item.refresh_status_symbols(basis_.has_target);
      model::fill_statusline(item);
    }
    return std::nullopt;
  }

  // All rows in a whole collection's order: the worktrees sorted again (a commit moves its
  // row up), the branch rows after them as they were.
  CollectOutput assemble(std::vector<ListItem> fresh, const git::Repository& handle) {
    // Sorts a copy made of pairs, since the targets' indices still point into `facts_.worktrees`.
    std::vector<std::pair<git::WorktreeInfo, git::BranchRef>> listed;
    for (const auto& w : facts_.worktrees) listed.emplace_back(w, git::BranchRef::from_worktree(w));
    sort_worktrees(listed, next_.current, next_.main_path, next_.details);
    CollectOutput out;
    for (const auto& entry : listed) {
      const fs::path& where = entry.first.path;
      auto t = std::find_if(targets_.begin(), targets_.end(),
                            [&](const Target& t) { return path::same_path(facts_.worktrees[t.listed].path, where); });
      if (t != targets_.end()) {
        // A target's position in `targets_` is also that of its new item. The item is moved out,
        // so a target may match one listing entry only.
        out.items.push_back(std::move(fresh[size_t(t - targets_.begin())]));
      } else if (auto row = row_of_path(entry.second.id().worktree_path())) {
        out.items.push_back(items_[*row]);
      }
    }
    for (const auto& item : items_)
      if (item.is_branch_row()) out.items.push_back(item);
    out.ci_collected = previous_.ci_collected;
    out.summary_collected = previous_.summary_collected;
    out.custom_headers = previous_.custom_headers;
    // Computed last, from the final set of rows, since a new value may need a wider column. The
    // custom columns are empty because `run` turns such lists away.
    next_.layout = next_.layout_basis.lay_out(out.items, {}, handle.git_common_dir());
    out.basis = std::make_shared<const RowBasis>(std::move(next_));
    return out;
  }

  const git::Repository& repo_;
  const CollectOutput& previous_;
  const RowBasis& basis_;
  const std::vector<ListItem>& items_;
  // Places in `items_`, without duplicates, in the order they were named.
  std::vector<size_t> rows_;
  std::vector<Target> targets_;
  // Starts as the earlier handle's facts; `read_markers`, `read_heads` and `fetch_details` then
  // correct it in place.
  HandleFacts facts_;
  std::vector<std::string> marked_;  // branches whose marker changed
  // Filled by the steps in turn and handed to the new output as its basis.
  RowBasis next_;
};

}  // namespace

layout::ListLayout LayoutBasis::lay_out(const std::vector<ListItem>& items,
                                        const std::vector<custom_columns::CustomColumn>& custom,
                                        const fs::path& common_dir) const {
  // The highest number is read from the cache only when CI status is among the tasks; otherwise
  // the layout gets none.
  std::optional<uint64_t> max_pr_number;
  if (tasks.contains(TaskKind::CiStatus)) max_pr_number = cache::read_max_pr_number(common_dir);
  return layout::compute_layout({
      .items = items,
      .tasks = tasks,
      .width = width,
      .hyperlink_mode = hyperlink_mode,
      .path_base = path_base,
      .custom = custom,
      .selection = selection,
      .max_pr_number = max_pr_number,
      .url_template = url_template,
      .has_primary_remote = has_primary_remote,
  });
}

// Three outcomes: an error, an empty value when everything must be collected, or the new output,
// which can serve as `previous` next time.
Result<std::optional<CollectOutput>> collect_rows(const git::Repository& repo, const CollectOutput& previous,
                                                  const RowTargets& targets) {
  if (!previous.basis) return whole("no basis");
  return RowCollection(repo, previous).run(targets);
}

}  // namespace qv::commands::listing::collect
