#include "sync/awaited.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qv::sync {
namespace {

// Waiters registered before the value run when it is given, those after it at once; the first
// value given is the one every waiter sees.
TEST(Awaited, EveryWaiterSeesTheFirstValueGivenOnce) {
  Awaited<std::string> value;
  std::vector<std::string> seen;
  value.then([&](const std::string& v) { seen.push_back("before " + v); });
  EXPECT_TRUE(seen.empty());
  value.give("one");
  value.give("two");
  value.then([&](const std::string& v) { seen.push_back("after " + v); });
  EXPECT_EQ(seen, (std::vector<std::string>{"before one", "after one"}));
}

// A waiter registered while another thread gives the value runs exactly once.
TEST(Awaited, AWaiterRacingTheValueRunsOnce) {
  for (int round = 0; round < 200; ++round) {
    Awaited<int> value;
    std::atomic<int> runs{0};
    std::jthread giver([&] { value.give(round); });
    value.then([&](const int& v) {
      EXPECT_EQ(v, round);
      ++runs;
    });
    giver.join();
    EXPECT_EQ(runs.load(), 1);
  }
}

}  // namespace
}  // namespace qv::sync
