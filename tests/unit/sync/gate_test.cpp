#include "sync/gate.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qv::sync::Gate;
using namespace std::chrono_literals;

// Whether `flag` is set within `within`: a gate that holds someone must not let them by in
// that time, and one that lets them by does so well within it.
bool set_within(const std::atomic<bool>& flag, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

constexpr auto kHeld = 100ms;
constexpr auto kLetBy = 30s;

TEST(Gate, ClosedGateHoldsEveryWaiterUntilItOpens) {
  Gate gate(0);
  std::vector<std::atomic<bool>> passed(3);
  std::vector<std::thread> waiters;
  for (auto& p : passed)
    waiters.emplace_back([&gate, &p] {
      gate.wait();
      p = true;
    });
  for (auto& p : passed) EXPECT_FALSE(set_within(p, kHeld));
  gate.open();
  for (auto& p : passed) EXPECT_TRUE(set_within(p, kLetBy));
  for (auto& t : waiters) t.join();
  // Open, it holds no one, and `wait` took no place.
  gate.narrow(1);
  gate.wait();
  auto pass = gate.enter();
}

TEST(Gate, NarrowingKeepsWhoIsInsideAndAdmitsTheNextOnlyWhenThereIsRoom) {
  Gate gate;
  std::atomic<bool> passed{false};
  std::thread next;
  {
    auto first = gate.enter();
    {
      auto second = gate.enter();
      {
        auto third = gate.enter();
        gate.narrow(2);
        next = std::thread([&] {
          auto pass = gate.enter();
          passed = true;
        });
        EXPECT_FALSE(set_within(passed, kHeld));
      }
      // Two inside a gate of two.
      EXPECT_FALSE(set_within(passed, kHeld));
    }
    EXPECT_TRUE(set_within(passed, kLetBy));
  }
  next.join();
}

TEST(Gate, OpeningAFullGateLetsTheWaitersIn) {
  Gate gate(1);
  auto held = gate.enter();
  std::atomic<bool> passed{false};
  std::thread next([&] {
    auto pass = gate.enter();
    passed = true;
  });
  EXPECT_FALSE(set_within(passed, kHeld));
  gate.open();
  EXPECT_TRUE(set_within(passed, kLetBy));
  next.join();
}

}  // namespace
