#include "sync/work_pool.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "sync/pool_size.hpp"
#include "sync/stop_scope.hpp"
#include "utils/abort.hpp"

namespace qv::sync {

struct WorkPool::Group {
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::shared_ptr<Task>> tasks;  // in the order given, until the wait ends
  std::size_t unfinished = 0;
  std::exception_ptr error;
  std::atomic<bool> failed{false};
};

namespace {
// The pool of the task this thread runs: a pool thread's own, or the one of a task that a
// waiting thread runs itself.
thread_local WorkPool* t_pool = nullptr;
}  // namespace

WorkPool::WorkPool(std::size_t threads) : size_(std::max<std::size_t>(threads, 1)) {}

WorkPool& WorkPool::process() {
  static WorkPool* pool = new WorkPool(pool_threads_from_env());
  return *pool;
}

WorkPool& WorkPool::current() { return t_pool != nullptr ? *t_pool : process(); }

void WorkPool::enqueue(std::function<void()> job) {
  auto task = std::make_shared<Task>();
  task->fn = std::move(job);
  task->pool = this;
  task->stop = current_stop_token();
  submit(std::move(task));
}

void WorkPool::submit(std::shared_ptr<Task> task) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    // Tasks that their group's waiter ran itself need no thread.
    while (!queue_.empty() && queue_.front()->claimed.load(std::memory_order_acquire)) queue_.pop_front();
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && started_ < size_) {
      ++started_;
      start = true;
    }
  }
  if (!start) {
    ready_.notify_one();
    return;
  }
  try {
    std::thread([this] { worker(); }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(mutex_);
      // The threads running already take the task; a pool without any cannot run it.
      if (--started_ == 0) utils::abort_with("failed to start a pool thread");
    }
    ready_.notify_one();
  }
}

void WorkPool::worker() {
  t_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return !queue_.empty(); });
    --idle_;
    std::shared_ptr<Task> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run(task);
    task.reset();
    lock.lock();
  }
}

bool WorkPool::run(const std::shared_ptr<Task>& task) {
  if (task->claimed.exchange(true, std::memory_order_acq_rel)) return false;
  WorkPool* outer = t_pool;
  t_pool = task->pool;
  std::shared_ptr<Group> group = std::move(task->group);
  StopScope stop(std::move(task->stop));
  if (!group) {
    try {
      task->fn();
    } catch (...) {
      std::terminate();
    }
  } else if (!group->failed.load(std::memory_order_acquire)) {
    try {
      task->fn();
    } catch (...) {
      std::lock_guard lock(group->mutex);
      if (!group->error) group->error = std::current_exception();
      group->failed.store(true, std::memory_order_release);
    }
  }
  // What the task holds (a channel's sender, say) goes before its group learns it finished.
  task->fn = nullptr;
  t_pool = outer;
  if (group) {
    std::lock_guard lock(group->mutex);
    if (--group->unfinished == 0) group->finished.notify_all();
  }
  return true;
}

TaskGroup::TaskGroup(WorkPool& pool) : pool_(pool), group_(std::make_shared<WorkPool::Group>()) {}

TaskGroup::~TaskGroup() {
  try {
    wait();
  } catch (...) {
  }
}

void TaskGroup::run(std::function<void()> fn) {
  auto task = std::make_shared<WorkPool::Task>();
  task->fn = std::move(fn);
  task->group = group_;
  task->pool = &pool_;
  task->stop = current_stop_token();
  {
    std::lock_guard lock(group_->mutex);
    group_->tasks.push_back(task);
    ++group_->unfinished;
  }
  pool_.submit(std::move(task));
}

void TaskGroup::wait() {
  // A task run here may add more to the group: the list is read afresh each time.
  for (std::size_t i = 0;; ++i) {
    std::shared_ptr<WorkPool::Task> task;
    {
      std::lock_guard lock(group_->mutex);
      if (i == group_->tasks.size()) break;
      task = group_->tasks[i];
    }
    WorkPool::run(task);
  }
  std::exception_ptr error;
  {
    std::unique_lock lock(group_->mutex);
    group_->finished.wait(lock, [this] { return group_->unfinished == 0; });
    group_->tasks.clear();
    error = std::exchange(group_->error, nullptr);
    group_->failed.store(false, std::memory_order_release);
  }
  if (error) std::rethrow_exception(error);
}

namespace detail {

std::size_t loop_threads(std::size_t chunks) {
  return std::max<std::size_t>(1, std::min(chunks, WorkPool::current().threads()));
}

void run_chunks(std::size_t n, std::size_t chunk, std::size_t threads,
                const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
  chunk = std::max<std::size_t>(chunk, 1);
  std::atomic<std::size_t> next{0};
  auto loop = [&](std::size_t slot) {
    try {
      for (;;) {
        std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= n) return;
        body(slot, begin, std::min(n, begin + chunk));
      }
    } catch (...) {
      // The other loops stop before their next chunk.
      next.store(n, std::memory_order_relaxed);
      throw;
    }
  };
  if (threads <= 1) return loop(0);
  TaskGroup group;
  for (std::size_t slot = 1; slot < threads; ++slot) group.run([&loop, slot] { loop(slot); });
  try {
    loop(0);
  } catch (...) {
    try {
      group.wait();
    } catch (...) {
    }
    throw;
  }
  group.wait();
}

}  // namespace detail

}  // namespace qv::sync
