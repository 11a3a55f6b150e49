// The terminal markdown renderer: line classes, inline markup, code blocks, tables, legend.
#include <gtest/gtest.h>

#include "markdown/markdown.hpp"
#include "styling/ansi.hpp"
#include "styling/format.hpp"

using namespace qv::markdown;

namespace {

// Reset, bold, dim, green, and bold followed by green. The expected strings spell out the order of
// the codes, so bold green must be written as two sequences.
const std::string R = "\x1b[0m", B = "\x1b[1m", D = "\x1b[2m", G = "\x1b[32m", BG = "\x1b[1m\x1b[32m";
// One cell with a bright white background, then a reset and a space. Once the codes are stripped,
// two spaces remain, which is the indent the code block tests expect.
const std::string GUTTER = "\x1b[107m \x1b[0m ";

// Counts characters, not bytes: "─" takes three bytes in UTF-8, so the string is 3n bytes long.
std::string rule(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "─";
  return out;
}

TEST(Markdown, LineClassesWithoutWidth) {
  // Near misses such as "#x", "----" and "- - -" must come out as ordinary text. Heading markers
  // need a following space, and a rule without a given width is 40 cells long.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"## Usage", BG + "Usage" + R + "\n"},
      {"# Usage", G + "USAGE" + R + "\n"},
      {"### Use `qv` **now**", G + "Use qv **now**" + R + "\n"},
      {"#### Title", B + "Title" + R + "\n"},
      {"## ", BG + R + "\n"},
      {"#####", "#####\n"},
      {"#x", "#x\n"},
      {"#", "#\n"},
      {"##Usage", "##Usage\n"},
      {"---", D + rule(40) + R + "\n"},
      {"***", D + rule(40) + R + "\n"},
      {"- - -", "- - -\n"},
      {"----", "----\n"},
      {"", ""},
      {"\n", "\n"},
      {"a\r\nb", "a\nb\n"},
      {"<!-- demo: qv-switch.gif 1600x900 | Switching -->\ntext", "text\n"},
      {"<!-- subdoc: statusline -->", ""},
      {"<!-- USER_CONFIG_START -->\nx\n<!-- USER_CONFIG_END -->", "x\n"},
      {"- `qv list` shows worktrees", "- " + D + "qv list" + R + " shows worktrees\n"},
      {"| no closing bar", "| no closing bar\n"},
      {"# Hook Types", G + "HOOK TYPES" + R + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_markdown(c.in, std::nullopt, false), c.out) << c.in;
}

TEST(Markdown, RuleTakesTheWidth) {
  // A given width replaces the default of 40.
  EXPECT_EQ(render_markdown("---", 12, false), D + rule(12) + R + "\n");
}

TEST(Markdown, InlineMarkup) {
  // A reset clears every style, so in the second row " after" is no longer bold although its
  // closing marker comes later. Unclosed code and bold run to the end of the text and still get
  // their reset.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Run `qv list` now", "Run " + D + "qv list" + R + " now"},
      {"**bold `code` after** tail", B + "bold " + D + "code" + R + " after" + R + " tail"},
      {"**a *b* c**", B + "a *b* c" + R},
      {"*single* stays", "*single* stays"},
      {"_under_ ~tilde~", "_under_ ~tilde~"},
      {"open `code", "open " + D + "code" + R},
      {"open **bold", "open " + B + "bold" + R},
      {"see [the docs](docs/switch) here", "see the docs here"},
      {"- [ ] task", "- [ ] task"},
      {"[a [b] c](x) y", "a [b] c y"},
      {"[unmatched ( rest", "[unmatched ( rest"},
      {"[cut](never closed", "cut"},
  };
  // Unlike render_markdown, the inline pass adds no newline.
  for (const auto& c : cases) EXPECT_EQ(render_inline(c.in), c.out) << c.in;
  // Heading text loses the backticks and the link target but gets no codes, so the heading's own
  // colour is not cut off by a reset.
  EXPECT_EQ(heading_text("Use `qv` [here](x)"), "Use qv here");
  // Each backslash directly before a bar is dropped. Of the two in the second place, one goes with
  // the bar and the other stays.
  EXPECT_EQ(unescape_pipes("a \\| b \\\\| c"), "a | b \\| c");
  // The line feed becomes a space, since a table row must stay on one line; the markup characters
  // and the backslash each get a backslash.
  EXPECT_EQ(qv::styling::format::escape_table_cell("a|b*c\n`d`~\\"), "a\\|b\\*c \\`d\\`\\~\\\\");
}

