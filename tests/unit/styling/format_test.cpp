#include <gtest/gtest.h>

#include <cstdlib>

#include "styling/format.hpp"
#include "styling/hyperlink.hpp"
#include "styling/terminal.hpp"
#include "support/terminal.hpp"

using namespace qv::styling;
using namespace qv::styling::format;

namespace {
const std::string G = "\x1b[107m \x1b[0m ";
}

TEST(Gutter, Layout) {
  EXPECT_EQ(format_with_gutter("", 80), "");
  EXPECT_EQ(format_with_gutter("\n", 80), G);
  EXPECT_EQ(format_with_gutter("a\r\nb\n", 80), G + "a\n" + G + "b");
  EXPECT_EQ(format_with_gutter("aaaaaa bbbbbb cccccc", 12), G + "aaaaaa\n" + G + "bbbbbb\n" + G + "cccccc");
  EXPECT_EQ(format_with_gutter("aaaaaa bbbbbb cccccc", 2), G + "aaaaaa bbbbbb cccccc");
}

TEST(Gutter, TerminalWidthOrUnbounded) {
  std::string long_line(500, 'x');
  long_line += " y";
  EXPECT_EQ(qvtest::with_terminal(std::nullopt, [&] { return format_with_gutter(long_line); }), G + long_line);
  EXPECT_EQ(qvtest::with_terminal(12, [] { return format_with_gutter("aaaaaa bbbbbb cccccc"); }),
            G + "aaaaaa\n" + G + "bbbbbb\n" + G + "cccccc");
}

TEST(WrapText, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(wrap_text("    aaaa bbbb cccc dddd eeee", 20), (V{"    aaaa bbbb cccc", "    dddd eeee"}));
  EXPECT_EQ(wrap_text("    aaaa bbbb cccc dddd eeee", 12), (V{"aaaa bbbb", "cccc dddd", "eeee"}));
  EXPECT_EQ(wrap_text("a  b", 10), (V{"a  b"}));
  EXPECT_EQ(wrap_text("aaaa  bbbb  cccc", 10), (V{"aaaa bbbb", "cccc"}));
  EXPECT_EQ(wrap_text("abcdefghijklmnop", 5), (V{"abcdefghijklmnop"}));
  EXPECT_EQ(wrap_text("      ", 3), (V{""}));
  EXPECT_EQ(wrap_text("\x1b[1mab\x1b[22m cd", 5), (V{"\x1b[1mab\x1b[22m cd"}));
  EXPECT_EQ(wrap_text("x y", 0), (V{"x y"}));
}

TEST(WrapStyledLine, IndentationAndStyles) {
  using V = std::vector<std::string>;
  std::string six = "      aaaa bbbb cccc dddd";
  EXPECT_EQ(wrap_styled_line(six, 15), (V{six}));
  EXPECT_EQ(wrap_styled_line(six, 16), (V{"      aaaa bbbb", "      cccc dddd"}));
  EXPECT_EQ(wrap_styled_line("   ", 20), (V{"   "}));
  EXPECT_EQ(wrap_styled_line("", 20), (V{""}));
  // A colour open at the break is closed and re-opened (dimmed) on the next row; the
  // default-colour codes are removed everywhere.
  EXPECT_EQ(wrap_styled_line("\x1b[32maaaa bbbb cccc\x1b[39m", 10),
            (V{"\x1b[32maaaa bbbb", "\x1b[2m\x1b[32mcccc"}));
  EXPECT_EQ(wrap_styled_line("\x1b[2maaaa bbbb cccc", 10), (V{"\x1b[2maaaa bbbb\x1b[22m", "\x1b[2mcccc"}));
  std::string with39 = "    ab\x1b[39m cd";
  EXPECT_EQ(wrap_styled_line(with39, 14), (V{"    ab cd"}));
  EXPECT_EQ(wrap_styled_line(with39, 13), (V{with39}));
}

