/*
 * Pins the exact text shown for a TOML parse error: position line, quoted source line with gutter,
 * carets and message. Most cases parse a faulty text through rendered, so they cover the parser's
 * span and the display together. Others call render_error and position_of directly to reach spans
 * and offsets of their own choosing. The last test covers the escaping of control characters on
 * its own.
 */
#include <gtest/gtest.h>

#include "toml/document.hpp"
#include "utils/text.hpp"
#include "support/toml_error.hpp"

namespace {

using namespace qv::toml;
// The TOML layer's, not the template engine's of the same names.
using Span = qv::toml::Span;
using Value = qv::toml::Value;

// A text that parses records a failure and gives an empty string, which matches no expected block.
std::string rendered(std::string text) {
  auto doc = parse(std::move(text));
  EXPECT_FALSE(doc.ok());
  return doc.ok() ? std::string() : qvtest::render(*doc.error().find<ParseError>());
}

TEST(TomlErrorDisplay, CaretBlockByteForByte) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"duplicate key", "a = 1\na = 2\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | a = 2\n"
       "  | ^\n"
       "duplicate key\n"},
      {"wide characters count one column each", "k = \"\xE6\xBC\xA2\xE5\xAD\x97\" x\n",
       "TOML parse error at line 1, column 10\n"
       "  |\n"
       "1 | k = \"\xE6\xBC\xA2\xE5\xAD\x97\" x\n"
       "  |          ^\n"
       "expected a line end after the value\n"},
      {"a tab stays a tab and counts one", "[t]\n\tx = = 1\n",
       "TOML parse error at line 2, column 6\n"
       "  |\n"
       "2 | \tx = = 1\n"
       "  |      ^\n"
       "expected a value\n"},
      {"carets cover the span within the line", "a = \"open\nb = 1\n",
       "TOML parse error at line 1, column 5\n"
       "  |\n"
       "1 | a = \"open\n"
       "  |     ^^^^^\n"
       "unterminated string\n"},
      {"the end of the text counts as its last byte", "a = ",
       "TOML parse error at line 1, column 4\n"
       "  |\n"
       "1 | a = \n"
       "  |    ^\n"
       "expected a value\n"},
      {"a CR before the LF stays in the quoted line", "a = 1\r\nb = = 2\r\n",
       "TOML parse error at line 2, column 5\n"
       "  |\n"
       "2 | b = = 2\r\n"
       "  |     ^\n"
       "expected a value\n"},
      {"control characters are escaped, carets follow the shown line", "a = \"\xC2\x85\" x\n",
       "TOML parse error at line 1, column 9\n"
       "  |\n"
       "1 | a = \"\\u{85}\" x\n"
       "  |              ^\n"
       "expected a line end after the value\n"},
      {"an escape sequence never reaches the terminal", "a = \"\x1b[31m\"\n",
       "TOML parse error at line 1, column 6\n"
       "  |\n"
       "1 | a = \"\\u{1b}[31m\"\n"
       "  |      ^\n"
       "control character not allowed in a string\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rendered(c.text), c.want) << c.name;
}

TEST(TomlErrorDisplay, GutterGrowsWithTheLineNumber) {
  std::string text;
  for (int i = 1; i < 12; ++i) text += "k" + std::to_string(i) + " = 1\n";
  text += "key = \"x\" !\n";
  EXPECT_EQ(rendered(text),
            "TOML parse error at line 12, column 11\n"
            "   |\n"
            "12 | key = \"x\" !\n"
            "   |           ^\n"
            "expected a line end after the value\n");
  // The last line starts at byte 13, so {21, 24} covers its final three letters, from column 9.
  EXPECT_EQ(render_error("a\nb\n\n\n\n\n\n\n\n\n\nline twelve\n", {21, 24}, "m"),
            "TOML parse error at line 12, column 9\n"
            "   |\n"
            "12 | line twelve\n"
            "   |         ^^^\n"
            "m\n");
}

TEST(TomlErrorDisplay, PositionsCountCharactersFromLineFeeds) {
  EXPECT_EQ(position_of("", 0).line, 1u);
  EXPECT_EQ(position_of("ab\ncd", 3).line, 2u);
  EXPECT_EQ(position_of("ab\ncd", 3).column, 1u);
  EXPECT_EQ(position_of("\xC3\xA9x", 2).column, 2u);
  EXPECT_EQ(position_of("ab\n", 99).line, 1u);
  EXPECT_EQ(position_of("ab\n", 99).column, 3u);
  // Even an empty span in an empty text gets one caret.
  EXPECT_EQ(render_error("", {0, 0}, "empty"),
            "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nempty\n");
}

// The rule the caret display and the reader errors escape by.
TEST(TomlErrorDisplay, EscapesControlsOnly) {
  using qv::utils::escape_control_chars;
  EXPECT_EQ(escape_control_chars("tab\tand\nline \"q\" \\"), "tab\tand\nline \"q\" \\");
  // The length is given because the string starts with a zero byte, which would otherwise end it.
  EXPECT_EQ(escape_control_chars(std::string("\x00\r\x1b\x7f", 4)), "\\0\\r\\u{1b}\\u{7f}");
  // U+009F is a control character and is escaped; U+00A0 is a no-break space and stays.
  EXPECT_EQ(escape_control_chars("\xC2\x9F\xC2\xA0"), "\\u{9f}\xC2\xA0");
}

}  // namespace
