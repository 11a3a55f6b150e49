// ANSI text to styled spans and back: SGR understood, every other control shown escaped.

#include "finder/spans.hpp"

#include <gtest/gtest.h>

namespace qv::finder {
namespace {

using styling::Color;
using styling::Style;

// A span is made only where there is text, so an escape at the end, or a lone reset, adds none.
TEST(FinderSpans, ParsesSgrIntoStyles) {
  struct Case {
    const char* text;
    StyledText spans;
  };
  // Codes 22 and 39 undo only dim and the foreground. The bright colours follow the first eight:
  // 31 is named colour 1, and 91 is 9.
  const Case cases[] = {
      {"plain", {{"plain", {}, std::nullopt}}},
      {"\x1b[1mbold\x1b[0m rest", {{"bold", Style().bold(), std::nullopt}, {" rest", {}, std::nullopt}}},
      {"\x1b[2m↳\x1b[22m x", {{"↳", Style().dim(), std::nullopt}, {" x", {}, std::nullopt}}},
      {"\x1b[32m+1\x1b[39m", {{"+1", Style().fg(Color::named(2)), std::nullopt}}},
      {"\x1b[91mhi", {{"hi", Style().fg(Color::named(9)), std::nullopt}}},
      {"\x1b[38;5;108mm", {{"m", Style().fg(Color::palette(108)), std::nullopt}}},
      {"\x1b[38;2;1;2;3mm", {{"m", Style().fg(Color::rgb(1, 2, 3)), std::nullopt}}},
      {"\x1b[1;4;31mx", {{"x", Style().bold().underline().fg(Color::named(1)), std::nullopt}}},
      {"\x1b[m", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ansi(c.text), c.spans) << c.text;
}

// Only the control character is replaced, and what followed it stays as ordinary text. The bytes
// e2 80 ae are one character, U+202E, and are shown as its code point.
TEST(FinderSpans, ShowsEveryOtherControlEscaped) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"a\x1b[2Jb", "a\\u{1b}[2Jb"},           // erase screen
      {"a\x1b]0;title\x07" "b", "a\\u{1b}]0;title\\u{7}b"},  // window title
      {"a\rb", "a\\rb"},
      {"a\tb\nc", "a\\tb\\nc"},
      {"\x1b", "\\u{1b}"},
      {"x\x07", "x\\u{7}"},
      {"\xe2\x80\xae" "abc", "\\u{202e}abc"},  // bidirectional override
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text(parse_ansi(c.text)), c.shown) << c.text;
}

// Dropping a link removes its target but keeps its text. When links are kept, rendering writes the
// same bytes that were parsed.
TEST(FinderSpans, KeepsOrDropsHyperlinks) {
  const char* text = "\x1b]8;;https://x.test/1\x1b\\:8080\x1b]8;;\x1b\\ end";
  StyledText dropped = parse_ansi(text, false);
  EXPECT_EQ(plain_text(dropped), ":8080 end");
  EXPECT_FALSE(dropped.front().link);
  StyledText kept = parse_ansi(text, true);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].link, "https://x.test/1");
  EXPECT_FALSE(kept[1].link);
  EXPECT_EQ(render_spans(kept, 20, {}), "\x1b]8;;https://x.test/1\x1b\\:8080\x1b]8;;\x1b\\ end");
}

// Width is counted in terminal cells: "ab", "c", the wide character and "d" make 2 + 1 + 2 + 1 =
// 6. At width 4 drawing stops before the wide character, and "d" is not pulled forward into the
// free cell.
TEST(FinderSpans, RendersWithinAWidthOverTheBaseStyle) {
  StyledText line{{"ab", Style().bold(), std::nullopt}, {"c日d", {}, std::nullopt}};
  struct Case {
    size_t width;
    std::string out;
    size_t filled;
  };
  const Case cases[] = {
      {10, "\x1b[1mab\x1b[0mc日d", 6},
      {4, "\x1b[1mab\x1b[0mc", 3},  // the wide character does not fit in one cell
      {2, "\x1b[1mab\x1b[0m", 2},
      {0, "", 0},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so that width 0 shows the count really being written.
    size_t filled = 99;
    EXPECT_EQ(render_spans(line, c.width, {}, &filled), c.out) << c.width;
    EXPECT_EQ(filled, c.filled) << c.width;
  }
  Style base = Style().fg(Color::palette(237)).bg(Color::palette(251));
  // A span's own settings win and the base supplies the rest: "x" keeps its green on the base
  // background, and "y" takes the base whole. The three unused cells are not padded.
  EXPECT_EQ(render_spans({{"x", Style().fg(Color::named(2)), std::nullopt}, {"y", {}, std::nullopt}}, 5, base),
            Style().fg(Color::named(2)).bg(Color::palette(251)).escape() + "x\x1b[0m" + base.escape() + "y\x1b[0m");
}

}  // namespace
}  // namespace qv::finder
