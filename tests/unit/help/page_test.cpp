// The documentation pages: summaries, the command reference cut, the global options shown
// once per page, and the sub-document sections.
#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "help/page.hpp"
#include "styling/ansi.hpp"
#include "styling/line.hpp"
#include "utils/text.hpp"

namespace {

using qv::cli::parser::Command;

// Gives a command with just the three texts the summary and document functions are tested on. The
// name "x" is a filler that appears in none of the expected results.
Command command(std::string about, std::string long_about, std::string docs) {
  Command c("x");
  c.about = std::move(about);
  c.long_about = std::move(long_about);
  c.docs = std::move(docs);
  return c;
}

TEST(HelpPage, SummaryAndDocument) {
  // An absent paragraph means the document is the docs alone. Otherwise the document is the
  // paragraph, a blank line and the docs, and the blank line stays even when the docs are empty,
  // as in "Do it.\n\n".
  struct Case {
    std::string about, long_about, docs;
    std::optional<std::string> paragraph;
    std::string document;
  } cases[] = {
      {"", "", "Body", std::nullopt, "Body"},
      {"", "", "", std::nullopt, ""},
      {"Do it", "", "Body", "Do it.", "Do it.\n\nBody"},
      {"Do it", "Do it\n\n  and more", "Body", "Do it. and more", "Do it. and more\n\nBody"},
      // A long description that does not begin with the short one adds nothing.
      {"Do it", "Other text", "", "Do it.", "Do it.\n\n"},
      {"Do it", "Do it   ", "", "Do it.", "Do it.\n\n"},
      {"\x1b[1mDo\x1b[0m it", "", "", "Do it.", "Do it.\n\n"},
  };
  for (const auto& c : cases) {
    Command cmd = command(c.about, c.long_about, c.docs);
    // The comparison is between optionals, so a command without descriptions must give no
    // paragraph at all; an empty string would not pass.
    EXPECT_EQ(qv::help::summary_paragraph(qv::help::command_summary(cmd)), c.paragraph) << c.about;
    EXPECT_EQ(qv::help::command_document(cmd), c.document) << c.about;
  }
}

TEST(HelpPage, GlobalOptionsOncePerPage) {
  const std::string with = "Options:\n  -h\n\nGlobal Options:\n  -C <path>\n";
  // The flag is carried from call to call. The first text with the block keeps it and sets the
  // flag, and the second call, seeing the flag set, cuts the block together with the line feeds
  // before it, which leaves "Options:\n  -h".
  bool shown = false;
  EXPECT_EQ(qv::help::drop_repeated_global_options(with, shown), with);
  EXPECT_TRUE(shown);
  EXPECT_EQ(qv::help::drop_repeated_global_options(with, shown), "Options:\n  -h");
  // A text without the block must leave the flag false, or the first real block on the page would
  // be dropped.
  bool untouched = false;
  EXPECT_EQ(qv::help::drop_repeated_global_options("Options:\n  -h\n", untouched), "Options:\n  -h\n");
  EXPECT_FALSE(untouched);
}

TEST(HelpPage, ReferenceStopsAfterTheGlobalOptions) {
  // The reference keeps its styling for the page's stream to remove.
  auto reference = qv::styling::ansi::strip(qv::help::command_reference({"switch"}));
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(reference.rfind("qv switch - ", 0), 0u) << reference;
  EXPECT_NE(reference.find("Global Options:"), std::string::npos);
  // The prose after the options (the documentation of switch) is gone.
  EXPECT_EQ(reference.find("<!-- demo:"), std::string::npos) << reference;
  EXPECT_EQ(reference.find("```text\n"), std::string::npos);
  EXPECT_NE(reference.back(), '\n');
  // An unknown command gives an empty reference and not an error, so back() above is only valid
  // for a path that exists.
  EXPECT_EQ(qv::help::command_reference({"no-such-command"}), "");
}

TEST(HelpPage, ReferenceRowsWrap) {
  // The sentence is 73 characters long. After the 19 columns of the option it reaches 92, " or"
  // makes 95, and " staged" would make 102, so at a width of 100 the last word moves down,
  // indented by 19. In the styled row the four escape sequences add 16 bytes, and the break falls
  // at the same word only if they are not counted.
  const std::string desc = "Remove the worktree even when it holds changes that are not committed yet";
  struct Case {
    std::string name, row;
    std::string out;
  } cases[] = {
      {"a short row stays", "  -f, --force  Remove it", "  -f, --force  Remove it"},
      {"an option's description wraps under itself", "  -f, --force      " + desc + " or staged",
       "  -f, --force      Remove the worktree even when it holds changes that are not committed yet or\n"
       "                   staged"},
      {"a styled option measures what shows",
       "  \x1b[1m-f\x1b[0m, \x1b[1m--force\x1b[0m      " + desc + " or staged",
       "  \x1b[1m-f\x1b[0m, \x1b[1m--force\x1b[0m      Remove the worktree even when it holds changes that are "
       "not committed yet or\n                   staged"},
      {"a description row keeps its indentation", "          " + desc + " and then some more",
       "          Remove the worktree even when it holds changes that are not committed yet and then some\n"
       "          more"},
      {"a long word stands alone", "  " + std::string(120, 'x'), "  " + std::string(120, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::help::wrap_reference(c.row, 100), c.out) << c.name;
  // Rows in a code fence, and the text around them, keep their line breaks.
  std::string fenced = "a\n```\n" + std::string(50, 'y') + " " + std::string(60, 'z') + "\n```\n";
  // The row inside the fence is 50 + 1 + 60 = 111 characters and has a space to break at, so only
  // the fence keeps it whole.
  EXPECT_EQ(qv::help::wrap_reference(fenced, 100), fenced);
}

TEST(HelpPage, EveryReferenceFitsOneHundredColumns) {
  // Walk the whole tree: no row of a reference is wider than the page, unless one word is.
  std::vector<std::vector<std::string>> paths{{}};
  Command root = qv::cli::help_command();
  // The list grows while it is walked: each command appends the paths of its subcommands, starting
  // from one empty path for the root. That is why the loop uses an index and copies the path, as
  // push_back may move the elements and invalidate references or iterators.
  for (size_t i = 0; i < paths.size(); ++i) {
    std::vector<std::string> words = paths[i];
    const Command* at = &root;
    // The lookup is not checked for null because each word was taken from the name of a subcommand
    // found earlier in this same walk.
    for (const auto& w : words) at = at->find_subcommand(w);
    for (const auto& sub : at->subcommands) {
      auto next = words;
      next.push_back(sub.name);
      paths.push_back(next);
    }
    // The root has no reference to check, but it may only be skipped after its subcommands are
    // queued, or the walk would end at once.
    if (words.empty()) continue;
    std::string reference = qv::styling::ansi::strip(qv::help::command_reference(words));
    EXPECT_FALSE(reference.empty()) << words.back();
    for (auto row : qv::utils::split(reference, '\n')) {
      // A row with no space left after trimming cannot be broken, so it may be wider than the
      // page.
      bool one_word = qv::utils::trim(row).find(' ') == std::string_view::npos;
      EXPECT_TRUE(qv::styling::line::display_width(row) <= qv::help::kReferenceWidth || one_word)
          << words.back() << ": " << row;
    }
  }
  // Guards against an empty walk, in which the loop would check nothing and the test would still
  // pass.
  EXPECT_GT(paths.size(), 20u);
}

TEST(HelpPage, SubdocumentSections) {
  Command root = qv::cli::help_command();
  const Command* step = root.find_subcommand("step");
  ASSERT_NE(step, nullptr);
  bool shown = true;  // the page's own reference showed them
  // The marker of an unknown subcommand is replaced by an error comment, and the text around it
  // stays. A marker that is never closed, as in the next call, is left as it was.
  std::string missing = qv::help::expand_subdocs("a\n<!-- subdoc: nope -->\nb", *step, "qv step", true, shown);
  EXPECT_EQ(missing, "a\n<!-- subdoc error: subcommand 'nope' not found -->\nb");
  EXPECT_EQ(qv::help::expand_subdocs("<!-- subdoc: commit", *step, "qv step", true, shown), "<!-- subdoc: commit");

  std::string section =
      qv::styling::ansi::strip(qv::help::expand_subdocs("<!-- subdoc: commit -->\n", *step, "qv step", true, shown));
  // The heading joins the parent path passed in with the subcommand's name. As the flag went in
  // already true, the section must come without the global options.
  EXPECT_EQ(section.rfind("## qv step commit\n\n", 0), 0u) << section;
  EXPECT_NE(section.find("### Command reference\n\n```\nqv step commit - "), std::string::npos) << section;
  EXPECT_EQ(section.find("Global Options:"), std::string::npos) << section;
  EXPECT_EQ(section.back(), '\n');
}

}  // namespace
