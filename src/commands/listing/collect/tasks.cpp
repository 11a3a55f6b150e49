/*
 * Plans the tasks of a row and runs them one at a time. The planners walk a fixed order of kinds,
 * mark on the item those that will not run, register the others as expected and return them as
 * tasks that carry the row number and the shared context. run_task hands a task to a Runner, whose
 * switch picks the one question to ask, and turns the outcome into a TaskResult or TaskError for
 * that row. The answers first use what the context already holds (branch snapshot, target commits,
 * status follow-ups) and turn to git for the rest.
 */
#include "commands/listing/collect/tasks.hpp"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands/listing/ci_status/ci_status.hpp"
#include "config_expansion/expand.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/history.hpp"
#include "git/repository/merge_beside.hpp"
#include "git/repository/temp_index.hpp"
#include "git/repository/tool_state.hpp"
#include "llm/summary.hpp"
#include "logging/logging.hpp"
#include "utils/io_error.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::collect {
namespace {

using model::kNullCommit;

constexpr std::string_view kTasksLogTarget = "quorvel::commands::list::collect::tasks";

// Kinds in the order a worktree row plans them (url-status goes last, after the rest).
constexpr TaskKind kWorktreeOrder[] = {
    TaskKind::AheadBehind,       TaskKind::CommittedTreesMatch, TaskKind::HasFileChanges,
    TaskKind::IsAncestor,        TaskKind::Upstream,            TaskKind::WorkingTreeDiff,
    TaskKind::GitOperation,      TaskKind::UserMarker,          TaskKind::WorkingTreeConflicts,
    TaskKind::BranchDiff,        TaskKind::MergeTreeConflicts,  TaskKind::CiStatus,
    TaskKind::WouldMergeAdd,     TaskKind::SummaryGenerate,
};
constexpr TaskKind kBranchOrder[] = {
    TaskKind::AheadBehind,        TaskKind::CommittedTreesMatch, TaskKind::HasFileChanges, TaskKind::IsAncestor,
    TaskKind::Upstream,           TaskKind::BranchDiff,          TaskKind::MergeTreeConflicts, TaskKind::CiStatus,
    TaskKind::WouldMergeAdd,      TaskKind::SummaryGenerate,
};

bool runs_on_unborn_head(TaskKind k) {
  return k == TaskKind::GitOperation || k == TaskKind::UserMarker || k == TaskKind::SummaryGenerate;
}

// The task gets its URL from the item here, so the URL has to be rendered before the task that
// probes it is made.
CollectTask make_task(const git::Repository& repo, const ListItem& item, size_t row,
                      const std::shared_ptr<const TaskContext>& context, TaskKind kind) {
  return CollectTask{item.branch_ref, repo, item.url, context, row, kind, item.is_prunable()};
}

// A template that fails to expand gives no URL instead of an error; the row is then planned
// without a URL result or a probe.
std::optional<std::string> render_url(const git::Repository& repo, const std::string& url_template,
                                      std::string_view branch) {
  config_expansion::TemplateContext vars{{"branch", std::string(branch)}};
  auto rendered = config_expansion::expand_template(url_template, vars, {.name = "url-template"}, repo);
  if (!rendered) return std::nullopt;
  return std::move(*rendered);
}

}  // namespace

