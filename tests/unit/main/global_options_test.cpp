/*
 * Checks the storing of global options in process-wide overrides and the rule for the thread pool
 * size.
 */
#include <gtest/gtest.h>

#include "config/deprecation/migrate.hpp"
#include "main/global_options.hpp"
#include "sync/pool_size.hpp"

namespace {

TEST(GlobalOptions, FirstValuesStayAndEmptyOverrideListsAreNotStored) {
  using namespace qv::main;
  // This must come before the other calls, since a stored value stays for the rest of the process.
  apply_global_options(std::nullopt, std::nullopt, {});
  EXPECT_FALSE(DIRECTORY_OVERRIDE.is_set());
  EXPECT_FALSE(CONFIG_SET_OVERRIDES.is_set());

  apply_global_options(std::filesystem::path("first"), std::nullopt, {"a = 1", "b = 2"});
  // The directory and the list keep their first values; the config path was still unset, so it is
  // taken from this second call.
  apply_global_options(std::filesystem::path("second"), std::filesystem::path("cfg.toml"), {"c = 3"});
  EXPECT_EQ(*DIRECTORY_OVERRIDE.get(), std::filesystem::path("first"));
  EXPECT_EQ(*CONFIG_PATH_OVERRIDE.get(), std::filesystem::path("cfg.toml"));
  EXPECT_EQ(*CONFIG_SET_OVERRIDES.get(), (std::vector<std::string>{"a = 1", "b = 2"}));

  EXPECT_FALSE(qv::config::deprecation::config_warnings_suppressed());
  suppress_config_warnings();
  EXPECT_TRUE(qv::config::deprecation::config_warnings_suppressed());
}

TEST(ThreadPool, SizingRule) {
  using qv::sync::pool_thread_count;
  // Twice the processor count. A count of 0 is treated like 4 and gives 8 as well.
  EXPECT_EQ(pool_thread_count(nullptr, 4), 8u);
  EXPECT_EQ(pool_thread_count(nullptr, 0), 8u);
  EXPECT_EQ(pool_thread_count(nullptr, 1), 2u);
  EXPECT_EQ(pool_thread_count("3", 4), 3u);
  // Set to anything else, even empty: the pool keeps its own default.
  EXPECT_EQ(pool_thread_count("", 4), std::nullopt);
  EXPECT_EQ(pool_thread_count("0", 4), std::nullopt);
  EXPECT_EQ(pool_thread_count("many", 4), std::nullopt);
}

}  // namespace
