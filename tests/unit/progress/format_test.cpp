/*
 * Pins down the exact strings that progress messages build from file counts, byte totals and
 * reflink results, colour codes included.
 */
#include <gtest/gtest.h>

#include "progress/format.hpp"

using namespace qv::progress;

TEST(ProgressFormat, Counts) {
  EXPECT_EQ(format_count(0), "0");
  EXPECT_EQ(format_count(999), "999");
  EXPECT_EQ(format_count(1000), "1,000");
  EXPECT_EQ(format_count(1234567), "1,234,567");
  EXPECT_EQ(format_count(18446744073709551615ull), "18,446,744,073,709,551,615");
}

TEST(ProgressFormat, Bytes) {
  struct Case {
    uint64_t n;
    const char* text;
  } cases[] = {{0, "0 B"},          {1023, "1023 B"},         {1024, "1.0 KiB"},
               {1536, "1.5 KiB"},   {1048576, "1.0 MiB"},     {1048575, "1024.0 KiB"},
               {10485760, "10.0 MiB"}, {1ull << 50, "1024.0 TiB"}};
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
}

TEST(ProgressFormat, Summaries) {
  // Zero files give an empty summary whatever the byte total.
  EXPECT_EQ(format_copy_summary(0, 500), "");
  EXPECT_EQ(format_copy_summary(1, 10), " \x1b[90m(1 file · 10 B\x1b[39m\x1b[90m)\x1b[39m");
  EXPECT_EQ(format_copy_summary(2000, 2048), " \x1b[90m(2,000 files · 2.0 KiB\x1b[39m\x1b[90m)\x1b[39m");
  // The total is the sum of both arguments: 3 + 2 = 5.
  EXPECT_EQ(format_reflink_summary(3, 2), " \x1b[90m(3 of 5 reflinked)\x1b[39m");
  EXPECT_EQ(format_reflink_summary(3, 0), " \x1b[90m(reflinked, no extra disk)\x1b[39m");
  EXPECT_EQ(format_reflink_summary(0, 2), " \x1b[90m(full copy)\x1b[39m");
  EXPECT_EQ(format_reflink_summary(0, 0), "");
}