std::vector<CollectTask> plan_worktree_tasks(const git::Repository& repo, size_t row,
                                             const std::shared_ptr<const TaskContext>& context,
                                             ExpectedResults& expected, const ResultSender& sender, ListItem& item) {
  std::vector<CollectTask> tasks;
  if (item.is_prunable()) {
    // Nothing can be asked of a worktree that is gone; its symbols are final at once.
    auto& s = item.status_symbols;
    s.marker = model::Fact<std::string>::absent();
    s.working_tree = model::WorkingTreeFlags{};
    s.upstream_divergence = model::UpstreamDivergence::None;
    s.operation = model::OperationSymbol::none();
    s.worktree_state = model::WorktreeState::Prunable;
    s.main_state = model::MainState::of(model::MainState::Kind::None);
    // Nothing was registered as expected on this path, which matches the empty task list: the row
    // has no result to wait for.
    return tasks;
  }

  const TaskSet& set = context->task_set;
  auto branch = item.branch_name();
  if (set.contains(TaskKind::UrlStatus) && context->url_template && branch) {
    item.url = render_url(repo, *context->url_template, *branch);
    if (item.url) {
      // A row with a URL expects this kind twice: once for the result sent right here, with the
      // listening state still open, and once for the probe added at the end. Each expect call
      // pairs with one result, so dropping either send or task means dropping its expect too.
      expected.expect(row, TaskKind::UrlStatus);
      sender.send(TaskResult{row, TaskResult::UrlStatus{item.url, std::nullopt}});
    }
  }

  bool unborn = item.is_unborn();
  for (TaskKind k : kWorktreeOrder) {
    if (!set.contains(k)) {
      item.mark_task_skipped(k);
      continue;
    }
    // A kind that is wanted but cannot run without a first commit is marked skipped just like an
    // unwanted one, and it must not be expected, since no task will answer for it.
    if (unborn && !runs_on_unborn_head(k)) {
      item.mark_task_skipped(k);
      continue;
    }
    expected.expect(row, k);
    tasks.push_back(make_task(repo, item, row, context, k));
  }
  // The kinds that compare commits were all skipped for an unborn row, so its main state is
  // settled here and not left to their results.
  if (unborn) {
    bool is_main = item.worktree() && item.worktree()->is_main;
    item.status_symbols.main_state = model::MainState::of(is_main ? model::MainState::Kind::IsMain
                                                                  : model::MainState::Kind::None);
  }
  if (set.contains(TaskKind::UrlStatus) && item.url) {
    expected.expect(row, TaskKind::UrlStatus);
    tasks.push_back(make_task(repo, item, row, context, TaskKind::UrlStatus));
  }
  return tasks;
}

std::vector<CollectTask> plan_branch_tasks(const git::Repository& repo, size_t row,
                                           const std::shared_ptr<const TaskContext>& context,
                                           ExpectedResults& expected, ListItem& item) {
  std::vector<CollectTask> tasks;
  for (TaskKind k : kBranchOrder) {
    if (!context->task_set.contains(k)) {
      item.mark_task_skipped(k);
      continue;
    }
    expected.expect(row, k);
    tasks.push_back(make_task(repo, item, row, context, k));
  }
  // kBranchOrder leaves out the kinds that go with a worktree, so the loop never touches them.
  // They are settled here instead: the marker as absent, the other kinds as skipped.
  item.marker = model::Fact<std::string>::absent();
  for (TaskKind k : {TaskKind::WorkingTreeDiff, TaskKind::WorkingTreeConflicts, TaskKind::GitOperation})
    item.mark_task_skipped(k);
  return tasks;
}

// The snapshot is asked first, by the exact spelling of `ref`, and a hit costs no git process.
// Rows that use the same snapshot therefore agree on a branch's commit. Any other name goes to
// rev-parse, where --end-of-options keeps a name starting with a dash from being read as an
// option; a name that does not resolve is an error.
Result<std::string> resolve_commit(const CollectTask& task, const std::string& ref) {
  if (const auto& snap = task.context->branch_snapshot) {
    auto it = snap->commit_by_ref().find(ref);
    if (it != snap->commit_by_ref().end()) return it->second;
  }
  QV_TRY(std::string out, task.repository.run_git({"rev-parse", "--verify", "--end-of-options", ref}));
  return std::string(utils::trim(out));
}