// No row is wider than the width unless one word is, and none ends in a space: the spaces
// at a break and at the end are dropped, the sequences among them kept.
TEST(WrapStyledLine, RowsFitTheWidthWithoutTrailingSpaces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(wrap_styled_line("aaaa bbbbb cc", 10), (V{"aaaa bbbbb", "cc"}));
  EXPECT_EQ(wrap_styled_line("aaaa  bbbb  cc", 10), (V{"aaaa  bbbb", "cc"}));
  EXPECT_EQ(wrap_styled_line("ends in spaces   ", 40), (V{"ends in spaces"}));
  EXPECT_EQ(wrap_styled_line("aaaa \x1b[0m bbbbbbbbb", 10), (V{"aaaa\x1b[0m", "bbbbbbbbb"}));
  EXPECT_EQ(wrap_styled_line("aaaa \x1b[1mbb\x1b[22m cc", 20), (V{"aaaa \x1b[1mbb\x1b[22m cc"}));
  EXPECT_EQ(wrap_styled_line("a-word-wider-than-the-row x", 10), (V{"a-word-wider-than-the-row", "x"}));
}

TEST(TemplateExpandError, Display) {
  TemplateExpandError only{"bad", std::nullopt, {}, std::nullopt};
  EXPECT_EQ(only.display(), "\x1b[31m✗\x1b[39m \x1b[31mbad\x1b[39m");
  TemplateExpandError all{"undefined value", "{{ brnch }}", {"branch", "repo"}, "branch"};
  std::string expected = "\x1b[31m✗\x1b[39m \x1b[31mundefined value\x1b[39m\n" + G + "{{ brnch }}\n" +
                         "\x1b[2m↳\x1b[22m \x1b[2mDid you mean \x1b[4mbranch\x1b[24m?\x1b[22m\n" +
                         "\x1b[2m↳\x1b[22m \x1b[2mAvailable variables: \x1b[4mbranch\x1b[24m, \x1b[4mrepo\x1b[24m\x1b[22m";
  EXPECT_EQ(qvtest::with_terminal(std::nullopt, [&] { return all.display(); }), expected);
}

TEST(TerminalSize, ColumnsRule) {
  EXPECT_EQ(parse_columns("120"), 120u);
  EXPECT_EQ(parse_columns("+80"), 80u);
  for (const char* bad : {"0", "-5", " 80", "80 ", "+", "abc", "", "99999999999999999999999"})
    EXPECT_FALSE(parse_columns(bad)) << bad;
  EXPECT_FALSE(parse_columns(nullptr));
}

TEST(Hyperlinks, Strip) {
  using hyperlink::link;
  using hyperlink::strip_hyperlinks;
  EXPECT_EQ(strip_hyperlinks("plain \x1b[1mtext"), "plain \x1b[1mtext");
  EXPECT_EQ(strip_hyperlinks("see " + link("https://a", "docs") + "."), "see docs.");
  EXPECT_EQ(strip_hyperlinks(link("u1", "a") + " and " + link("u2", "b")), "a and b");
  EXPECT_EQ(strip_hyperlinks("x\x1b]8;;https://a\x1b\\rest"), "xrest");
  EXPECT_EQ(strip_hyperlinks("x\x1b]8;;https://a\x07y\x1b]8;;\x07z"), "xyz");
}

TEST(Hyperlinks, TargetsCannotEndTheirSequence) {
  using hyperlink::link;
  using hyperlink::link_target;
  // Ordinary addresses, non-ASCII text included, pass unchanged.
  for (const char* url : {"https://github.com/o/r/pull/1", "http://localhost:3000/a?b=c#d", "https://例え.jp/ü",
                          "file:///tmp/a%20b"})
    EXPECT_EQ(link_target(url), url);
  EXPECT_EQ(link_target(std::string("a\x00" "b", 3)), "a%00b");
  EXPECT_EQ(link_target("a\x1b\\b\x07" "c\nd\x7f"), "a%1B\\b%07c%0Ad%7F");
  EXPECT_EQ(link_target("c1\xc2\x80\xc2\x9f\xc2\xa0"), "c1%C2%80%C2%9F\xc2\xa0");  // U+00A0 is no control
  EXPECT_EQ(link_target("raw\x9c\xff"), "raw%9C%FF");
  EXPECT_EQ(link("https://e/\x1b]8;;https://evil\x1b\\", "t"),
            "\x1b]8;;https://e/%1B]8;;https://evil%1B\\\x1b\\t\x1b]8;;\x1b\\");
}

TEST(MarkdownTable, Rows) {
  EXPECT_EQ(markdown_table_row({"a", "b"}), "| a | b |");
  EXPECT_EQ(markdown_table_row({"x|y", "1*2\n3", "~`\\"}), "| x\\|y | 1\\*2 3 | \\~\\`\\\\ |");
}
