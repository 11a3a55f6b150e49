/*
 * Starts eight threads on a semaphore of two permits and checks that at most two hold one together
 * and that both come back.
 */
#include "sync/semaphore.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Semaphore, BoundsHoldersAndReturnsPermitsWhenGuardsGo) {
  auto sem = qv::sync::Semaphore::create(2);
  std::atomic<int> inside{0}, peak{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto permit = sem->acquire();
      int now = ++inside;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      --inside;
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(peak.load(), 2);
  EXPECT_EQ(sem->available_for_tests(), 2u);
  {
    auto a = sem->acquire();
    // The moved-from guard must not return a permit as well: one is out while moved lives, two are
    // back afterwards.
    auto moved = std::move(a);
    EXPECT_EQ(sem->available_for_tests(), 1u);
  }
  EXPECT_EQ(sem->available_for_tests(), 2u);
}

}  // namespace
