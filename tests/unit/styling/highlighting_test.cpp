#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "styling/format.hpp"
#include "styling/highlighting.hpp"
#include "styling/terminal.hpp"
#include "support/terminal.hpp"

using namespace qv::styling;
using qv::styling::format::format_bash_with_gutter;

namespace {
const std::string Gutter = "\x1b[107m \x1b[0m ";
const std::string B = "\x1b[2m";               // base
const std::string R = "\x1b[0m";               // reset
const std::string FN = "\x1b[2m\x1b[34m";      // function
const std::string STR = "\x1b[2m\x1b[32m";     // string / brace
const std::string OP = "\x1b[2m\x1b[36m";      // operator / constant
const std::string NUM = "\x1b[2m\x1b[33m";     // number
const std::string KW = "\x1b[2m\x1b[35m";      // keyword

// Renders without a terminal width (no wrapping).
std::string render(const std::string& cmd, bool truncate = false) {
  return qvtest::with_terminal(std::nullopt, [&] { return format_bash_with_gutter(cmd, truncate); });
}
// Renders on a terminal `columns` wide.
std::string render_at(unsigned short columns, const std::string& cmd, bool truncate) {
  return qvtest::with_terminal(columns, [&] { return format_bash_with_gutter(cmd, truncate); });
}
}  // namespace

using BashHighlight = testing::Test;

// A highlighted span: the reset, the style, the text, then back to the base style.
std::string S(const std::string& style, const std::string& text) { return R + style + text + R + B; }
// A row as rendered: the gutter, the base style, the content without its final return to
// the base style, and the closing reset.
std::string Row(std::string content) {
  if (content.ends_with(R + B)) content.resize(content.size() - (R + B).size());
  return Gutter + B + content + R;
}

TEST_F(BashHighlight, RepresentativeCommands) {
  struct Case {
    std::string cmd, row;
  } cases[] = {
      {"ls -la", S(FN, "ls") + " " + S(OP, "-la")},
      {"cat a | grep x", S(FN, "cat") + " a " + S(OP, "|") + " " + S(FN, "grep") + " x"},
      {"echo 'hi'", S(FN, "echo") + " " + S(STR, "'hi'")},
      {"make && echo ok > log", S(FN, "make") + " " + S(OP, "&&") + " " + S(FN, "echo") + " ok " + S(OP, ">") + " log"},
      {"cmd 2>err", S(FN, "cmd") + " " + S(NUM, "2") + S(OP, ">") + "err"},
      // After the "$" the rest of the string is in the base style.
      {"echo \"a $X b\"", S(FN, "echo") + " " + R + STR + "\"a " + S(OP, "$") + "X b\"" + R + B},
      {"echo $(date)", S(FN, "echo") + " $(" + S(FN, "date") + ")"},
      {"# note", "# note"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.cmd), Row(c.row)) << c.cmd;
}

TEST_F(BashHighlight, KeywordsAndMultiLineStrings) {
  std::string out = render("if true; then echo hi; fi");
  EXPECT_NE(out.find(S(KW, "if")), std::string::npos);
  EXPECT_NE(out.find(S(KW, "then")), std::string::npos);
  EXPECT_NE(out.find(R + KW + "fi"), std::string::npos);

  // A string spanning two lines stays green on its second row.
  EXPECT_EQ(render("echo \"one\ntwo\""),
            Gutter + B + S(FN, "echo") + " " + R + STR + "\"one" + R + "\n" + Gutter + B + R + STR + "two\"" + R);
}