std::optional<uint16_t> url_port(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://"))
    rest = url.substr(7);
  else if (url.starts_with("https://"))
    rest = url.substr(8);
  else
    return std::nullopt;
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = authority.substr(colon + 1);
  if (port.starts_with('+')) port.remove_prefix(1);
  // Five digits at most keep the sum within 99999, so it cannot overflow before the range check
  // below: 65535 passes and 70000 gives none.
  if (port.empty() || port.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

StatusFlags parse_status_flags(std::string_view porcelain) {
  StatusFlags s;
  auto is_one_of = [](char c, std::string_view set) { return set.find(c) != std::string_view::npos; };
  for (auto line : utils::split(porcelain, '\n')) {
    if (line.size() < 2) continue;
    char x = line[0], y = line[1];
    bool untracked = x == '?' && y == '?';
    s.flags.staged |= is_one_of(x, "ACMT");
    s.flags.modified |= is_one_of(y, "AMT");
    s.flags.untracked |= untracked;
    s.flags.renamed |= x == 'R' || y == 'R';
    s.flags.deleted |= x == 'D' || y == 'D';
    // Unmerged paths show a U on either side, or the pairs AA and DD, which have no U and need
    // their own test.
    s.conflicted |= x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D');
    if (!untracked && x != '!') {
      s.tracked_changes = true;
      if (y != ' ') s.worktree_changes = true;
    }
  }
  return s;
}

// Gives the paths only when every tracked change alters the content or type of an existing path. "
// M src/a.cpp" yields "src/a.cpp", while an added, deleted, renamed or unmerged entry makes the
// whole answer none, since the list would no longer describe the change. Untracked and ignored
// lines are passed over, so a status with nothing else gives an empty list, which is not the same
// as none.
std::optional<std::vector<std::string>> content_changed_paths(std::string_view porcelain) {
  std::vector<std::string> paths;
  auto content_or_none = [](char c) { return c == ' ' || c == 'M' || c == 'T'; };
  for (auto line : utils::split(porcelain, '\n')) {
    if (line.empty() || line.starts_with("??") || line.starts_with("!!")) continue;
    // Git puts unusual path names in quotes with escapes, so text after an opening quote is not
    // the path itself and cannot be used as one.
    if (line.size() < 4 || line[2] != ' ' || !content_or_none(line[0]) || !content_or_none(line[1]) || line[3] == '"')
      return std::nullopt;
    paths.emplace_back(line.substr(3));
  }
  return paths;
}

// Takes the first line that holds more than whitespace, without its carriage return but with its
// leading spaces: "\r\n Fix parser\r\nmore" gives " Fix parser". Text that is blank throughout
// comes back unchanged.
std::string first_summary_line(std::string_view text) {
  for (auto line : utils::split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utils::trim(line).empty()) return std::string(line);
  }
  return std::string(text);
}

// Keeps the order of `local` and pairs each name with its commit. A null `worktree_branches` turns
// the filter off, whereas an empty set filters nothing out because no name is in it.
std::vector<std::pair<std::string, std::string>> branch_candidates(
    const std::vector<git::LocalBranch>& local, const std::unordered_set<std::string>* worktree_branches) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& b : local)
    if (!worktree_branches || !worktree_branches->contains(b.name)) out.emplace_back(b.name, b.commit_sha);
  return out;
}

namespace {

// One task body: the answer, or the error of a called operation.
class Runner {
 public:
  // Holds references to the task and its context, so the task must outlive the Runner and its
  // context must not be null. `early` may be null, in which case no partial answers are sent.
  Runner(const CollectTask& t, const ResultSender* early) : t_(t), repo_(t.repository), ctx_(*t.context), early_(early) {}

  Result<TaskResult::Answer> run() {
    switch (t_.kind) {
      case TaskKind::AheadBehind: return ahead_behind();
      case TaskKind::CommittedTreesMatch: return committed_trees_match();
      case TaskKind::HasFileChanges: return has_file_changes();
      case TaskKind::WouldMergeAdd: return would_merge_add();
      case TaskKind::IsAncestor: return is_ancestor();
      case TaskKind::BranchDiff: return branch_diff();
      case TaskKind::WorkingTreeDiff: return working_tree_diff();
      case TaskKind::MergeTreeConflicts: return merge_tree_conflicts();
      case TaskKind::WorkingTreeConflicts: return working_tree_conflicts();
      case TaskKind::GitOperation: return git_operation();
      case TaskKind::UserMarker: return user_marker();
      case TaskKind::Upstream: return upstream();
      case TaskKind::CiStatus: return ci_status();
      case TaskKind::UrlStatus: return url_status();
      case TaskKind::SummaryGenerate: return summary();
    }
    return Error::msg("unknown task kind");
  }

