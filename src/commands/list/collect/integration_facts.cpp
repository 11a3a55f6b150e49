#include "commands/list/collect/integration_facts.hpp"

#include <thread>
#include <unordered_map>

#include "cache/git_results.hpp"
#include "cache/kinds.hpp"
#include "commands/list/model/item.hpp"
#include "git/repository/ahead_behind_rows.hpp"
#include "shell_exec/control.hpp"
#include "sync/beside.hpp"
#include "sync/stop_scope.hpp"

namespace qv::commands::list::collect {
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

// The batches of the rows the counts leave open: first their merge bases with the target,
// then the diff from it, the merge of the two and the paths each side changed, side by side.
void prefetch_batches(const git::Repository& repo, const IntegrationRequest& request, IntegrationFacts& facts) {
  const auto& targets = *facts.targets;
  auto target = facts.snapshot->commit_of(targets.primary);
  if (!target) return;
  const TaskSet& tasks = request.tasks;
  const bool diffs = tasks.contains(TaskKind::HasFileChanges) || tasks.contains(TaskKind::BranchDiff);
  const bool merges = tasks.contains(TaskKind::WouldMergeAdd) ||
                      (tasks.contains(TaskKind::MergeTreeConflicts) && request.default_branch == targets.primary);
  if (!diffs && !merges) return;
  git::CommitPairs pairs, merged;
  for (const auto& row : request.rows) {
    auto counts = facts.snapshot->ahead_behind(targets.primary, row.full_ref);
    if (row.head == *target || (counts && counts->first == 0 && counts->second > 0)) continue;
    pairs.emplace_back(*target, row.head);
    // The merge only where a stored answer does not already stand for it.
    bool conflicts_known = !tasks.contains(TaskKind::MergeTreeConflicts) ||
                           repo.cached_merge_conflicts(*target, row.head).has_value();
    bool probe_known = !tasks.contains(TaskKind::WouldMergeAdd) ||
                       cache::lookup_merge_add_probe(repo.git_common_dir(), row.head, *target).has_value();
    if (!conflicts_known || !probe_known) merged.emplace_back(*target, row.head);
  }
  auto single_bases = git::prefetch_merge_bases(repo, pairs);
  const auto limit = shell_exec::thread_deadline();
  std::optional<std::jthread> merging;
  if (merges)
    sync::run_beside(merging, [&repo, &merged, limit, token = sync::current_stop_token()] {
      sync::StopScope stoppable(token);
      shell_exec::DeadlineScope bounded(limit);
      git::prefetch_merge_trees(repo, merged);
    });
  std::optional<std::jthread> paths;
  if (tasks.contains(TaskKind::WorkingTreeConflicts) && request.default_branch == targets.primary)
    sync::run_beside(paths, [&repo, &facts, rows = worktree_merge_bases(request.rows, *target, single_bases), limit,
                             token = sync::current_stop_token()] {
      sync::StopScope stoppable(token);
      shell_exec::DeadlineScope bounded(limit);
      facts.changed_paths = std::make_shared<const git::ChangedPaths>(git::prefetch_changed_paths(repo, rows));
    });
  if (diffs) git::prefetch_branch_diffs(repo, pairs);
}

IntegrationFacts ask_integration_facts(const git::Repository& repo, const IntegrationRequest& request) {
  IntegrationFacts facts;
  git::AheadBehindEntries counted;
  auto snapshot = git::ahead_behind_of_branches(repo, request.default_branch,
                                                request.branches ? &*request.branches : nullptr, &counted);
  if (!snapshot) return facts;
  // The new counts are stored beside the batches that wait for them.
  std::optional<std::jthread> storing;
  sync::run_beside(storing, [&repo, &counted] { git::store_ahead_behind_entries(repo, counted); });
  facts.snapshot = std::make_shared<const git::RefSnapshot>(std::move(*snapshot));
  if (!request.default_branch) return facts;
  facts.targets = repo.integration_targets(*facts.snapshot);
  if (facts.targets) prefetch_batches(repo, request, facts);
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

}  // namespace qv::commands::list::collect
