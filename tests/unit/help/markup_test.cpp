// The help texts' site conventions: demo figures, experimental badges, the colour legend,
// the issue link, and the code fences of the markdown help.
#include <gtest/gtest.h>

#include "help/markup.hpp"

namespace {

using qv::help::convert_for_web;
using qv::help::normalize_code_fences;
using qv::help::render_demo_figures;

TEST(HelpMarkup, DemoMarkersBecomeFiguresOrGo) {
  const std::string marker = "<!-- demo: qv-switch.gif 1600x900 | Switching worktrees -->";
  const std::string figure =
      "<figure class=\"demo\">\n<picture>\n"
      "  <source srcset=\"/assets/docs/dark/qv-switch.gif\" media=\"(prefers-color-scheme: dark)\">\n"
      "  <img src=\"/assets/docs/light/qv-switch.gif\" alt=\"qv switch demo\" width=\"1600\" height=\"900\">\n"
      "</picture>\n<figcaption>Switching worktrees</figcaption>\n</figure>\n";
  struct Case {
    std::string text;
    bool plain;
    std::string expected;
  } cases[] = {
      {"Intro\n" + marker + "\nAfter", false, "Intro\n" + figure + "\nAfter"},
      {"Intro\n" + marker + "\nAfter", true, "Intro\nAfter"},
      {marker, true, ""},
      // No size, no caption; every trailing ".gif" goes from the name.
      {"<!-- demo: a-b.gif.gif -->", false,
       "<figure class=\"demo\">\n<picture>\n"
       "  <source srcset=\"/assets/docs/dark/a-b.gif.gif\" media=\"(prefers-color-scheme: dark)\">\n"
       "  <img src=\"/assets/docs/light/a-b.gif.gif\" alt=\"a b demo\">\n</picture>\n</figure>\n"},
      // A size without "x" gives no size attributes.
      {"<!-- demo: x.gif big -->", false,
       "<figure class=\"demo\">\n<picture>\n"
       "  <source srcset=\"/assets/docs/dark/x.gif\" media=\"(prefers-color-scheme: dark)\">\n"
       "  <img src=\"/assets/docs/light/x.gif\" alt=\"x demo\">\n</picture>\n</figure>\n"},
      // A marker that is never closed stops the loop and stays.
      {"<!-- demo: x.gif\nrest", true, "<!-- demo: x.gif\nrest"},
      {"<!-- demo: x.gif\nrest", false, "<!-- demo: x.gif\nrest"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_demo_figures(c.plain, c.text), c.expected) << c.text;
}

TEST(HelpMarkup, WebConversions) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"### Custom path [experimental]\ntext", "### Custom path\n\n<span class=\"badge-experimental\"></span>\ntext"},
      // Inside a fence the heading stays; the badge replacement still applies to the text.
      {"```\n# x [experimental]\n```\n", "```\n# x <span class=\"badge-experimental\"></span>\n```\n"},
      // Not in the first column: only the badge replacement.
      {" # x [experimental]", " # x <span class=\"badge-experimental\"></span>"},
      {"| `#` green | ok |\n| `⚠` yellow | warn |",
       "| <span style='color:#0a0'>#</span> green | ok |\n| <span style='color:#a60'>⚠</span> yellow | warn |"},
      {"`#` gray and `#` magenta",
       "<span style='color:#888'>#</span> gray and <span style='color:#a0a'>#</span> magenta"},
      {"Open an issue at https://github.com/quorvel/qv.", "[Open an issue](https://github.com/quorvel/qv/issues)."},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_for_web(c.text), c.expected) << c.text;
}

TEST(HelpMarkup, CodeFencesOfTheMarkdownHelp) {
  EXPECT_EQ(normalize_code_fences("```text\na\n```\n```console\n$ qv\n```\n```toml\nx\n```"),
            "```\na\n```\n```bash\n$ qv\n```\n```toml\nx\n```");
  EXPECT_EQ(normalize_code_fences("```text"), "```text");  // only with its line feed
}

}  // namespace