 private:
  const CollectTask& t_;
  const git::Repository& repo_;
  const TaskContext& ctx_;
  const ResultSender* early_;

  // The comparison point for ahead_behind and branch_diff. The two conflict checks do not use it:
  // they compare with the default branch even when an integration target is set.
  std::optional<std::string> base() const { return ctx_.integration_target ? ctx_.integration_target : ctx_.default_branch; }
  bool detached() const { return !t_.branch_ref.full_ref(); }

  // A row on a branch goes through resolve_commit, so its head comes from the same snapshot as the
  // batch counts where the snapshot has the ref. A detached row has only its recorded commit.
  Result<std::string> head() const {
    if (const auto& r = t_.branch_ref.full_ref()) return resolve_commit(t_, *r);
    return t_.branch_ref.commit_sha();
  }

  Result<git::WorkingTree> working_tree() const {
    auto wt = t_.branch_ref.working_tree(repo_);
    if (!wt) return Error::msg("requires a worktree");
    return std::move(*wt);
  }

  // Asks `check` against the target's commit, and against the second target's when
  // `settled` says the first answer did not settle the question.
  template <class T, class F, class S>
  Result<T> against_targets(F&& check, S&& settled) const {
    // Callers must have checked that integration_target is set, because it is dereferenced here
    // without a test.
    QV_TRY(std::string h, head());
    QV_TRY(std::string target, target_commit(*ctx_.integration_target, ctx_.integration_target_id));
    QV_TRY(T first, check(h, target));
    // What counts as settled depends on the question. For has_added_changes it is false: true
    // against the first target and false against the second ends as false, so being contained in
    // one target is enough. When the first answer is not settled, the second one replaces it.
    if (settled(first) || !ctx_.second_target) return first;
    QV_TRY(std::string second, target_commit(*ctx_.second_target, ctx_.second_target_id));
    return check(h, second);
  }

  // An id already in the context wins over the name, which saves the lookup.
  Result<std::string> target_commit(const std::string& name, const std::optional<std::string>& id) const {
    if (id) return *id;
    return resolve_commit(t_, name);
  }

  // Whether the head `h` is reachable from `name` (commit `id`) by the batch counts alone: the
  // very commit, or none ahead and some behind (a branch without shared history is ahead by
  // its own commits, and the batch gives it 0/0). Such a head adds nothing to `name`: no
  // changes, no conflicts, no merge content.
  bool reached_by_counts(const std::string& name, const std::string& id, const std::string& h) const {
    if (h == id) return true;
    auto counts = batch_counts(name);
    // Counts are {ahead, behind}. {0, 3} means reached and {2, 3} does not; {0, 0} with different
    // commits also returns false, which leaves the question to the caller's own git check.
    return counts && counts->first == 0 && counts->second > 0;
  }

  // Needs a snapshot and a full ref, so a detached row has no counts here.
  std::optional<std::pair<uint64_t, uint64_t>> batch_counts(const std::string& name) const {
    const auto& snap = ctx_.branch_snapshot;
    const auto& ref = t_.branch_ref.full_ref();
    if (!snap || !ref) return std::nullopt;
    return snap->ahead_behind(name, *ref);
  }

  // The same for the first target, which then settles every check against the targets; only
  // for a row the batch counted, whose head and target the snapshot names without git.
  Result<bool> first_target_reaches_head() const {
    // False means only that the counts do not show it, not that the target lacks the head; callers
    // go on to the full check. Like against_targets, this requires integration_target to be set.
    if (!batch_counts(*ctx_.integration_target)) return false;
    QV_TRY(std::string h, head());
    QV_TRY(std::string target, target_commit(*ctx_.integration_target, ctx_.integration_target_id));
    return reached_by_counts(*ctx_.integration_target, target, h);
  }

