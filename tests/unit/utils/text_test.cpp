/*
 * Pins down, mostly with tables of input and expected output, how the text helpers treat control
 * characters, malformed UTF-8, white space, ASCII case, lists, numbers and the clock. Helpers that
 * look alike are given similar bytes on purpose, so that the differences between them stay fixed.
 * The tests share no fixture; the one that sets an environment variable has to clear it again,
 * since that state belongs to the whole process.
 */
#include "path/path.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qv::utils::escape_control_chars;

TEST(EscapeControlChars, EscapesControlCharactersOnly) {
  struct Case {
    std::string in, out;
  };
  // The NUL case passes its length, 7, because a std::string built from the bare literal would end
  // at the zero byte.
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

TEST(EscapeForDisplay, AlsoBidiControlsAndRawC1Bytes) {
  using qv::utils::escape_for_display;
  struct Case {
    std::string in, out;
  };
  // Some literals are split in two because a hex escape takes in every hex digit after it:
  // "\x9b31" would be one oversized escape, not a byte followed by "31".
  std::vector<Case> cases = {
      {"plain \"quoted\" \\ tab\tlf\n", "plain \"quoted\" \\ tab\tlf\n"},
      {"\x1b[31mred\r", "\\u{1b}[31mred\\r"},
      {"c1 \xC2\x9B", "c1 \\u{9b}"},
      // A raw C1 byte is not a character: written as the byte it is.
      {"raw \x9b" "31m \x80\x9f", "raw \\x9b31m \\x80\\x9f"},
      // Other invalid bytes are no control, but no terminal shows them as they are either.
      {"bad \xff\xa0", "bad \\xff\\xa0"},
      {"cut \xe2\x80", "cut \\xe2\\x80"},
      {"\u202A\u202B\u202C\u202D\u202E", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}"},
      {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\u2029\u206A \u200F \xE2\x9C\x93", "\u2029\u206A \u200F \xE2\x9C\x93"},  // neighbours stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_display(c.in), c.out) << testing::PrintToString(c.in);
  // Logs keep the rule of escape_control_chars: bidi characters and invalid bytes stay.
  EXPECT_EQ(escape_control_chars("\u202E\x9b"), "\u202E\x9b");
}

TEST(EscapeLineForDisplay, LineBreaksAndTabsToo) {
  using qv::utils::escape_line_for_display;
  // One input goes through every kind of escape at once. The line feed and the tab are what set
  // this function apart from escape_for_display, which keeps both.
  EXPECT_EQ(escape_line_for_display("a\nb\tc\r\x1b\xff\u202E"), "a\\nb\\tc\\r\\u{1b}\\xff\\u{202e}");
  EXPECT_EQ(escape_line_for_display("feature/x"), "feature/x");
}

TEST(EscapeInvalidUtf8, WritesEveryByteOutsideACharacterInHex) {
  using qv::utils::escape_invalid_utf8;
  EXPECT_EQ(escape_invalid_utf8("plain \xE2\x9C\x93"), "plain \xE2\x9C\x93");
  EXPECT_EQ(escape_invalid_utf8("b\xff" "d"), "b\\xffd");
  // E2 9C starts a three-byte character properly, but without its last byte neither belongs to a
  // character, so both are written in hex.
  EXPECT_EQ(escape_invalid_utf8("cut \xE2\x9C"), "cut \\xe2\\x9c");
  // C0 can start no valid sequence, which leaves AF a stray byte as well; the "!" after them is
  // untouched.
  EXPECT_EQ(escape_invalid_utf8("\x80\xC0\xAF!"), "\\x80\\xc0\\xaf!");
  EXPECT_EQ(escape_invalid_utf8(""), "");
  // A path that is no UTF-8 shows its bytes on the terminal.
  EXPECT_EQ(qv::path::format_path_for_terminal("/srv/b\xff" "d"), "'/srv/b\\xffd'");
}

TEST(Utf8Lossy, ReplacesInvalidSequences) {
  EXPECT_EQ(qv::utils::utf8_lossy("ok \xE2\x9C\x93"), "ok \xE2\x9C\x93");
  EXPECT_EQ(qv::utils::utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(qv::utils::utf8_lossy("cut \xE2\x9C"), "cut \xEF\xBF\xBD");
  // One replacement per maximal invalid subpart.
  EXPECT_EQ(qv::utils::utf8_lossy("\xE0\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBDx");
  // F0 9F 98 is a proper start of a four-byte character, so the three bytes share one replacement.
  // In the case above, 80 may not follow E0, so each of the two bytes gets its own.
  EXPECT_EQ(qv::utils::utf8_lossy("\xF0\x9F\x98x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(qv::utils::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

TEST(Utf8Check, StrictAboutEveryMalformedForm) {
  struct Case {
    std::string bytes;
    size_t bad;  // offset of the first bad sequence, npos when valid
  };
  // npos serves as the "no bad sequence" answer, which also tells a valid text from one that is
  // bad at offset 0.
  constexpr size_t ok = std::string::npos;
  std::vector<Case> cases = {
      {"", ok},
      {"ok \xc3\xa9 \xE2\x9C\x93 \xF0\x9F\x98\x80", ok},
      {"\xF4\x8F\xBF\xBF", ok},  // U+10FFFF
      {"a\xff" "b", 1},
      {"ab\xe2\x82", 2},           // cut off
      {"\xed\xa0\x80", 0},         // surrogate
      {"x\xc0\xaf", 1},            // overlong "/"
      {"\xE0\x80\xAF", 0},         // overlong, three bytes
      {"\xF0\x80\x80\xAF", 0},     // overlong, four bytes
      {"\xF4\x90\x80\x80", 0},     // past U+10FFFF
      {"\x80", 0},                  // stray continuation byte
      {"\xc3\xa9\xc3", 2},
  };
  // Both functions are checked against the same row, so they cannot drift apart. In the last row
  // C3 A9 fills offsets 0 and 1, and the lone C3 is reported at 2.
  for (const auto& c : cases) {
    EXPECT_EQ(qv::utils::invalid_utf8_at(c.bytes), c.bad) << c.bytes;
    EXPECT_EQ(qv::utils::is_valid_utf8(c.bytes), c.bad == ok) << c.bytes;
  }
}

TEST(Trim, AsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(qv::utils::trim(" \t\r\n\v\fa b\n"), "a b");
  EXPECT_EQ(qv::utils::trim("\xC2\xA0" "a" "\xC2\xA0"), "\xC2\xA0" "a" "\xC2\xA0");  // ASCII only
  struct Case {
    std::string in, both, end;
  };
  // White space of different widths may be mixed at an end: in the first row both the line feed
  // and U+3000 before it go, while the space between x and y stays. The end-only variant leaves
  // the front alone, yet empties a text that is all white space.
  std::vector<Case> cases = {
      {"\u00a0 x y\u3000\n", "x y", "\u00a0 x y"},
      {" \u2003 ", "", ""},
      {"\u2002\u1680x\u2028\u205f", "x", "\u2002\u1680x"},
      {"\xC2\x85x\xC2\x85", "x", "\xC2\x85x"},                  // NEL
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // zero width space is not white space
      {"\x85x\x85", "\x85x\x85", "\x85x\x85"},                  // a stray byte is not NEL
      {"\xC0\xA0x ", "\xC0\xA0x", "\xC0\xA0x"},                // nor an overlong space a space
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::utils::trim_unicode(c.in), c.both) << c.in;
    EXPECT_EQ(qv::utils::trim_unicode_end(c.in), c.end) << c.in;
  }
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(qv::utils::ascii_lower("HeLLo-Z@[ \xC3\x89"), "hello-z@[ \xC3\x89");
  EXPECT_TRUE(qv::utils::ascii_ieq("Trace", "tRACE"));
  EXPECT_FALSE(qv::utils::ascii_ieq("trace", "traces"));
  EXPECT_FALSE(qv::utils::ascii_ieq("\xC3\x89", "\xC3\xA9"));
  // "[" is 5B and "{" is 7B, the same 20 hex apart as an upper and a lower case letter, so a
  // comparison that merely ignored that bit would call them equal.
  EXPECT_FALSE(qv::utils::ascii_ieq("[", "{"));
}

TEST(JoinAndSplit, EmptyPiecesKeptBothWays) {
  using qv::utils::join;
  using qv::utils::split;
  const std::vector<std::string> words = {"a", "", "c"};
  EXPECT_EQ(join(words, ", "), "a, , c");
  // The span left is an empty string and "c". The separator is still written after the empty first
  // piece, giving "/c".
  EXPECT_EQ(join(std::span(words).subspan(1), "/"), "/c");
  EXPECT_EQ(join(std::vector<std::string>{}, ","), "");
  EXPECT_EQ(split("a//c", '/'), (std::vector<std::string_view>{"a", "", "c"}));
  // Splitting an empty text gives one empty piece, not none. Joining either list gives "", so that
  // one case does not survive the way back.
  EXPECT_EQ(split("", '/'), (std::vector<std::string_view>{""}));
  auto parts = split("group/sub/repo", '/');
  EXPECT_EQ(join(std::span(parts).first(2), "/"), "group/sub");
}

// Both parsers must use up the whole text and refuse a value past UINT64_MAX instead of wrapping
// round. They differ only on a single leading plus, which parse_unsigned accepts.
TEST(NumberParsers, SignsDigitsAndOverflow) {
  struct Case {
    std::string text;
    std::optional<uint64_t> digits, unsigned_value;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"+42", std::nullopt, 42},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::utils::parse_digits(c.text), c.digits) << c.text;
    EXPECT_EQ(qv::utils::parse_unsigned(c.text), c.unsigned_value) << c.text;
  }
}

// Every byte outside a character counts as one, so the cut E2 80 counts 2, whereas utf8_lossy
// writes a single replacement for such a cut sequence.
TEST(CodePointCount, CharactersAndEachStrayByte) {
  struct Case {
    std::string text;
    size_t count;
  };
  const Case cases[] = {
      {"", 0}, {"abc", 3}, {"\xC3\xA9t\xC3\xA9", 3}, {"\xF0\x9F\x9A\xA7", 1}, {"\x80\x80", 2}, {"\xE2\x80", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::utils::code_point_count(c.text), c.count) << testing::PrintToString(c.text);
    EXPECT_EQ(qv::utils::code_point_count(c.text), qv::utils::code_points(c.text).size());
  }
}

TEST(ScopedLabel, WordAndOptionalName) {
  EXPECT_EQ(qv::utils::scoped_label("user", std::nullopt), "user");
  EXPECT_EQ(qv::utils::scoped_label("project", "post-start"), "project:post-start");
}

TEST(NowEpochSecs, TestOverrideParsesUnsignedDecimalOnly) {
  // Each change of the variable is followed by reread_test_variables before the clock is asked;
  // keep that order when adding cases.
  setenv("QUORVEL_TEST_EPOCH", "+5", 1);
  qv::utils::reread_test_variables();
  EXPECT_EQ(qv::utils::now_epoch_secs(), 5u);
  setenv("QUORVEL_TEST_EPOCH", "1700000000", 1);
  qv::utils::reread_test_variables();
  EXPECT_EQ(qv::utils::now_epoch_secs(), 1700000000u);
  // A value that does not parse is ignored, not read as zero: the result must then lie past
  // 1600000000, a moment in September 2020. The longest entry is all digits but does not fit 64
  // bits.
  for (const char* bad : {"-5", "abc", "", "5x", "99999999999999999999999"}) {
    setenv("QUORVEL_TEST_EPOCH", bad, 1);
    qv::utils::reread_test_variables();
    EXPECT_GT(qv::utils::now_epoch_secs(), 1600000000u) << bad;
  }
  // Clears the override and rereads, so that later tests in the same process do not see it.
  unsetenv("QUORVEL_TEST_EPOCH");
  qv::utils::reread_test_variables();
}

TEST(NowEpochSecs, AClockBeforeTheEpochReadsZero) {
  using std::chrono::system_clock;
  // The result is compared as unsigned, so a negative count must be clamped to 0 or it would turn
  // into a huge number. Fractions are cut off: 2500 ms gives 2.
  EXPECT_EQ(qv::utils::epoch_secs_of(system_clock::time_point(std::chrono::seconds(-5))), 0u);
  EXPECT_EQ(qv::utils::epoch_secs_of(system_clock::time_point(std::chrono::milliseconds(2500))), 2u);
}

}  // namespace
