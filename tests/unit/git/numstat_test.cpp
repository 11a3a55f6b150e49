/*
 * Runs a table of tab-separated count lines through a parser that answers with both counts or with
 * nothing.
 */
#include <gtest/gtest.h>

#include "git/parse.hpp"

namespace {

// Colour escapes and a leading bar are passed over and the path may be absent. A dash gives no
// answer here, whereas parse_numstat_z reads it as zero.
TEST(NumstatLine, CountsOrNothing) {
  using qv::git::parse::parse_numstat_line;
  using P = std::pair<uint64_t, uint64_t>;
  struct Case {
    const char* line;
    std::optional<P> want;
  } cases[] = {
      {"12\t3\tsrc/main.rs", P{12, 3}},
      {"\x1b[32m12\x1b[m\t\x1b[31m3\x1b[m\tsrc/main.rs", P{12, 3}},
      {"+5\t+2\tpath", P{5, 2}},
      {"12\t3", P{12, 3}},
      {"| 7\t1\tREADME.md", P{7, 1}},
      {"18446744073709551615\t0\tbig", P{18446744073709551615ull, 0}},
      {"18446744073709551616\t0\tbig", std::nullopt},
      {"-\t-\tlogo.png", std::nullopt},
      {"5\t-\tfile", std::nullopt},
      {"12 3 path", std::nullopt},
      {"12\t\tpath", std::nullopt},
      {"-5\t3\tpath", std::nullopt},
      {"+\t3\tpath", std::nullopt},
      {"no digits here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_numstat_line(c.line), c.want) << c.line;
}

}  // namespace