  Result<TaskResult::Answer> ahead_behind() const {
    auto b = base();
    if (!b) return TaskResult::AheadBehind{};
    QV_TRY(std::string base_commit, resolve_commit(t_, *b));
    QV_TRY(std::string h, head());
    // Batch counts other than 0/0 already say the two share history; 0/0 of two commits
    // is also what the batch gives for unrelated ones, which the merge base tells apart.
    std::optional<std::pair<uint64_t, uint64_t>> batched;
    // A detached row has no ref, so its commit hash serves as the key for the batch lookup.
    std::string key = t_.branch_ref.full_ref().value_or(t_.branch_ref.commit_sha());
    if (const auto& snap = ctx_.branch_snapshot) batched = snap->ahead_behind(*b, key);
    if (batched && (batched->first != 0 || batched->second != 0 || h == base_commit))
      return TaskResult::AheadBehind{batched->first, batched->second, false};
    // This point is reached without batch counts, or with 0/0 for two different commits. No merge
    // base means unrelated histories, reported as {0, 0, true}, and that has to be known before
    // plain counts are given.
    QV_TRY(auto mb, git::merge_base_of_commits(repo_, base_commit, h));
    if (!mb) return TaskResult::AheadBehind{0, 0, true};
    if (batched) return TaskResult::AheadBehind{batched->first, batched->second, false};
    QV_TRY(auto counts, git::ahead_behind(repo_, base_commit, h));
    return TaskResult::AheadBehind{counts.first, counts.second, false};
  }

  Result<TaskResult::Answer> committed_trees_match() const {
    if (!ctx_.integration_target) return TaskResult::CommittedTreesMatch{false};
    QV_TRY(bool v, against_targets<bool>([&](const std::string& h, const std::string& t) { return git::trees_match(repo_, h, t); },
                                         [](bool v) { return v; }));
    return TaskResult::CommittedTreesMatch{v};
  }

  Result<TaskResult::Answer> has_file_changes() const {
    // With no branch or no target there is nothing to compare, and true is the answer that does
    // not present the row as integrated. would_merge_add falls back to true for the same cases.
    if (detached() || !ctx_.integration_target) return TaskResult::HasFileChanges{true};
    QV_TRY(bool reached, first_target_reaches_head());
    if (reached) return TaskResult::HasFileChanges{false};
    QV_TRY(bool v, against_targets<bool>(
                       [&](const std::string& h, const std::string& t) { return git::has_added_changes(repo_, h, t); },
                       [](bool v) { return !v; }));
    return TaskResult::HasFileChanges{v};
  }

  Result<TaskResult::Answer> would_merge_add() const {
    if (detached() || !ctx_.integration_target) return TaskResult::WouldMergeAdd{true, false};
    QV_TRY(bool reached, first_target_reaches_head());
    if (reached) return TaskResult::WouldMergeAdd{false, false};
    // The first target settles it when the merge would add nothing or the patch id matches;
    // otherwise the second target's probe is the answer, both of its fields included.
    QV_TRY(auto r, against_targets<git::MergeProbeResult>(
                       [&](const std::string& h, const std::string& t) { return git::merge_add_probe(repo_, h, t); },
                       [](const git::MergeProbeResult& r) { return !r.would_merge_add || r.is_patch_id_match; }));
    return TaskResult::WouldMergeAdd{r.would_merge_add, r.is_patch_id_match};
  }

  // Never an error: a detached row and an unresolvable head have no CI status.
  Result<TaskResult::Answer> ci_status() const {
    auto branch = ci_status::CiBranch::of(t_.branch_ref);
    if (!branch) return TaskResult::CiStatus{std::nullopt};
    auto h = head();
    if (!h) return TaskResult::CiStatus{std::nullopt};
    return TaskResult::CiStatus{ci_status::ci_status_for_branch(repo_, *branch, *h)};
  }

