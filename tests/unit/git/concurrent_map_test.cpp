#include "git/concurrent_map.hpp"

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qv::git::ConcurrentMap;

// While one key is computed, callers for that key wait for its value and never compute, and
// every other key (many share the computing key's shard) is read, written and computed,
// the computation itself using the map for other keys.
TEST(GitConcurrentMap, AComputationHoldsOnlyItsOwnKey) {
  ConcurrentMap<std::string, int> map;
  std::promise<void> go;
  auto release = go.get_future().share();
  std::latch inside(1);
  std::atomic<int> computed{0};
  std::thread first([&] {
    EXPECT_EQ(map.get_or_insert_with("k",
                                     [&] {
                                       ++computed;
                                       EXPECT_EQ(map.get_or_insert_with("inner", [] { return 7; }), 7);
                                       inside.count_down();
                                       release.wait();
                                       return 1;
                                     }),
              1);
  });
  inside.wait();
  std::vector<std::thread> same;
  for (int i = 0; i < 4; ++i)
    same.emplace_back([&] {
      EXPECT_EQ(map.get_or_insert_with("k", [&] { return 100 + ++computed; }), 1);
      EXPECT_EQ(map.get("k"), 1);
    });
  for (int i = 0; i < 64; ++i) {
    std::string key = "other" + std::to_string(i);
    EXPECT_EQ(map.get_or_insert_with(key, [i] { return i; }), i);
    map.put(key, i + 1);
    EXPECT_EQ(map.get(key), i + 1);
    EXPECT_FALSE(map.put_if_absent(key, 0));
  }
  EXPECT_TRUE(map.contains("inner"));
  go.set_value();
  first.join();
  for (auto& t : same) t.join();
  EXPECT_EQ(computed.load(), 1);
  EXPECT_EQ(map.size(), 66u);
}

// A computation that throws stores nothing: the next caller computes. Erased keys are gone.
TEST(GitConcurrentMap, FailedComputationsAndErasedKeysLeaveNoValue) {
  ConcurrentMap<std::string, int> map;
  EXPECT_THROW(map.get_or_insert_with("k", []() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_FALSE(map.contains("k"));
  EXPECT_EQ(map.get("k"), std::nullopt);
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.get_or_insert_with("k", [] { return 2; }), 2);
  EXPECT_TRUE(map.put_if_absent("j", 3));
  EXPECT_TRUE(map.erase("k"));
  EXPECT_FALSE(map.erase("k"));
  EXPECT_FALSE(map.contains("k"));
  EXPECT_EQ(map.get_or_insert_with("k", [] { return 4; }), 4);
  EXPECT_EQ(map.size(), 2u);
}

}  // namespace
