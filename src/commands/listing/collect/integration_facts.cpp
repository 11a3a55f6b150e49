#include "commands/listing/collect/integration_facts.hpp"

#include <thread>
#include <unordered_map>

#include "cache/git_results.hpp"
#include "cache/kinds.hpp"
#include "commands/listing/model/item.hpp"
#include "git/repository/history.hpp"
#include "shell_exec/control.hpp"
#include "sync/beside.hpp"
#include "sync/stop_scope.hpp"

namespace qv::commands::listing::collect {
namespace {

using model::TaskKind;

// Each worktree row's head with the target `target` and their one merge base, where the
// merge-base batch `single_bases` found it: what the conflict check of the worktree's changes
// asks about. A head the target reaches is left to the check, which asks only when the
// worktree has changes.
std::vector<git::PairWithBase> worktree_merge_bases(const std::vector<IntegrationRow>& rows, const std::string& target,
                                                    const std::unordered_map<std::string, std::string>& single_bases) {
  std::vector<git::PairWithBase> out;
  for (const auto& row : rows) {
    if (!row.worktree) continue;
    if (auto it = single_bases.find(git::pair_key(target, row.head)); it != single_bases.end())
      out.push_back({target, row.head, it->second});
  }
  return out;
}

// A row the ahead/behind counts against the target will show the target reaches: its head
// is the target's commit, or the counts (stored ones, while git counts the rest) give it
// nothing ahead, or its one merge base with the target is its head where it is a branch the
// counts cover.
class ReachedRows {
 public:
  ReachedRows(const IntegrationRequest& request, const git::IntegrationTargets& targets, const git::RefSnapshot& snapshot,
              std::string target)
      : counted_(request.default_branch == targets.primary), primary_(targets.primary), snapshot_(snapshot),
        target_(std::move(target)) {}
  const std::string& target() const { return target_; }

  bool by_counts(const IntegrationRow& row) const {
    if (row.head == target_) return true;
    auto counts = snapshot_.ahead_behind(primary_, row.full_ref);
    return counts && counts->first == 0 && counts->second > 0;
  }
  bool by_merge_base(const IntegrationRow& row, const std::unordered_map<std::string, std::string>& single_bases) const {
    if (by_counts(row)) return true;
    if (!counted_ || !row.full_ref.starts_with("refs/heads/")) return false;
    auto it = single_bases.find(git::pair_key(target_, row.head));
    return it != single_bases.end() && it->second == row.head;
  }