  Result<TaskResult::Answer> is_ancestor() const {
    if (!ctx_.integration_target) return TaskResult::IsAncestor{false};
    QV_TRY(bool reached, first_target_reaches_head());
    if (reached) return TaskResult::IsAncestor{true};
    // A head with commits the first target lacks is no ancestor of it.
    if (auto counts = batch_counts(*ctx_.integration_target); counts && counts->first > 0) {
      // With counts of {2, 5} the head has two commits the first target lacks, so that target is
      // ruled out without a git call and only the second one can still make the answer true.
      if (!ctx_.second_target) return TaskResult::IsAncestor{false};
      QV_TRY(std::string h, head());
      QV_TRY(std::string second, target_commit(*ctx_.second_target, ctx_.second_target_id));
      QV_TRY(bool v, git::is_ancestor(repo_, h, second));
      return TaskResult::IsAncestor{v};
    }
    QV_TRY(bool v, against_targets<bool>([&](const std::string& h, const std::string& t) { return git::is_ancestor(repo_, h, t); },
                                         [](bool v) { return v; }));
    return TaskResult::IsAncestor{v};
  }

  Result<TaskResult::Answer> branch_diff() const {
    auto b = base();
    if (!b) return TaskResult::BranchDiff{};
    QV_TRY(std::string base_commit, resolve_commit(t_, *b));
    QV_TRY(std::string h, head());
    // A head the base already reaches has no changes of its own, so the answer is an empty
    // LineDiff and diff_stats is not run.
    if (reached_by_counts(*b, base_commit, h)) return TaskResult::BranchDiff{LineDiff{}};
    QV_TRY(auto diff, git::diff_stats(repo_, base_commit, h));
    return TaskResult::BranchDiff{diff};
  }

  // The worktree's status, the monitor daemon started first where the listing starts one.
  Result<std::string> status_text(const git::WorkingTree& wt) const {
    // The monitor call has to come before the status it is meant for. The path can be dereferenced
    // because callers obtain `wt` from this same task's branch_ref.
    if (ctx_.statuses) ctx_.statuses->monitor_before_status(repo_, *t_.branch_ref.worktree_path(), wt.path());
    return wt.status_snapshot();
  }

  Result<StatusFlags> status(const git::WorkingTree& wt) const {
    QV_TRY(std::string text, status_text(wt));
    return parse_status_flags(text);
  }

  Result<TaskResult::Answer> working_tree_diff() const {
    QV_TRY(auto wt, working_tree());
    QV_TRY(std::string text, status_text(wt));
    StatusFlags s = parse_status_flags(text);
    TaskResult::WorkingTreeDiff r{LineDiff{}, s.flags, s.conflicted};
    if (!s.flags.any()) return r;
    // Counting untracked lines can take a while: the flags are shown first.
    if (s.flags.untracked && early_)
      early_->send(TaskResult{t_.row, TaskResult::WorkingTreeDiff{std::nullopt, s.flags, s.conflicted}, true});
    // The final answer repeats the flags and fills in the diff that the early one left open.
    QV_TRY(r.diff, line_counts(wt, text, s));
    return r;
  }

  // The status's follow-up when it computed the counts, else the same here.
  Result<LineDiff> line_counts(const git::WorkingTree& wt, const std::string& text, const StatusFlags& s) const {
    if (ctx_.statuses)
      if (auto given = ctx_.statuses->line_counts(*t_.branch_ref.worktree_path())) return std::move(*given);
    // Untracked files are not part of a diff against HEAD, so they need the count that also takes
    // the status text; without them the plain HEAD diff covers everything.
    if (s.flags.untracked) return git::working_tree::uncommitted_line_counts(wt, text);
    return wt.head_diff_stats();
  }

  // The tree of the tracked changes: the status's follow-up when it wrote it, else the same here.
  Result<std::string> changes_tree(const git::WorkingTree& wt, const StatusFlags& s) const {
    if (ctx_.statuses)
      if (auto given = ctx_.statuses->tree(*t_.branch_ref.worktree_path())) return std::move(*given);
    // With "MM a" the files differ from the index, so the tree has to be made from the worktree.
    // With only "M  a" the index already holds every tracked change, and writing it out through a
    // temporary index is enough.
    if (s.worktree_changes) return wt.snapshot_tree();
    QV_TRY(auto index, wt.create_temp_index());
    return index.write_tree();
  }

