#pragma once
// Each worktree's status, started as soon as the listing names the worktree, and the
// follow-ups its answer calls for, started as soon as that status ends (the conflict check
// of its changes as soon as the branches are read as well): the working-tree tasks then find
// their answers given or on the way.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "git/repository/batch_facts.hpp"
#include "git/repository/repository.hpp"
#include "shell_exec/abandon.hpp"
#include "sync/awaited.hpp"
#include "sync/gate.hpp"

namespace qv::commands::listing::collect {

// The follow-ups a worktree's status is to be followed by.
struct StatusFollowUps {
  bool line_counts = false;  // the working-diff column's counts (a dirty worktree only)
  bool tree = false;         // the tree of its tracked changes (for the conflict check)
  bool conflicts = false;    // the conflict check of its tracked changes with the default branch
};

// What the conflict checks compare the worktrees' changes with: the default branch's commit,
// and each worktree's head (by the worktree's path as listed) as the tasks resolve it.
struct ConflictBasis {
  std::string base;
  std::unordered_map<std::string, std::string> heads;
};

class WorktreeStatuses {
 public:
  // Starts the status of the listed worktree `info` (not prunable, head born) on a thread of
  // the statuses' own pool, inside `work` and the calling thread's time limit, and after it
  // the follow-ups `follow_up_with` gives.
  void start(const git::Repository& repo, const git::WorktreeInfo& info,
             const std::shared_ptr<shell_exec::AbandonableWork>& work);
  // The follow-ups of every status; a status that ends before they are given waits for them.
  // The first call decides.
  void follow_up_with(StatusFollowUps wanted);
  // Until `open`, at most `running` of the statuses started run at once: the live table's
  // skeleton needs the processor first. Open from the start.
  void hold(size_t running);
  void open();
  // What the conflict checks compare with (none: no check follows a status), and the paths
  // each side of a worktree's head and the default branch changed since their merge base
  // (null: unknown), by which a check of changes of content alone keeps its answer for any
  // content of those paths. The first call of each decides.
  void compare_with(std::optional<ConflictBasis> basis);
  void changed_paths_known(std::shared_ptr<const git::ChangedPaths> paths);

  // The line counts of the worktree at `path` as its status called for them, waited for;
  // none when no follow-up of that worktree computes them.
  std::optional<Result<cache::LineDiff>> line_counts(const std::filesystem::path& path) const;
  // The tree of the worktree's tracked changes (its index, plus its worktree-side changes
  // when it has any), waited for; none when no follow-up computes it.
  std::optional<Result<std::string>> tree(const std::filesystem::path& path) const;
  // Whether the worktree's tracked changes conflict with the default branch, waited for; none
  // when no follow-up of that worktree checks it.
  std::optional<Result<bool>> conflicts(const std::filesystem::path& path) const;
  // Starts git's file-system monitor daemon in the worktree listed at `listed` (its files at
  // `dir`) where the repository wants one, once per listing: before the first status there,
  // whether the worktree's own status or a task asks first.
  void monitor_before_status(const git::Repository& repo, const std::filesystem::path& listed,
                             const std::filesystem::path& dir) const;

 private:
  struct Answers {
    std::promise<std::optional<Result<cache::LineDiff>>> counts_promise;
    std::promise<std::optional<Result<std::string>>> tree_promise;
    std::promise<std::optional<Result<bool>>> conflicts_promise;
    std::shared_future<std::optional<Result<cache::LineDiff>>> counts = counts_promise.get_future().share();
    std::shared_future<std::optional<Result<std::string>>> tree = tree_promise.get_future().share();
    std::shared_future<std::optional<Result<bool>>> conflicts = conflicts_promise.get_future().share();
  };
  std::shared_ptr<const Answers> answers_of(const std::filesystem::path& path) const;
  template <class T>
  using Awaited = sync::Awaited<T>;
  static void check_conflicts(const std::shared_ptr<Awaited<std::optional<ConflictBasis>>>& basis,
                              const std::shared_ptr<Awaited<std::shared_ptr<const git::ChangedPaths>>>& paths,
                              const git::Repository& repo, const std::filesystem::path& listed,
                              const std::shared_ptr<shell_exec::AbandonableWork>& work,
                              std::optional<std::chrono::steady_clock::time_point> limit, std::string status,
                              std::optional<Result<std::string>> written, const std::shared_ptr<Answers>& answers);

  // The statuses let run at once, and the follow-ups they wait for: shared with their
  // threads, which an abandoned listing may outlive.
  struct Shared {
    sync::Gate running;
    std::once_flag given;
    std::promise<StatusFollowUps> promised;
    std::shared_future<StatusFollowUps> follow_ups = promised.get_future().share();
    std::mutex monitored_mutex;
    std::unordered_map<std::string, bool> monitored;  // by the worktree's path as listed
  };
  static void monitor_once(Shared& shared, const git::Repository& repo, const std::filesystem::path& listed,
                           const std::filesystem::path& dir);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Answers>> by_path_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<sync::Awaited<std::optional<ConflictBasis>>> basis_ = std::make_shared<sync::Awaited<std::optional<ConflictBasis>>>();
  std::shared_ptr<sync::Awaited<std::shared_ptr<const git::ChangedPaths>>> changed_paths_ =
      std::make_shared<sync::Awaited<std::shared_ptr<const git::ChangedPaths>>>();
};

}  // namespace qv::commands::listing::collect
