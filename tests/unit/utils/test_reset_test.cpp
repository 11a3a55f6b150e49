#include "utils/test_reset.hpp"

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sync/process_cell.hpp"

namespace {

// A renewal between cases puts a fresh value in place while one taken before stays whole: a
// worker still running from the earlier case keeps reading and writing what it holds, and
// the next case never sees it.
TEST(Renewable, ARenewalLeavesEarlierHoldersTheirValueAndStartsAFreshOne) {
  static qv::utils::Renewable<std::map<std::string, int>> table;
  static qv::sync::ProcessCell<std::string> cell;
  table->emplace("before", 1);
  ASSERT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  const std::string* held_text = cell.get();
  std::map<std::string, int>& held = table.get();

  // The worker writes into what it holds across the renewal.
  std::atomic<bool> renewed{false};
  std::thread worker([&] {
    while (!renewed.load()) std::this_thread::yield();
    held.emplace("late", 2);
  });
  qv::utils::reset_for_tests();
  renewed.store(true);
  worker.join();

  EXPECT_TRUE(table->empty());
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(*held_text, "first");
  EXPECT_TRUE(cell.set("again"));
  EXPECT_EQ(*cell.get(), "again");
}

}  // namespace
