#include "sync/work_pool.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qv::sync::TaskGroup;
using qv::sync::WorkPool;

// Pools live as long as the process, as the program's do.
WorkPool& pool_of(size_t threads) {
  static WorkPool* one = new WorkPool(1);
  static WorkPool* two = new WorkPool(2);
  static WorkPool* four = new WorkPool(4);
  return threads == 1 ? *one : threads == 2 ? *two : *four;
}

// Holds a thread of `pool` in a job until `release` is set.
void hold(WorkPool& pool, std::promise<void>& release) {
  auto held = std::make_shared<std::promise<void>>();
  auto started = held->get_future();
  pool.enqueue([held, done = release.get_future().share()] {
    held->set_value();
    done.wait();
  });
  started.wait();
}

// Groups three deep, each task starting four more: every task runs once, on pools smaller
// than the number of tasks waiting at once.
void nest(WorkPool& pool, int depth, std::vector<std::atomic<int>>& runs, std::atomic<int>& next) {
  TaskGroup group(pool);
  for (int i = 0; i < 4; ++i)
    group.run([&, depth] {
      ++runs[static_cast<size_t>(next++)];
      EXPECT_EQ(&WorkPool::current(), &pool);
      if (depth > 0) nest(WorkPool::current(), depth - 1, runs, next);
    });
  group.wait();
}

TEST(WorkPool, NestedGroupsRunEveryTaskOnceOnSmallPools) {
  for (size_t threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(4 + 16 + 64);
    std::atomic<int> next{0};
    nest(pool_of(threads), 2, runs, next);
    EXPECT_EQ(next.load(), 84);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  }
}

// With the pool's only thread held by a job, a group's wait runs the group's tasks itself
// (as a task of that pool), in the order given, and what they captured is gone when it returns.
TEST(WorkPool, WaitRunsTheGroupsTasksWhenThePoolIsBusy) {
  WorkPool& pool = pool_of(1);
  std::promise<void> release;
  hold(pool, release);

  auto captured = std::make_shared<int>(0);
  std::vector<int> order;
  TaskGroup group(pool);
  for (int i = 0; i < 5; ++i)
    group.run([&order, &pool, i, captured] {
      EXPECT_EQ(&WorkPool::current(), &pool);
      order.push_back(i);
    });
  group.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(captured.use_count(), 1);
  release.set_value();
}

TEST(WorkPool, EnqueuedJobsRunAndCurrentIsTheirPool) {
  WorkPool& pool = pool_of(2);
  std::vector<std::promise<const WorkPool*>> seen(6);
  for (auto& p : seen) pool.enqueue([&p] { p.set_value(&WorkPool::current()); });
  for (auto& p : seen) EXPECT_EQ(p.get_future().get(), &pool);
  EXPECT_EQ(&WorkPool::current(), &WorkPool::process());
}

// The first exception reaches the waiter; tasks that had not started are dropped, and the
// group serves again afterwards.
TEST(WorkPool, WaitThrowsTheFirstExceptionAndDropsTheRest) {
  WorkPool& pool = pool_of(1);
  std::promise<void> release;
  hold(pool, release);

  std::atomic<int> after{0};
  TaskGroup group(pool);
  group.run([] { throw std::runtime_error("first"); });
  group.run([] { throw std::runtime_error("second"); });
  group.run([&] { ++after; });
  try {
    group.wait();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "first");
  }
  EXPECT_EQ(after.load(), 0);
  group.run([&] { ++after; });
  group.wait();
  EXPECT_EQ(after.load(), 1);
  release.set_value();
}

// Every index once, whatever the split: empty, shorter than a chunk, exact and uneven
// multiples, one chunk per index, on pools of one and more threads and from inside a task.
TEST(WorkPool, LoopsCoverEveryIndexOnce) {
  struct Case {
    size_t n, chunk;
  };
  const Case cases[] = {{0, 4}, {1, 4}, {3, 64}, {64, 64}, {65, 64}, {1000, 7}, {1001, 1}, {257, 0}};
  for (size_t threads : {1, 2, 4})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(c.n) + " by " + std::to_string(c.chunk));
      auto check = [&] {
        std::vector<std::atomic<int>> seen(c.n);
        qv::sync::parallel_for(c.n, c.chunk, [&](size_t begin, size_t end) {
          EXPECT_LE(end - begin, std::max<size_t>(c.chunk, 1));
          for (size_t i = begin; i != end; ++i) ++seen[i];
        });
        for (auto& s : seen) EXPECT_EQ(s.load(), 1);

        std::vector<std::atomic<int>> visited(c.n);
        std::vector<size_t> items(c.n);
        for (size_t i = 0; i < c.n; ++i) items[i] = i;
        qv::sync::parallel_for_each(items.begin(), items.end(), [&](size_t i) { ++visited[i]; });
        for (auto& v : visited) EXPECT_EQ(v.load(), 1);
      };
      TaskGroup group(pool_of(threads));
      group.run(check);
      group.wait();
    }
}

// A chunk's exception reaches the caller; on a pool of one thread the caller runs every chunk
// itself, so no chunk starts after the one that threw.
TEST(WorkPool, ALoopPassesOnTheFirstExceptionAndStops) {
  for (size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<size_t> calls{0};
    auto loop = [&] {
      qv::sync::parallel_for(10000, 1, [&](size_t begin, size_t) {
        ++calls;
        if (begin == 3) throw std::runtime_error("stop");
      });
    };
    TaskGroup group(pool_of(threads));
    group.run(loop);
    EXPECT_THROW(group.wait(), std::runtime_error);
    if (threads == 1) {
      EXPECT_EQ(calls.load(), 4u);
    }
  }
}

}  // namespace
