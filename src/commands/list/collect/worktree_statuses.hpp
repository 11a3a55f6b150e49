#pragma once
// Each worktree's status, started as soon as the listing names the worktree, and the
// follow-ups its answer calls for, started as soon as that status ends: the working-tree
// tasks then find their answers given or on the way.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "git/repository/mod.hpp"
#include "shell_exec/abandon.hpp"

namespace qv::commands::list::collect {

// The follow-ups a worktree's status is to be followed by.
struct StatusFollowUps {
  bool line_counts = false;  // the working-diff column's counts (a dirty worktree only)
  bool tree = false;         // the tree of its tracked changes (for the conflict check)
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

  // The line counts of the worktree at `path` as its status called for them, waited for;
  // none when no follow-up of that worktree computes them.
  std::optional<Result<cache::LineDiff>> line_counts(const std::filesystem::path& path) const;
  // The tree of the worktree's tracked changes (its index, plus its worktree-side changes
  // when it has any), waited for; none when no follow-up computes it.
  std::optional<Result<std::string>> tree(const std::filesystem::path& path) const;

 private:
  struct Answers {
    std::promise<std::optional<Result<cache::LineDiff>>> counts_promise;
    std::promise<std::optional<Result<std::string>>> tree_promise;
    std::shared_future<std::optional<Result<cache::LineDiff>>> counts = counts_promise.get_future().share();
    std::shared_future<std::optional<Result<std::string>>> tree = tree_promise.get_future().share();
  };
  std::shared_ptr<const Answers> answers_of(const std::filesystem::path& path) const;

  // The statuses let run at once, and those running.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    size_t limit = SIZE_MAX;
    size_t running = 0;
    std::optional<StatusFollowUps> follow_ups;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Answers>> by_path_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace qv::commands::list::collect