 private:
  bool counted_;
  std::string primary_;
  const git::RefSnapshot& snapshot_;
  std::string target_;
};

// The batches of the rows the target does not reach, beside the counts: first their merge
// bases with the target, then the diff from it, the merge of the two and the paths each side
// changed, side by side.
void prefetch_batches(const git::Repository& repo, const IntegrationRequest& request, const ReachedRows& reached,
                      IntegrationFacts& facts) {
  const auto& targets = *facts.targets;
  const std::string& target = reached.target();
  const TaskSet& tasks = request.tasks;
  const bool diffs = tasks.contains(TaskKind::HasFileChanges) || tasks.contains(TaskKind::BranchDiff);
  const bool merges = tasks.contains(TaskKind::WouldMergeAdd) ||
                      (tasks.contains(TaskKind::MergeTreeConflicts) && request.default_branch == targets.primary);
  if (!diffs && !merges) return;
  git::CommitPairs asked;
  for (const auto& row : request.rows)
    if (!reached.by_counts(row)) asked.emplace_back(target, row.head);
  auto single_bases = git::prefetch_merge_bases(repo, asked);
  std::vector<IntegrationRow> open;
  git::CommitPairs pairs, merged;
  for (const auto& row : request.rows) {
    if (reached.by_merge_base(row, single_bases)) continue;
    open.push_back(row);
    pairs.emplace_back(target, row.head);
    // The merge only where a stored answer does not already stand for it.
    bool conflicts_known = !tasks.contains(TaskKind::MergeTreeConflicts) ||
                           git::cached_merge_conflicts(repo, target, row.head).has_value();
    bool probe_known = !tasks.contains(TaskKind::WouldMergeAdd) ||
                       cache::lookup_merge_add_probe(repo.git_common_dir(), row.head, target).has_value();
    if (!conflicts_known || !probe_known) merged.emplace_back(target, row.head);
  }
  const auto limit = shell_exec::thread_deadline();
  std::optional<std::jthread> merging;
  if (merges)
    sync::run_beside(merging, [&repo, &merged, &single_bases, limit, token = sync::current_stop_token()] {
      sync::StopScope stoppable(token);
      shell_exec::DeadlineScope bounded(limit);
      git::prefetch_merge_trees(repo, merged, &single_bases);
    });
  std::optional<std::jthread> paths;
  if (tasks.contains(TaskKind::WorkingTreeConflicts) && request.default_branch == targets.primary)
    sync::run_beside(paths, [&repo, &request, &facts, rows = worktree_merge_bases(open, target, single_bases), limit,
                             token = sync::current_stop_token()] {
      sync::StopScope stoppable(token);
      shell_exec::DeadlineScope bounded(limit);
      facts.changed_paths = std::make_shared<const git::ChangedPaths>(git::prefetch_changed_paths(repo, rows));
      if (request.on_changed_paths) request.on_changed_paths(facts.changed_paths);
    });
  if (diffs) git::prefetch_branch_diffs(repo, pairs);
}

IntegrationFacts ask_integration_facts(const git::Repository& repo, const IntegrationRequest& request) {
  IntegrationFacts facts;
  // The targets and the batches need the branches but not the counts: they run while git
  // counts.
  auto while_counting = [&](const git::RefSnapshot& snapshot) {
    if (request.on_snapshot) request.on_snapshot(snapshot);
    if (!request.default_branch) return;
    facts.targets = git::integration_targets(repo, snapshot);
    if (!facts.targets) return;
    if (auto target = snapshot.commit_of(facts.targets->primary))
      prefetch_batches(repo, request, ReachedRows(request, *facts.targets, snapshot, *target), facts);
  };
  // The remote-tracking rows are counted in the same run as the local branches.
  std::vector<std::string> remote_refs;
  for (const auto& row : request.rows)
    if (row.full_ref.starts_with("refs/remotes/")) remote_refs.push_back(row.full_ref);
  auto snapshot = git::ahead_behind_of_branches(repo, request.default_branch,
                                                request.branches ? &*request.branches : nullptr,
                                                &facts.unstored_counts, [&](const git::RefSnapshot& snapshot) {
                                                  while_counting(snapshot);
                                                  // No batch of them is coming.
                                                  if (request.on_changed_paths) request.on_changed_paths(facts.changed_paths);
                                                }, remote_refs);
  if (!snapshot) return facts;
  facts.snapshot = std::make_shared<const git::RefSnapshot>(std::move(*snapshot));
  return facts;
}

}  // namespace

std::vector<IntegrationRow> integration_rows(const std::vector<git::WorktreeInfo>& worktrees,
                                             const std::vector<std::pair<std::string, std::string>>& local_branches,
                                             const std::vector<git::RemoteBranch>& remote_branches) {
  std::vector<IntegrationRow> rows;
  for (const auto& w : worktrees)
    if (!w.prunable && w.branch && w.head != model::kNullCommit) rows.push_back({w.head, "refs/heads/" + *w.branch, true});
  for (const auto& [name, head] : local_branches)
    if (head != model::kNullCommit) rows.push_back({head, "refs/heads/" + name, false});
  for (const auto& r : remote_branches)
    if (r.commit_sha != model::kNullCommit) rows.push_back({r.commit_sha, "refs/remotes/" + r.remote + "/" + r.branch, false});
  return rows;
}

std::future<IntegrationFacts> start_integration_facts(const git::Repository& repo, IntegrationRequest request) {
  return std::async(std::launch::async | std::launch::deferred,
                    sync::carry_stop_token([repo, request = std::move(request), limit = shell_exec::thread_deadline()] {
                      shell_exec::DeadlineScope bounded(limit);
                      return ask_integration_facts(repo, request);
                    }));
}

}  // namespace qv::commands::listing::collect
