#include "utils/text.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using qv::utils::escape_control_chars;

TEST(EscapeControlChars, EscapesControlCharactersOnly) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"plain \"quoted\" \\ back", "plain \"quoted\" \\ back"},
      {"tab\tand\nnewline", "tab\tand\nnewline"},
      {"\x1b[31mred", "\\u{1b}[31mred"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"cr\rlf", "cr\\rlf"},
      {"del\x7f", "del\\u{7f}"},
      {"c1 \xC2\x85 and \xC2\x9F", "c1 \\u{85} and \\u{9f}"},
      {"bell\x07", "bell\\u{7}"},
      {"keep \xC2\xA0 nbsp and \xE2\x9C\x93", "keep \xC2\xA0 nbsp and \xE2\x9C\x93"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.in), c.out) << c.in;
}

TEST(Utf8Lossy, ReplacesInvalidSequences) {
  EXPECT_EQ(qv::utils::utf8_lossy("ok \xE2\x9C\x93"), "ok \xE2\x9C\x93");
  EXPECT_EQ(qv::utils::utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(qv::utils::utf8_lossy("cut \xE2\x9C"), "cut \xEF\xBF\xBD");
  // One replacement per maximal invalid subpart.
  EXPECT_EQ(qv::utils::utf8_lossy("\xE0\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBDx");
  EXPECT_EQ(qv::utils::utf8_lossy("\xF0\x9F\x98x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(qv::utils::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

TEST(ScopedLabel, WordAndOptionalName) {
  EXPECT_EQ(qv::utils::scoped_label("user", std::nullopt), "user");
  EXPECT_EQ(qv::utils::scoped_label("project", "post-start"), "project:post-start");
}

TEST(NowEpochSecs, TestOverrideParsesUnsignedDecimalOnly) {
  setenv("QUORVEL_TEST_EPOCH", "+5", 1);
  EXPECT_EQ(qv::utils::now_epoch_secs(), 5u);
  setenv("QUORVEL_TEST_EPOCH", "1700000000", 1);
  EXPECT_EQ(qv::utils::now_epoch_secs(), 1700000000u);
  for (const char* bad : {"-5", "abc", "", "5x", "99999999999999999999999"}) {
    setenv("QUORVEL_TEST_EPOCH", bad, 1);
    EXPECT_GT(qv::utils::now_epoch_secs(), 1600000000u) << bad;
  }
  unsetenv("QUORVEL_TEST_EPOCH");
}

TEST(NowEpochSecs, AClockBeforeTheEpochReadsZero) {
  using std::chrono::system_clock;
  EXPECT_EQ(qv::utils::epoch_secs_of(system_clock::time_point(std::chrono::seconds(-5))), 0u);
  EXPECT_EQ(qv::utils::epoch_secs_of(system_clock::time_point(std::chrono::milliseconds(2500))), 2u);
}

}  // namespace