TEST(Markdown, TextLinesWrapOnTheirOwnKeepingIndentation) {
  // The first line is 17 cells wide and " four" would make it 22; the second is 15 and " seven"
  // would make it 21. Both pass the limit of 20, so the breaks fall there, and the continuation
  // lines repeat the two leading spaces.
  std::string out = render_markdown("  - one two three four five six seven\nnext", 20, false);
  EXPECT_EQ(out, "  - one two three\n  four five six\n  seven\nnext\n");  // no blank at a break
  // Source lines are never joined.
  EXPECT_EQ(render_markdown("a\nb", 80, false), "a\nb\n");
}

TEST(Markdown, CodeBlocks) {
  // Unknown languages (case matters): dim lines in the plain gutter.
  for (const char* lang : {"yaml", "TOML", ""}) {
    std::string src = std::string("```") + lang + "\nk: v\n```";
    EXPECT_EQ(render_markdown(src, 80, false), GUTTER + D + "k: v" + R + "\n") << lang;
  }
  // A console block loses the prompt before highlighting.
  std::string console = qv::styling::ansi::strip(render_markdown("```console\n$ qv switch feature\n```", 80, false));
  // The two leading spaces are the stripped gutter; the "$ " prompt is gone.
  EXPECT_EQ(console, "  qv switch feature\n") << console;
  // toml and bash are highlighted in the gutter.
  std::string toml = render_markdown("```toml\n[a]\nb = 1\n```", 80, false);
  // The cyan code shows that highlighting took place, as an unknown language would give just dim
  // text.
  EXPECT_NE(toml.find("\x1b[36m"), std::string::npos) << toml;
  EXPECT_EQ(qv::styling::ansi::strip(toml), "  [a]\n  b = 1\n");
  EXPECT_EQ(qv::styling::ansi::strip(render_markdown("```bash\necho hi\n```", 80, false)), "  echo hi\n");
  // plain_code: dim lines, no gutter, whatever the language.
  EXPECT_EQ(render_markdown("```toml\n[a]\n```", 80, true), D + "[a]" + R + "\n");
  // A fence closes whatever follows the backticks; an unclosed fence runs to the end.
  EXPECT_EQ(render_markdown("```\nx\n```rust\n## y", 80, true), D + "x" + R + "\n" + BG + "y" + R + "\n");
  EXPECT_EQ(render_markdown("```\n## not a heading", 80, true), D + "## not a heading" + R + "\n");
}

TEST(Markdown, ListCommentCutsTheNextConsoleBlockOnly) {
  // Must equal the width passed below, because the expected strings come from the gutter
  // formatter, which takes its width from the terminal.
  setenv("COLUMNS", "40", 1);  // the bash gutter measures the terminal; the test main restores the variable
  std::string command = "qv list " + std::string(120, 'x');
  std::string block = "```console\n$ " + command + "\n```\n";
  // The flag asks for cutting at the width; without it, long lines are wrapped. The command has
  // 128 characters, so the two results differ.
  std::string cut = qv::styling::format::format_bash_with_gutter(command, true) + "\n";
  std::string wrapped = qv::styling::format::format_bash_with_gutter(command, false) + "\n";
  // The comment works once: the first block is cut, and the second, with the same content, is
  // wrapped again.
  EXPECT_EQ(render_markdown("<!-- qv list --full -->\n" + block + block, 40, false), cut + wrapped);
  // A comment naming a different command does not cause cutting.
  EXPECT_EQ(render_markdown("<!-- qv remove (docs-example) -->\n" + block, 40, false), wrapped);
}

