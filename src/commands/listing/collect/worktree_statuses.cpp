#include "commands/listing/collect/worktree_statuses.hpp"

#include <algorithm>

#include "commands/listing/collect/execution.hpp"
#include "commands/listing/collect/tasks.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/fsmonitor.hpp"
#include "git/repository/history.hpp"
#include "git/repository/merge_beside.hpp"
#include "git/repository/temp_index.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktrees.hpp"
#include "path/canonical.hpp"
#include "shell_exec/control.hpp"
#include "sync/work_pool.hpp"
#include "utils/abort.hpp"

namespace qv::commands::listing::collect {
namespace {

sync::WorkPool& status_pool() {
  // Never destroyed: abandoned statuses may still run on it while the process ends. As many
  // threads as the collect pool, whose tasks run beside the statuses.
  static sync::WorkPool* pool = [] {
    try {
      return new sync::WorkPool(collect_pool_threads());
    } catch (...) {
      utils::abort_with("failed to build the status thread pool");
    }
  }();
  return *pool;
}

// Runs `job` on the statuses' pool inside `work` and the time limit `limit`.
void run_bounded(const std::shared_ptr<shell_exec::AbandonableWork>& work,
                 std::optional<std::chrono::steady_clock::time_point> limit, std::function<void()> job) {
  status_pool().enqueue([work, limit, job = std::move(job)] {
    shell_exec::AbandonableWork::Scope in(work);
    shell_exec::DeadlineScope bounded(limit);
    job();
  });
}

// What the working-tree tasks compute after the status, on the same status text.
Result<cache::LineDiff> counts_after(const git::WorkingTree& wt, const std::string& status, const StatusFlags& s) {
  if (s.flags.untracked) return git::working_tree::uncommitted_line_counts(wt, status);
  return wt.head_diff_stats();
}
Result<std::string> tree_after(const git::WorkingTree& wt, const StatusFlags& s) {
  if (s.worktree_changes) return wt.snapshot_tree();
  QV_TRY(auto index, wt.create_temp_index());
  return index.write_tree();
}

}  // namespace

void WorktreeStatuses::start(const git::Repository& repo, const git::WorktreeInfo& info,
                             const std::shared_ptr<shell_exec::AbandonableWork>& work) {
  auto answers = std::make_shared<Answers>();
  {
    std::lock_guard lock(mutex_);
    if (!by_path_.emplace(info.path.string(), answers).second) return;
  }
  const auto limit = shell_exec::thread_deadline();
  run_bounded(work, limit, [repo, info, work, limit, answers, shared = shared_, basis = basis_, paths = changed_paths_] {
    auto pass = shared->running.enter();
    // The worktree's top and git directory as the listing gives them, so that its status asks
    // git nothing else first.
    git::prefill_worktree_facts({info});
    git::WorkingTree wt(path::canonicalize(info.path).value_or(info.path), repo);
    monitor_once(*shared, repo, info.path, wt.path());
    std::optional<std::string> status;
    if (auto text = wt.status_snapshot()) status = std::move(*text);
    const StatusFollowUps wanted = shared->follow_ups.get();
    // Without a status the tasks ask again and report what failed.
    StatusFlags s = status ? parse_status_flags(*status) : StatusFlags{};
    bool counts = status && wanted.line_counts && s.flags.any();
    // Changes of content alone are mostly answered without their tree: the task writes it
    // when they are not.
    bool tree = status && wanted.tree && s.tracked_changes && !s.conflicted && !content_changed_paths(*status);
    answers->counts_promise.set_value(counts ? std::optional(counts_after(wt, *status, s)) : std::nullopt);
    std::optional<Result<std::string>> written = tree ? std::optional(tree_after(wt, s)) : std::nullopt;
    answers->tree_promise.set_value(written);
    if (status && wanted.conflicts && s.tracked_changes && !s.conflicted)
      check_conflicts(basis, paths, repo, info.path, work, limit, std::move(*status), std::move(written), answers);
    else
      answers->conflicts_promise.set_value(std::nullopt);
  });
}

// The conflict check of a worktree's changes as soon as the branches are read: beside the
// batches the tasks wait for.
void WorktreeStatuses::check_conflicts(const std::shared_ptr<Awaited<std::optional<ConflictBasis>>>& basis,
                                       const std::shared_ptr<Awaited<std::shared_ptr<const git::ChangedPaths>>>& paths,
                                       const git::Repository& repo, const std::filesystem::path& listed,
                                       const std::shared_ptr<shell_exec::AbandonableWork>& work,
                                       std::optional<std::chrono::steady_clock::time_point> limit, std::string status,
                                       std::optional<Result<std::string>> written,
                                       const std::shared_ptr<Answers>& answers) {
  basis->then([=, status = std::move(status),
                written = std::move(written)](const std::optional<ConflictBasis>& given) {
    const std::string* head = nullptr;
    if (given)
      if (auto it = given->heads.find(listed.string()); it != given->heads.end()) head = &it->second;
    if (!head) {
      answers->conflicts_promise.set_value(std::nullopt);
      return;
    }
    run_bounded(work, limit, [=, base = given->base, head = *head] {
      auto changed = content_changed_paths(status);
      if (changed)
        if (auto kept = git::kept_conflicts_beside(repo, base, head, *changed)) {
          answers->conflicts_promise.set_value(Result<bool>(*kept));
          return;
        }
      // With the tree of the changes rather than after the paths each side changed, which come
      // only after the merge bases; the answer is kept for those paths once they come.
      git::WorkingTree wt(path::canonicalize(listed).value_or(listed), repo);
      Result<std::string> tree = written ? *written : tree_after(wt, parse_status_flags(status));
      Result<bool> conflicts = tree ? git::has_merge_conflicts_with_tree(repo, base, head, *tree) : Result<bool>(std::move(tree).error());
      if (changed && conflicts)
        paths->then([repo, base, head, changed = std::move(*changed), v = *conflicts](
                        const std::shared_ptr<const git::ChangedPaths>& known) {
          if (known) git::keep_conflicts_beside(repo, base, head, changed, *known, v);
        });
      answers->conflicts_promise.set_value(std::move(conflicts));
    });
  });
}

void WorktreeStatuses::monitor_once(Shared& shared, const git::Repository& repo, const std::filesystem::path& listed,
                                    const std::filesystem::path& dir) {
  if (!git::wants_fsmonitor(repo)) return;
  {
    std::lock_guard lock(shared.monitored_mutex);
    if (!shared.monitored.emplace(listed.string(), true).second) return;
  }
  git::start_fsmonitor(repo, dir);
}

void WorktreeStatuses::monitor_before_status(const git::Repository& repo, const std::filesystem::path& listed,
                                             const std::filesystem::path& dir) const {
  monitor_once(*shared_, repo, listed, dir);
}

void WorktreeStatuses::compare_with(std::optional<ConflictBasis> basis) { basis_->give(std::move(basis)); }

void WorktreeStatuses::changed_paths_known(std::shared_ptr<const git::ChangedPaths> paths) {
  changed_paths_->give(std::move(paths));
}

void WorktreeStatuses::follow_up_with(StatusFollowUps wanted) {
  std::call_once(shared_->given, [&] { shared_->promised.set_value(wanted); });
}

void WorktreeStatuses::hold(size_t running) { shared_->running.narrow(std::max<size_t>(running, 1)); }

void WorktreeStatuses::open() { shared_->running.open(); }

std::shared_ptr<const WorktreeStatuses::Answers> WorktreeStatuses::answers_of(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = by_path_.find(path.string());
  return it == by_path_.end() ? nullptr : it->second;
}

std::optional<Result<cache::LineDiff>> WorktreeStatuses::line_counts(const std::filesystem::path& path) const {
  auto answers = answers_of(path);
  if (!answers) return std::nullopt;
  return answers->counts.get();
}

std::optional<Result<std::string>> WorktreeStatuses::tree(const std::filesystem::path& path) const {
  auto answers = answers_of(path);
  if (!answers) return std::nullopt;
  return answers->tree.get();
}

std::optional<Result<bool>> WorktreeStatuses::conflicts(const std::filesystem::path& path) const {
  auto answers = answers_of(path);
  if (!answers) return std::nullopt;
  return answers->conflicts.get();
}

}  // namespace qv::commands::listing::collect