  Result<TaskResult::Answer> merge_tree_conflicts() const {
    if (!ctx_.default_branch) return TaskResult::MergeTreeConflicts{false};
    if (auto wt = t_.branch_ref.working_tree(repo_)) {
      // With tracked changes the working-tree check answers for this row instead.
      QV_TRY(auto s, status(*wt));
      // This test is the exact complement of the one in working_tree_conflicts, so one of the two
      // checks does the real work for a worktree row. A conflicted worktree stays here, because
      // the other check gives no answer for it. A change to either condition has to be made in
      // both.
      if (s.tracked_changes && !s.conflicted) return TaskResult::MergeTreeConflicts{false};
    }
    QV_TRY(std::string def, resolve_commit(t_, *ctx_.default_branch));
    QV_TRY(std::string h, head());
    if (reached_by_counts(*ctx_.default_branch, def, h)) return TaskResult::MergeTreeConflicts{false};
    // The cheaper sources come first: the batch counts, then a stored result for this pair of
    // commits, and the merge itself only when neither answers.
    if (auto cached = git::cached_merge_conflicts(repo_, def, h)) return TaskResult::MergeTreeConflicts{*cached};
    QV_TRY(bool v, git::has_merge_conflicts(repo_, def, h, def, h));
    return TaskResult::MergeTreeConflicts{v};
  }

  Result<TaskResult::Answer> working_tree_conflicts() const {
    if (!ctx_.default_branch) return TaskResult::WorkingTreeConflicts{};
    QV_TRY(auto wt, working_tree());
    QV_TRY(auto s, status(wt));
    // Without tracked changes the tree is the commit's own, and with unmerged paths there is no
    // settled content to merge; in both cases merge_tree_conflicts answers for the row.
    if (!s.tracked_changes || s.conflicted) return TaskResult::WorkingTreeConflicts{};
    QV_TRY(std::string def, resolve_commit(t_, *ctx_.default_branch));
    QV_TRY(std::string h, head());
    // The status's follow-up when it checked, else the same here.
    if (ctx_.statuses)
      if (auto given = ctx_.statuses->conflicts(*t_.branch_ref.worktree_path())) {
        // An error the follow-up met ends the task here; the check is not tried again below.
        QV_TRY(bool v, std::move(*given));
        return TaskResult::WorkingTreeConflicts{v};
      }
    // Changes of paths the merge leaves alone answer as the commit does, without their tree.
    QV_TRY(std::string text, status_text(wt));
    // The short way can fall through twice: when the status holds something other than content
    // changes, such as an added file, and when merge_conflicts_beside has no answer for these
    // paths. Both lead to the tree check below.
    if (auto changed = content_changed_paths(text)) {
      QV_TRY(auto beside, git::merge_conflicts_beside(repo_, def, h, *changed, ctx_.changed_paths.get()));
      if (beside) return TaskResult::WorkingTreeConflicts{*beside};
    }
    // The general case: the tracked changes are written as a tree, and that tree is checked
    // against the default branch in place of the head commit's own.
    QV_TRY(std::string tree, changes_tree(wt, s));
    QV_TRY(bool v, git::has_merge_conflicts_with_tree(repo_, def, h, tree));
    return TaskResult::WorkingTreeConflicts{v};
  }

  Result<TaskResult::Answer> git_operation() const {
    QV_TRY(auto wt, working_tree());
    // Git keeps the state of a merge or rebase per worktree, so the directory read is the one
    // belonging to this worktree.
    QV_TRY(auto dir, wt.git_dir());
    return TaskResult::GitOperationState{git::WorkingTree::operation_state(dir)};
  }

  // Markers are looked up by branch name, so a detached row gets an empty answer, as does a branch
  // without a marker.
  Result<TaskResult::Answer> user_marker() const {
    auto name = t_.branch_ref.short_name();
    if (!name) return TaskResult::UserMarker{};
    auto marker = git::branch_marker(repo_, *name);
    if (!marker) return TaskResult::UserMarker{};
    return TaskResult::UserMarker{marker->marker};
  }