TEST(Markdown, TableRuns) {
  std::string out = render_markdown("| a | b |\n|---|---|\nafter", std::nullopt, false);
  // One-letter columns are still three cells wide, and each rule starts with a blank.
  std::string top = " " + rule(3) + " " + rule(3);
  // With no body rows, the rule under the header is directly followed by the closing one.
  EXPECT_EQ(out, top + "\n  a   b\n" + top + "\n" + top + "\nafter\n");
  // Code spans are dim, bold markers consumed, a bar in a code span stays in its cell.
  std::string t = render_markdown("| Filter | Use |\n|---|---|\n| `{{ branch \\| sanitize }}` | **safe** name |",
                                  std::nullopt, false);
  EXPECT_NE(t.find(D + "{{ branch | sanitize }}" + R), std::string::npos) << t;
  EXPECT_NE(t.find("safe name"), std::string::npos) << t;
  EXPECT_EQ(t.find("**"), std::string::npos) << t;
  // In a table the bold markers vanish without turning into bold codes.
  EXPECT_EQ(t.find(B), std::string::npos) << t;
  // Links in rows become their text.
  EXPECT_NE(render_markdown("| [x](y) |", std::nullopt, false).find(" x"), std::string::npos);
}

TEST(Markdown, WideTablesWrapInsideTheWidth) {
  std::string words;
  // Gives 150 characters in one cell, far more than the 40 the whole table may use.
  for (int i = 0; i < 30; ++i) words += "word ";
  auto lines = format_table("| key | text |\n|---|---|\n| k | " + words + "|", 40);
  // Without wrapping there would be five lines: top rule, header, middle rule, row and bottom
  // rule. More than five proves that the row was broken up.
  ASSERT_GT(lines.size(), 5u);
  for (const auto& l : lines) {
    size_t cells = 0;
    for (size_t i = 0; i < l.size();) {
      unsigned char c = static_cast<unsigned char>(l[i]);
      // The lead byte tells the length of a UTF-8 character. Counting bytes would count each "─"
      // of the rules three times.
      i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      ++cells;
    }
    EXPECT_LE(cells, 40u) << l;
  }
}

TEST(Markdown, RenderTableEscapesData) {
  // The data holds characters with a meaning in markdown. They must come out as typed, and the
  // line feed must not split the row.
  std::string out = render_table({"Key", "Value"}, {{"a|b", "`x`*y*"}, {"line\nfeed", ""}});
  std::string plain = qv::styling::ansi::strip(out);
  EXPECT_NE(plain.find("a|b"), std::string::npos) << plain;
  EXPECT_NE(plain.find("`x`*y*"), std::string::npos) << plain;
  EXPECT_NE(plain.find("line feed"), std::string::npos) << plain;
  EXPECT_EQ(out.find(D), std::string::npos) << "escaped backticks are no code span";
  EXPECT_EQ(out.back(), '\n');
}

TEST(Markdown, LegendPass) {
  // Known symbols in code spans get their own colour in place of dim: cyan, red and yellow here.
  EXPECT_EQ(render_markdown("`+` and `✘` and `⊞`", std::nullopt, false),
            "\x1b[36m+" + R + " and \x1b[31m✘" + R + " and \x1b[33m⊞" + R + "\n");
  // "#" has two meanings, so the colour word after it decides, separately for each occurrence.
  // Without such a word, as in the "plain" case below, the span stays dim.
  EXPECT_EQ(render_markdown("`#` magenta, `#` gray", std::nullopt, false),
            "\x1b[35m#" + R + " magenta, \x1b[90m#" + R + " gray\n");
  EXPECT_EQ(render_markdown("`⚠` yellow", std::nullopt, false), "\x1b[33m⚠" + R + " yellow\n");
  EXPECT_EQ(render_markdown("`#` plain", std::nullopt, false), D + "#" + R + " plain\n");
  // The colouring reaches table rows too, so no dim "+" may remain.
  EXPECT_EQ(render_markdown("| `+` | x |", std::nullopt, false).find(D + "+"), std::string::npos);
}

}  // namespace
