// The help displays served before the full parse: which requests are answered, and the
// documentation sections each command's --help renders, in order.
#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "help/help_flags.hpp"
#include "styling/ansi.hpp"

namespace {

using qv::cli::parser::ErrorKind;
using V = std::vector<std::string>;

// Builds the full help of a command path as plain text: it appends --help, passes no width to the
// renderer and strips the escape sequences, so callers can search for headings and sentences
// without styling in between. When no help request comes back it records a failure and returns an
// empty string, which then makes the caller's own searches fail too.
std::string long_help(const V& path) {
  V words = path;
  words.push_back("--help");
  auto request = qv::help::help_request(words);
  EXPECT_TRUE(request.has_value()) << words.front();
  // The check above is an EXPECT because gtest's ASSERT macros can only return from void
  // functions. This explicit return is what keeps the empty optional from being dereferenced
  // below.
  if (!request) return {};
  return qv::styling::ansi::strip(qv::help::render_help_text(*request, std::nullopt));
}

TEST(HelpDisplay, WhichRequestsAreAnswered) {
  struct Case {
    V words;
    std::optional<ErrorKind> kind;  // none: left to the full parse
  } cases[] = {
      {{"step"}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
      {{"hook"}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
      {{"hook", "approvals"}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
      {{"-C", "/tmp", "step"}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
      {{"hook", "pre-merge", "--help"}, ErrorKind::DisplayHelp},
      {{"switch", "-h"}, ErrorKind::DisplayHelp},
      {{"--version"}, ErrorKind::DisplayVersion},
      // The config nodes report a missing subcommand as a command-line error (status 2).
      {{"config"}, std::nullopt},
      {{"config", "approvals"}, std::nullopt},
      {{"config", "state"}, std::nullopt},
      // A bare run is a help request (`qv -v` without a command is not).
      {{}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
      {{"-v"}, std::nullopt},
      {{"hook", "pre-merge", "--yes", "build"}, std::nullopt},
      {{"hook", "pre-merge", "--KEY=VALUE"}, std::nullopt},
      {{"step", "my-alias", "--help"}, std::nullopt},
      {{"foo", "--help"}, std::nullopt},
      {{"list"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = qv::help::help_request(c.words);
    // The label is the first two words at most, so {"hook", "pre-merge", "--help"} reads "hook
    // pre-merge". The empty case is tested first because the bare run has no front() to take.
    std::string label = c.words.empty() ? "(bare)" : c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : "");
    // This has to be an ASSERT: once both sides agree on having a value, a present request
    // guarantees that c.kind is set, and the dereference in the next check relies on that. A
    // mismatch ends the test at that row, so later rows are not tried.
    ASSERT_EQ(r.has_value(), c.kind.has_value()) << label;
    if (r) {
      EXPECT_EQ(r->kind, *c.kind) << label;
    }
  }
  // The table only compares kinds, so one answered request is also rendered, to check its title
  // line and that an option taking a value shows its placeholder.
  auto pre_merge = long_help({"hook", "pre-merge"});
  EXPECT_NE(pre_merge.find("qv hook pre-merge - Run pre-merge hooks\n"), std::string::npos) << pre_merge;
  EXPECT_NE(pre_merge.find("--var <KEY=VALUE>"), std::string::npos) << pre_merge;
}

// The headings of each command's documentation, in order, after the options.
TEST(HelpDisplay, DocumentationSectionsInOrder) {
  // Both vectors must be non-empty in each row: path.front() makes the label, and headings.front()
  // is the text that the -h check looks for. The headings are listed in the order they appear in
  // the output, since each search starts where the previous one matched.
  struct Page {
    V path;
    V headings;
  } pages[] = {
      {{"switch"},
       {"Examples", "Creating a branch", "Creating worktrees", "Custom path [experimental]", "Naming a worktree",
        "Shortcuts", "Interactive picker", "Pull requests and merge requests", "When qv switch fails", "See also"}},
      {{"list"},
       {"Full mode", "All repositories", "Watching", "Examples", "Columns", "Gutter", "CI status", "LLM summaries", "Custom columns [experimental]",
        "Status symbols", "Working tree", "Worktree", "Default branch", "Remote", "Marker", "Placeholder symbols",
        "JSON output", "Schema 2", "Schema 1", "See also"}},
      {{"list", "statusline"}, {"Output formats", "Claude Code mode"}},
      {{"remove"},
       {"Examples", "Branch cleanup", "Force flags", "Background removal", "Reaping processes [experimental]",
        "JSON output", "Hooks", "Detached HEAD worktrees", "See also"}},
      {{"merge"}, {"Examples", "Pipeline", "Local CI", "See also"}},
      {{"step"}, {"Examples", "Operations", "See also"}},
      {{"hook"},
       {"HOOK TYPES", "SECURITY", "CONFIGURATION", "Hook forms", "Project vs user hooks", "Template variables",
        "Quorvel filters", "Quorvel functions", "Interactive hooks", "Copying untracked files",
        "RUNNING HOOKS MANUALLY", "Passing values", "RECIPES", "See also"}},
      {{"config"},
       {"Examples", "Configuration files", "USER CONFIGURATION", "Worktree path template", "LLM commit messages",
        "Command config", "Custom prompt templates", "User hooks", "PROJECT CONFIGURATION", "Project hooks",
        "Dev server URL", "Forge platform", "Commit-message append", "Copy-ignored excludes", "Project aliases",
        "SHELL INTEGRATION", "First-run prompts", "OTHER", "Environment variables",
        "Inline config overrides (--config-set)", "Precedence"}},
      {{"step", "commit"}, {"Operating on another worktree", "Hooks", "Options", "Staging", "Dry run"}},
      {{"step", "squash"}, {"Hooks", "Recovering staged changes", "Options", "Staging", "Dry run"}},
      {{"step", "rebase"}, {"Examples", "Outcomes", "Conflicts"}},
      {{"step", "push"}, {"Examples", "Target worktree"}},
      {{"step", "diff"}, {"Operating on another worktree", "Extra git diff arguments"}},
      {{"step", "copy-ignored"},
       {"Setup", "Choosing source and destination", "What gets copied", "Common patterns", "Copy-on-write",
        "Language-specific notes", "Behavior vs Claude Code on desktop"}},
      {{"step", "eval"}, {"Examples"}},
      {{"step", "for-each"}, {"Arguments", "Template variables", "Examples"}},
      {{"step", "promote"}, {"Example", "Requirements", "Gitignored files"}},
      {{"step", "prune"}, {"Min-age guard", "JSON output", "Examples"}},
      {{"step", "relocate"},
       {"Examples", "Swap handling", "Clobbering", "Main worktree behavior", "Dirty worktrees", "Skipped worktrees"}},
      {{"step", "tether"}, {"Why", "Arguments", "Examples"}},
  };
  for (const auto& page : pages) {
    std::string label = page.path.front() + (page.path.size() > 1 ? " " + page.path[1] : "");
    std::string text = long_help(page.path);
    // Everything up to the global options is skipped, so a heading can only match in the
    // documentation that follows them. Without this block there is no starting point, hence the
    // ASSERT.
    size_t at = text.find("Global Options:\n");
    ASSERT_NE(at, std::string::npos) << label;
    for (const auto& heading : page.headings) {
      // The line feeds on both sides demand that the heading fills a whole line, so "Hooks" is not
      // found inside "Project hooks" or in a sentence.
      size_t next = text.find("\n" + heading + "\n", at);
      EXPECT_NE(next, std::string::npos) << label << ": " << heading << " (in order)";
      // Moving one past the matched line feed keeps the same heading from matching twice, while
      // the line feed that ends it can still open the next match. A heading that is not found
      // leaves the position alone, so one missing section does not make the rest fail with it.
      if (next != std::string::npos) at = next + 1;
    }
    // Markers (demo figures, captured examples, sub-documents, generated blocks) never show,
    // nor does raw markup.
    for (const char* raw : {"<!--", "-->", "```", "## ", "**"}) EXPECT_EQ(text.find(raw), std::string::npos) << label << ": " << raw;
    // -h shows no documentation.
    V short_words = page.path;
    // The same path is asked again with -h, this time reading the request's own text without
    // rendering it.
    short_words.push_back("-h");
    auto short_help = qv::help::help_request(short_words);
    ASSERT_TRUE(short_help);
    // Only the first heading is looked for, and without a leading line feed, so this also rejects
    // any line that merely ends in that heading.
    EXPECT_EQ(short_help->text.find(page.headings.front() + "\n"), std::string::npos) << label;
  }
}

TEST(HelpDisplay, OpeningParagraphsAndRenderedMarkup) {
  std::string sw = long_help({"switch"});
  // The sentences are searched as one unbroken string, which works because long_help renders
  // without a width; a line break inside the paragraph would make the search fail.
  EXPECT_NE(sw.find("Worktrees are addressed by branch name; paths are computed from a configurable template. "
                    "Unlike git switch, this navigates between worktrees rather than changing branches in place."),
            std::string::npos);
  EXPECT_NE(long_help({"merge"}).find("Unlike git merge, this merges a source branch into the target branch, not the "
                                      "target into the current branch."),
            std::string::npos);
  EXPECT_NE(long_help({"hook"}).find("Hooks are shell commands that run at key points in the worktree lifecycle"),
            std::string::npos);
  // Code spans of the root's block are dim, and the page ends in one line feed.
  auto root = qv::help::help_request({"--help"});
  ASSERT_TRUE(root);
  // The text is not stripped here, since the escape codes around the command name are what the
  // next check is about.
  std::string styled = qv::help::render_help_text(*root, std::nullopt);
  EXPECT_NE(styled.find("Run \x1b[2mqv config shell install\x1b[0m to set up"), std::string::npos) << styled;
  // The expected ending includes its line feed, so both a missing one and an extra blank line at
  // the end would fail.
  EXPECT_TRUE(styled.ends_with("GitHub: https://github.com/quorvel/qv\n")) << styled;
}

TEST(HelpDisplay, LongLinesWrapToTheWidthKeepingTheirIndentation) {
  auto request = qv::help::help_request({"switch", "-h"});
  ASSERT_TRUE(request);
  // The styling is removed before anything is measured, as escape bytes would otherwise count
  // towards the 60 columns.
  std::string text = qv::styling::ansi::strip(qv::help::render_help_text(*request, 60));
  size_t at = text.find("  -v, --verbose...");
  ASSERT_NE(at, std::string::npos) << text;
  size_t end = text.find('\n', at);
  // The difference leaves out the line feed itself, so a row of exactly 60 characters still
  // passes.
  EXPECT_LE(end - at, 60u) << text.substr(at, end - at);
  // The wrapped rest keeps the line's own two-space indentation.
  EXPECT_EQ(text.compare(end + 1, 2, "  "), 0) << text.substr(end + 1, 40);
  // With the line feed at end, the two spaces sit at end + 1 and end + 2. A non-space at end + 3
  // proves that the indentation is exactly two and not the deeper column of a description.
  EXPECT_NE(text[end + 3], ' ') << text.substr(end + 1, 40);
}

}  // namespace