  Result<TaskResult::Answer> upstream() const {
    auto name = t_.branch_ref.short_name();
    if (!name) return TaskResult::Upstream{};
    QV_TRY(auto local, git::local_branch_ref(repo_, std::string(*name)));
    // No branch or no upstream is an ordinary empty answer, but a configured upstream that does
    // not resolve to a commit makes the task fail below.
    if (!local || !local->upstream) return TaskResult::Upstream{};
    QV_TRY(std::string up, resolve_commit(t_, *local->upstream));
    QV_TRY(auto counts, git::ahead_behind(repo_, up, t_.branch_ref.commit_sha()));
    return TaskResult::Upstream{{local->upstream_remote, local->upstream, counts.first, counts.second}};
  }

  // The URL in the answer stays unset, since the planner has already sent it. The listening state
  // has three values: unset when the URL names no port, otherwise false or true.
  Result<TaskResult::Answer> url_status() const {
    TaskResult::UrlStatus r;
    if (!t_.url) return r;
    if (utils::test_variables().skip_url_health_check) {
      r.listening = false;
      return r;
    }
    auto port = url_port(*t_.url);
    if (!port) return r;
    r.listening = probe_loopback(*port);
    return r;
  }

  Result<TaskResult::Answer> summary() const {
    if (!ctx_.llm_command) return Error::msg("summary generation requires an LLM command");
    auto name = t_.branch_ref.short_name();
    std::string label = name ? std::string(*name) : "(detached)";
    QV_TRY(auto text, llm::generate_summary({.branch = label,
                                             .head = t_.branch_ref.commit_sha(),
                                             .worktree_path = t_.branch_ref.worktree_path(),
                                             .command = *ctx_.llm_command,
                                             .repo = repo_}));
    // Getting no text is not a failure: the row receives an empty summary, while an error from the
    // generator is passed on.
    if (!text) return TaskResult::SummaryGenerate{};
    return TaskResult::SummaryGenerate{first_summary_line(*text)};
  }

  // Tries one TCP connection and closes it again without sending anything. The socket is
  // non-blocking so that the wait can be limited by poll; a plain connect could hold the task for
  // much longer.
  static bool connect_within(int family, const sockaddr* addr, socklen_t len) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, addr, len) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // Waits at most 50 milliseconds. A timeout or an interrupted poll counts as not listening.
      if (::poll(&p, 1, 50) == 1) {
        // A refused connection also ends the poll, so readiness alone proves nothing; SO_ERROR is
        // zero only when the connection was made.
        int err = 0;
        socklen_t l = sizeof err;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) == 0 && err == 0;
      }
    }
    ::close(fd);
    return ok;
  }

  // Only the port of the URL matters: the probe goes to this machine whatever host the URL names.
  // IPv6 is tried when IPv4 fails, because a server may be bound to ::1 alone. With two waits of
  // 50 milliseconds, polling takes about 100 at most.
  static bool probe_loopback(uint16_t port) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect_within(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4)) return true;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    return connect_within(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  }
};

}  // namespace

// The task is taken by value and lives until the function returns, which the references inside the
// Runner rely on.
TaskMessage run_task(CollectTask task, const ResultSender* early) {
  auto answer = Runner(task, early).run();
  if (answer) return TaskResult{task.row, std::move(*answer)};
  // The kind of error is read before the error is moved into the TaskError below.
  bool timed_out = utils::io_kind(answer.error()) == utils::IoKind::TimedOut;
  if (timed_out) {
    // The log names the branch, or the first eight characters of the commit for a detached row.
    std::string branch(task.branch_ref.short_name().value_or(std::string_view(task.branch_ref.commit_sha()).substr(0, 8)));
    logging::log(logging::Level::Debug, kTasksLogTarget, "Task {} timed out for {}", model::task_name(task.kind), branch);
  }
  return TaskError{std::move(answer).error(), task.row, task.kind, timed_out};
}

}  // namespace qv::commands::listing::collect
