// The two prewarm groups of a list run: the repository facts loaded at once on the pool,
// before the skeleton and before the tasks.

#include "commands/listing/collect/collect.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/worktrees.hpp"
#include "shell_exec/control.hpp"
#include "sync/work_pool.hpp"

namespace qv::commands::listing::collect {
namespace {

// Runs every job at once on the pool of the calling thread and waits for all of them; each
// job's git runs keep the calling thread's time limit.
template <class... Jobs>
void fork_join(Jobs&&... jobs) {
  const auto limit = shell_exec::thread_deadline();
  sync::TaskGroup group;
  (group.run([limit, &jobs] {
    shell_exec::DeadlineScope bounded(limit);
    jobs();
  }),
   ...);
  group.wait();
}

bool is_listed_prunable(const git::WorktreeInfo& w) { return w.prunable.has_value(); }

}  // namespace

std::optional<std::string> project_list_url(const git::Repository& repo) {
  auto project = git::project_config(repo);
  if (!project || !*project) return std::nullopt;
  return (*project)->list.url;
}

SkeletonFacts prewarm_skeleton_facts(const git::Repository& repo, const RecordSink& on_records,
                                     std::optional<shell_exec::Deadline> budget) {
  SkeletonFacts facts;
  // The worktree list runs to its end; the lookups beside it keep the budget.
  fork_join([&] { (void)(on_records ? git::list_worktrees_streamed(repo, on_records) : git::list_worktrees(repo)); },
            [&] {
              shell_exec::DeadlineScope bounded(budget);
              facts.default_branch = repo.default_branch();
            },
            [&] { (void)repo.config_value("core.bare"); },
            [&] { facts.url_template = project_list_url(repo); },
            [&] { (void)git::resolved_project_settings(repo); });
  return facts;
}

// Rows are made of them: no budget cuts them short.
BranchListings::BranchListings(const git::Repository& repo) {
  local_ = std::jthread([repo] { (void)git::load_local_branch_tips(repo); });
  remote_ = std::jthread([repo] { (void)git::list_remote_branch_tips(repo); });
}

TaskFacts prewarm_task_facts(const git::Repository& repo, bool all_branches,
                             const std::unordered_set<std::string>& worktree_branches,
                             const std::vector<git::WorktreeInfo>& worktrees) {
  TaskFacts facts;
  fork_join(
      [&] {
        if (auto v = repo.config_value("quorvel.history")) facts.previous_branch = *v;
      },
      [&] {
        // Only the rows' branches are copied.
        auto wanted = all_branches ? git::list_local_branch_tips(repo) : git::local_branch_tips_of(repo, worktree_branches);
        auto remote = git::list_remote_branch_tips(repo);
        if (!wanted || !remote) return;
        git::prefetch_upstream_ahead_behind(repo, *wanted, *remote);
      },
      [&] {
        std::vector<git::WorktreeInfo> live;
        for (const auto& w : worktrees)
          if (!is_listed_prunable(w)) live.push_back(w);
        git::prefill_worktree_facts(live);
      });
  return facts;
}

}  // namespace qv::commands::listing::collect