TEST_F(BashHighlight, Heredoc) {
  std::string out = render("cat <<EOF\nhello\nEOF");
  EXPECT_NE(out.find(FN + "cat"), std::string::npos);
  EXPECT_NE(out.find(STR + "EOF"), std::string::npos);  // heredoc start
  EXPECT_NE(out.find("hello"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST_F(BashHighlight, Placeholders) {
  // Braces are dim green and the text keeps its exact spacing.
  EXPECT_EQ(render("cp {{ repo_path }}/target {{worktree_path}}/t"),
            Row(S(FN, "cp") + " " + S(STR, "{{") + " repo_path " + S(STR, "}}") + "/target " + S(STR, "{{") +
                "worktree_path" + S(STR, "}}") + "/t"));
  // At the start of the command the braces are green, not command blue.
  EXPECT_TRUE(render("{{ cmd }} --flag").starts_with(Gutter + B + S(STR, "{{")));
  EXPECT_EQ(render("{{ cmd }} --flag").find(FN + "{{"), std::string::npos);
  // Inside a string they take the string's colour without a change.
  EXPECT_EQ(render("echo '{{ x }}'"), Row(S(FN, "echo") + " " + S(STR, "'{{ x }}'")));
  // Block tags are ordinary shell words.
  EXPECT_EQ(render("{% if x %}").find(STR + "{%"), std::string::npos);
  // Texts holding the placeholder tokens themselves render unchanged.
  std::string q = render("echo QVO QVC {{ b }}");
  EXPECT_NE(q.find("QVO QVC "), std::string::npos);
  EXPECT_NE(q.find(S(STR, "{{")), std::string::npos);
}

TEST_F(BashHighlight, EmptyAndTrailingLineEnds) {
  EXPECT_EQ(render(""), Gutter + R);
  EXPECT_EQ(render("\r\n\n"), Gutter + R);
  EXPECT_EQ(render("ls\r\n"), render("ls"));
  EXPECT_EQ(render("\nls"), Gutter + R + "\n" + Gutter + B + R + FN + "ls" + R);
}

TEST_F(BashHighlight, ControlCharactersAreShownEscaped) {
  std::string out = render("echo safe\r\x1b[2Krm -rf ~");
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_NE(out.find("\\r\\u{1b}[2Krm"), std::string::npos);
  // A raw C1 CSI byte and bidirectional overrides cannot hide what the command does.
  out = render("echo \x9b" "2Kok; rm -rf ~ # \u202E\u2066txt");
  EXPECT_EQ(out.find("\x9b"), std::string::npos);
  EXPECT_NE(out.find("\\x9b2Kok"), std::string::npos);
  EXPECT_EQ(out.find("\u202E"), std::string::npos);
  EXPECT_NE(out.find("\\u{202e}\\u{2066}txt"), std::string::npos);
}

TEST(BashHighlightWidth, TruncateAndWrap) {
  std::string long_cmd = "echo aaaa bbbb cccc dddd eeee ffff";
  std::string cut = render_at(22, long_cmd, true);
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 0);
  EXPECT_TRUE(cut.ends_with(B + "…" + R)) << cut;
  std::string wrapped = render_at(22, long_cmd, false);
  EXPECT_GE(std::count(wrapped.begin(), wrapped.end(), '\n'), 1);
  for (auto row : format::split_lines(wrapped)) {
    EXPECT_TRUE(row.starts_with(Gutter));
    EXPECT_TRUE(row.ends_with(R));
  }
  EXPECT_EQ(render_at(2, long_cmd, true), Gutter + R);
  // COLUMNS gives the width when no terminal answers.
  std::string by_columns = qvtest::with_terminal(std::nullopt, [&] {
    setenv("COLUMNS", "22", 1);
    return format_bash_with_gutter(long_cmd, true);
  });
  EXPECT_EQ(by_columns, cut);
}

TEST(HighlightStyle, Names) {
  EXPECT_EQ(highlighting::highlight_style("function")->escape(), FN);
  EXPECT_EQ(highlighting::highlight_style("constant")->escape(), OP);
  EXPECT_FALSE(highlighting::highlight_style("comment"));
  EXPECT_FALSE(highlighting::highlight_style("variable"));
  EXPECT_FALSE(highlighting::highlight_style("property"));
}

TEST(TomlDisplay, Tokens) {
  using highlighting::format_toml;
  EXPECT_EQ(format_toml(""), "");
  EXPECT_EQ(format_toml("[commit.generation]\ncommand = \"llm -m x\""),
            Gutter + "\x1b[2m\x1b[36m[commit.generation]" + R + "\n" + Gutter + B + "command = " + R + STR + "\"llm -m x\"" + R);
  EXPECT_EQ(format_toml("# c"), Gutter + B + "# c" + R);
  EXPECT_EQ(format_toml("n = 42 # x\nb = true"),
            Gutter + B + "n = " + R + NUM + "42" + R + B + " " + R + B + "# x" + R + "\n" + Gutter + B + "b = " + R + NUM + "true" + R);
  // A multi-line string is a string on every line it spans.
  EXPECT_EQ(format_toml("s = \"\"\"\nab # not a comment\n\"\"\""),
            Gutter + B + "s = " + R + STR + "\"\"\"" + R + "\n" + Gutter + STR + "ab # not a comment" + R + "\n" + Gutter + STR + "\"\"\"" + R);
  EXPECT_EQ(format_toml("a = 1\n\nb = 2"), Gutter + B + "a = " + R + NUM + "1" + R + "\n" + Gutter + "\n" + Gutter + B + "b = " + R + NUM + "2" + R);
}

TEST(TomlDisplay, StringsTablesAndPlainRuns) {
  using highlighting::format_toml;
  const std::string TBL = OP;
  struct Case {
    const char* text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"s = 'x' # c", Gutter + B + "s = " + R + STR + "'x'" + R + B + " " + R + B + "# c" + R},
      {"s = \"a\\\"b\" x", Gutter + B + "s = " + R + STR + "\"a\\\"b\"" + R + B + " x" + R},
      // A multi-line string may close with up to two quotes more.
      {"s = \"\"\"x\"\"\"\"\" y", Gutter + B + "s = " + R + STR + "\"\"\"x\"\"\"\"\"" + R + B + " y" + R},
      {"[[arr]] # t", Gutter + TBL + "[[arr]]" + R + B + " " + R + B + "# t" + R},
      {"x = [1, \"two\"]", Gutter + B + "x = [" + R + NUM + "1" + R + B + ", " + R + STR + "\"two\"" + R + B + "]" + R},
      // A basic string left open ends with its line; a multi-line one goes on.
      {"s = \"abc\nn = 1", Gutter + B + "s = " + R + STR + "\"abc" + R + "\n" + Gutter + B + "n = " + R + NUM + "1" + R},
      {"s = '''a\nb''' c\n[t]",
       Gutter + B + "s = " + R + STR + "'''a" + R + "\n" + Gutter + STR + "b'''" + R + B + " c" + R + "\n" + Gutter + TBL + "[t]" + R},
  };
  for (const auto& c : cases) EXPECT_EQ(format_toml(c.text), c.shown) << c.text;
}
