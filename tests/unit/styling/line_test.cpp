/*
 * Pins down how terminal text is measured, styled, padded and cut, in display columns rather than
 * bytes. Width rules come first because padding, fitting and truncation count by them:
 * display_width counts the characters of an escape sequence, visible_width skips them. Later tests
 * go from one style's escapes to segments and lines, and end with cutting a string. Expected
 * strings are compared byte for byte, so the order of escapes and the way a style is closed matter
 * too.
 */
#include <gtest/gtest.h>

#include "styling/line.hpp"

using namespace qv::styling;
using namespace qv::styling::line;

// A carriage return directly followed by a line feed counts as one column, so \r\r\n\n is 3: \r,
// \r\n, \n. The escape character takes a column too, which makes \x1b[31m 5 wide.
TEST(DisplayWidth, Table) {
  struct Case {
    const char* text;
    size_t width;
  } cases[] = {
      {"", 0},
      {"a\tb", 3},
      {"\r\n", 1},
      {"\r\r\n\n", 3},
      {"a\r\nb\r\n", 4},
      {"\r", 1},
      {"a\rb", 3},
      {"\x1b[31m", 5},
      {"日本", 4},
      {"e\u0301", 1},                                  // combining accent
      {"\u200b", 0},                                   // zero-width space
      {"\U0001F600", 2},                               // emoji, wide by default
      {"\u2764", 1},                                   // heart without selector: narrow
      {"\u2764\uFE0F", 2},                             // with VS16: emoji presentation
      {"\u2764\uFE0E", 1},                             // with VS15: text presentation
      {"#\uFE0F\u20E3", 2},                            // keycap sequence
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},  // ZWJ family is one glyph
      {"\u2764\u200D\U0001F525", 2},                  // ZWJ sequence on a narrow base: one glyph
      {"\U0001F44D\U0001F3FD", 2},                     // skin-tone modifier: one glyph
      {"\u261D\U0001F3FD", 2},                         // modifier on a narrow base
      {"\U0001F3FD", 2},                                // a modifier alone is a glyph of its own
      {"a\U0001F44D\U0001F3FDb", 4},
      {"\U0001F1FA\U0001F1F8", 2},                     // flag
      {"\xff", 1},                                     // invalid byte
      {"\u00a0", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

// Text of ASCII alone is measured without its clusters: each pair of bytes is measured as
// the clusters count it, one column a cluster.
TEST(DisplayWidth, AsciiCountsClusters) {
  for (int a = 0; a < 0x80; ++a)
    for (int b = 0; b < 0x80; ++b) {
      // The view is given its size because a and b also take the value 0, which would end a C
      // string early. By the Unicode rules only \r followed by \n joins into one cluster, so that
      // pair gives 3 and the others 4.
      const char text[] = {'x', static_cast<char>(a), static_cast<char>(b), 'y'};
      std::string_view view(text, sizeof text);
      ASSERT_EQ(display_width(view), graphemes(view).size()) << a << " " << b;
    }
}

TEST(VisibleWidth, IgnoresEscapes) {
  EXPECT_EQ(visible_width("\x1b[31mabc\x1b[0m"), 3u);
  EXPECT_EQ(visible_width("\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\"), 4u);
  EXPECT_EQ(visible_width("\x1b[4:3mx\x1b[24m"), 1u);
}

TEST(RenderSegment, Styles) {
  EXPECT_EQ(render_segment({"t", Style{}}), "t");
  EXPECT_EQ(render_segment({"t", Style().fg(colors::red)}), "\x1b[31mt\x1b[0m");
  EXPECT_EQ(render_segment({"t", Style().bold().dim().fg(colors::green)}), "\x1b[1m\x1b[2m\x1b[32mt\x1b[0m");
  EXPECT_EQ(render_segment({"\x1b[2mt", std::nullopt}), "\x1b[2mt");
  EXPECT_EQ(render_line(StyledLine{}), "");
}

TEST(StyleEscape, ColoursAndEffects) {
  EXPECT_EQ(Style().fg(colors::bright_white).escape(), "\x1b[97m");
  EXPECT_EQ(Style().bg(colors::bright_white).escape(), "\x1b[107m");
  EXPECT_EQ(Style().bg(colors::black).escape(), "\x1b[40m");
  EXPECT_EQ(Style().fg(Color::palette(208)).escape(), "\x1b[38;5;208m");
  EXPECT_EQ(Style().bg(Color::rgb(1, 2, 3)).escape(), "\x1b[48;2;1;2;3m");
  // The flags are combined with |, so the order they were named in is lost and the escapes come
  // out in a fixed one.
  EXPECT_EQ(Style().with(kStrikethrough | kCurlyUnderline | kBold).escape(), "\x1b[1m\x1b[4:3m\x1b[9m");
}

// Bold and dim share the closing code 22, so a style with both emits it once.
TEST(StyleClosing, UndoesOnlyWhatTheStyleSet) {
  struct Case {
    Style style;
    std::string closing;
  };
  const Case cases[] = {
      {Style{}, ""},
      {Style().bold().dim(), "\x1b[22m"},
      {Style().fg(colors::cyan), "\x1b[39m"},
      {Style().bold().fg(colors::green), "\x1b[22m\x1b[39m"},
      {Style().with(kItalic | kDoubleUnderline | kBlink | kInvert | kHidden | kStrikethrough),
       "\x1b[23m\x1b[24m\x1b[25m\x1b[27m\x1b[28m\x1b[29m"},
      {Style().bg(colors::red), "\x1b[49m"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.style.closing(), c.closing) << testing::PrintToString(c.style.escape());
  EXPECT_EQ(wrap(Style().dim(), "x"), "\x1b[2mx\x1b[22m");
  EXPECT_EQ(wrap(Style{}, "x"), "x");
}

TEST(StyledLine, PadFitTrim) {
  StyledLine l;
  l.push_styled("ab", Style().fg(colors::red)).push_raw("c");
  pad_to_width(l, 6);
  ASSERT_EQ(l.segments.size(), 3u);
  EXPECT_EQ(l.segments[2].text, "   ");
  StyledLine m = l;
  m.segments.pop_back();
  // The line is already 3 columns wide, so neither call may add a segment, not even an empty one.
  pad_to_width(m, 3);
  pad_to_width(m, 2);
  EXPECT_EQ(m.segments.size(), 2u);

  StyledLine ten;
  ten.push_styled("hello", Style().fg(colors::red)).push_raw(" world");
  ASSERT_EQ(total_width(ten), 11u);
  EXPECT_EQ(fit_to_width(ten, 11).segments.size(), 2u);
  // One of the 9 columns goes to the ellipsis, leaving hello and the 3 columns of " wo". The
  // result is a single segment without a style, because the escapes are already in its text.
  auto cut = fit_to_width(ten, 9);
  ASSERT_EQ(cut.segments.size(), 1u);
  EXPECT_FALSE(cut.segments[0].style);
  EXPECT_EQ(cut.segments[0].text, "\x1b[31mhello\x1b[0m wo…\x1b[0m");
  StyledLine plain;
  plain.push_raw("hello").push_raw(" world");
  EXPECT_EQ(fit_to_width(plain, 9).segments[0].text, "hello wo…");

  StyledLine t;
  t.push_raw("x").push_raw("  ").push_raw(" ");
  trim_end(t);
  ASSERT_EQ(t.segments.size(), 1u);
  EXPECT_EQ(t.segments[0].text, "x");
  StyledLine spaces;
  spaces.push_raw("  ").push_styled(" ", Style().bold());
  trim_end(spaces);
  EXPECT_TRUE(spaces.segments.empty());
  StyledLine esc;
  // The text ends in an escape, not a space, so the space before it stays.
  esc.push_raw("a \x1b[0m");
  trim_end(esc);
  EXPECT_EQ(esc.segments[0].text, "a \x1b[0m");
}

TEST(TruncateToWidth, Table) {
  struct Case {
    std::string text;
    size_t width;
    std::string expected;
  } cases[] = {
      {"hello", 0, ""},
      {"hello", 5, "hello"},
      {"hello world", 6, "hello…"},
      {"hello world", 7, "hello…"},
      {"hello world", 1, "…"},
      {"\x1b[31mhello world", 1, "…"},
      {"日本語", 4, "日…"},
      {"\x1b[31mhello world\x1b[0m", 6, "\x1b[31mhello\x1b[39m…\x1b[0m"},
      {"\x1b[31mhello world\x1b[0m", 11, "\x1b[31mhello world\x1b[0m"},
      {"\x1b[1m\x1b[2mabcdef", 4, "\x1b[1m\x1b[2mabc\x1b[22m…\x1b[0m"},
      {"a\U0001F468\u200D\U0001F469xyz", 3, "a…"},  // the ZWJ cluster is never split
      {"\U0001F44D\U0001F3FDabc", 4, "\U0001F44D\U0001F3FDa…"},
  };
  // One column is kept for the ellipsis, and a space just before it is dropped: at width 7 "hello
  // " would fit, yet the result is hello…. A wide character that does not fit is left out whole,
  // so 日本語 at 4 yields only 3 columns.
  for (const auto& c : cases) EXPECT_EQ(truncate_to_width(c.text, c.width), c.expected) << c.text << " @" << c.width;
}
