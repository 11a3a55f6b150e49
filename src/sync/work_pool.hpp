#pragma once
// The program's work pools: a fixed number of threads each, started as work arrives and never
// stopped; task groups whose wait runs the group's own queued tasks on the waiting thread, so
// that groups nest on a pool of any size without deadlock; fire-and-forget jobs; and the
// chunked loops built on groups. A task runs under the stop token of the thread that handed
// it over.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace qv::sync {

class TaskGroup;

class WorkPool {
 public:
  // A pool of at most `threads` threads (at least one). Never destroyed: work that nobody
  // waits for any more may still run on it while the process ends.
  explicit WorkPool(std::size_t threads);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  ~WorkPool() = delete;

  // The process-wide pool, sized from the environment (`pool_threads_from_env`).
  static WorkPool& process();
  // The pool whose task the calling thread is running, else the process-wide pool.
  static WorkPool& current();

  std::size_t threads() const { return size_; }

  // Runs `job` on one of the pool's threads; nobody waits for it. A job must not throw.
  void enqueue(std::function<void()> job);

 private:
  friend class TaskGroup;
  struct Group;
  struct Task {
    std::function<void()> fn;
    std::shared_ptr<Group> group;  // null for a fire-and-forget job
    WorkPool* pool = nullptr;
    std::stop_token stop;  // the handing thread's (sync/stop_scope.hpp)
    std::atomic<bool> claimed{false};
  };

  void submit(std::shared_ptr<Task> task);
  void worker();
  // Runs `task` unless another thread has claimed it; true when this call ran it.
  static bool run(const std::shared_ptr<Task>& task);

  const std::size_t size_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Task>> queue_;
  std::size_t started_ = 0;
  std::size_t idle_ = 0;
};

// Tasks run on a pool and waited for together. The first exception a task throws is thrown
// again by `wait`, and the group's tasks that had not started by then are dropped.
class TaskGroup {
 public:
  explicit TaskGroup(WorkPool& pool = WorkPool::current());
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for the tasks still running (an exception of theirs is dropped).
  ~TaskGroup();

  void run(std::function<void()> task);
  // Runs the group's tasks that no pool thread has taken, on this thread and in the order
  // given, then waits for the others.
  void wait();

 private:
  WorkPool& pool_;
  std::shared_ptr<WorkPool::Group> group_;
};

namespace detail {
// How many threads share a loop of `chunks` chunks: the calling thread and its pool's, one
// per chunk at most.
std::size_t loop_threads(std::size_t chunks);
// Calls `body(slot, begin, end)` for every chunk of at most `chunk` indices of [0, n), the
// chunks taken in index order by `threads` loops (the calling thread's own among them), each
// with its own slot in [0, threads).
void run_chunks(std::size_t n, std::size_t chunk, std::size_t threads,
                const std::function<void(std::size_t, std::size_t, std::size_t)>& body);
inline std::size_t chunk_count(std::size_t n, std::size_t chunk) { return chunk == 0 ? n : (n + chunk - 1) / chunk; }
}  // namespace detail

// Calls `body(begin, end)` over [0, n) in chunks of at most `chunk` indices, side by side on
// the calling thread and its pool; chunks start in index order.
template <class Body>
void parallel_for(std::size_t n, std::size_t chunk, Body&& body) {
  std::size_t chunks = detail::chunk_count(n, chunk);
  detail::run_chunks(n, chunk, detail::loop_threads(chunks),
                     [&](std::size_t, std::size_t begin, std::size_t end) { body(begin, end); });
}

// `f(item)` for every item of [first, last), one item at a time, starting in order.
template <class It, class F>
void parallel_for_each(It first, It last, F&& f) {
  parallel_for(static_cast<std::size_t>(last - first), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) f(first[i]);
  });
}

}  // namespace qv::sync
