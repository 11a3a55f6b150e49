/*
 * Runs the collection's tasks on one process-wide thread pool and sends each result to the
 * caller's sender. `spawn_task_worker` starts a detached thread for `run_tasks`, which lets
 * several pool jobs drain a shared queue and waits for them. The jobs work inside the
 * AbandonableWork they are given; `collection_work` makes one and `give_up_tasks` ends it early.
 */
#include "commands/listing/collect/execution.hpp"

#include <memory>
#include <mutex>
#include <thread>

#include "sync/pool_size.hpp"
#include "sync/stop_scope.hpp"
#include "sync/work_pool.hpp"
#include "trace/emit.hpp"
#include "utils/abort.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::collect {

// The test variable can only shorten the wait: a value that doesn't parse or exceeds
// kUnbudgetedWait is ignored, not clamped.
std::chrono::steady_clock::duration safety_deadline() {
  constexpr auto kLongestMs = static_cast<uint64_t>(std::chrono::milliseconds(kUnbudgetedWait).count());
  if (const auto& value = utils::test_variables().safety_deadline_ms)
    if (auto ms = utils::parse_unsigned(*value); ms && *ms <= kLongestMs) return std::chrono::milliseconds(*ms);
  return kUnbudgetedWait;
}

namespace {

sync::WorkPool& collect_pool() {
  // Never destroyed: abandoned tasks may still run on it while the process ends.
  static sync::WorkPool* pool = [] {
    try {
      return new sync::WorkPool(collect_pool_threads());
    } catch (...) {
      utils::abort_with("failed to build collect thread pool");
    }
  }();
  return *pool;
}

// The planned list, taken from the front under its lock.
struct TaskQueue {
  std::mutex mutex;
  std::vector<CollectTask> tasks;
  size_t next = 0;

  // The lock covers both the check and the move, so no two workers get the same task. Taken tasks
  // stay in the vector as moved-from slots, and `next` marks the first one left.
  std::optional<CollectTask> take() {
    std::lock_guard lock(mutex);
    if (next == tasks.size()) return std::nullopt;
    return std::move(tasks[next++]);
  }
};

}  // namespace

size_t collect_pool_threads() { return sync::pool_threads_from_env(); }

void run_tasks(std::vector<CollectTask> tasks, ResultSender sender, std::shared_ptr<shell_exec::AbandonableWork> work) {
  // Shared ownership keeps the queue alive for as long as a job holds it.
  auto queue = std::make_shared<TaskQueue>();
  queue->tasks = std::move(tasks);
  // With 8 threads, 3 tasks start 3 jobs and 200 tasks start 8, each looping until the queue is
  // empty. No tasks start none.
  size_t workers = std::min(collect_pool_threads(), queue->tasks.size());
  sync::TaskGroup group(collect_pool());
  for (size_t i = 0; i < workers; ++i)
    group.run([queue, sender, work] {
      // Entered inside the job, so it is in force on the pool thread that runs the tasks.
      shell_exec::AbandonableWork::Scope in(work);
      while (auto task = queue->take()) sender.send(run_task(std::move(*task), &sender));
    });
  group.wait();
}

// Nothing waits for the job here, so it must own or share whatever it uses.
void spawn_job(std::function<void()> job) { collect_pool().enqueue(std::move(job)); }

void spawn_task_worker(std::vector<CollectTask> tasks, ResultSender sender,
                       std::shared_ptr<shell_exec::AbandonableWork> work) {
  trace::emit::instant_event("Spawning worker thread");
  // The thread outlives this call, so its closure takes the tasks, sender and work by move.
  try {
    // The tasks stop with the work that started the collection (the picker's).
    std::thread(sync::carry_stop_token([tasks = std::move(tasks), sender = std::move(sender),
                                        work = std::move(work)]() mutable {
      trace::emit::instant_event("Parallel execution started");
      run_tasks(std::move(tasks), std::move(sender), std::move(work));
    })).detach();
  } catch (...) {
    utils::abort_with("failed to spawn thread");
  }
}

std::shared_ptr<shell_exec::AbandonableWork> collection_work(const git::Repository& repo) {
  auto work = shell_exec::AbandonableWork::create();
  if (const auto& scratch = repo.scratch()) work->add_temporary(scratch->objects_dir);
  return work;
}

// The abandoned mark is set first, so code that reacts to the work or its child processes ending
// already finds it.
void give_up_tasks(shell_exec::AbandonableWork& work) {
  sync::mark_work_abandoned();
  work.give_up();
  shell_exec::AbandonableWork::end_own_child_groups();
}

}  // namespace qv::commands::listing::collect
