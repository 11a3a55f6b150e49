/*
 * Checks how the program ends on an error and what it reads from the command line before the full
 * parse. Errors are built with or without context, then rendered as a block and mapped to an exit
 * code; the argument tests run the first parse against the real root command, since it needs the
 * command tree to tell built-in subcommands from external words. The expected texts also pin the
 * git version message and the shell quoting in the directory hint.
 */
#include <gtest/gtest.h>

#include "app_error/app_error.hpp"
#include "main/error_exit.hpp"
#include "output/switch_render.hpp"
#include "main/startup.hpp"

namespace {

// Removes colour sequences so that the layout can be compared as text. It skips from an escape to
// the next 'm', which fits colour and style codes; another kind of sequence would take text with
// it.
std::string plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      while (i < s.size() && s[i] != 'm') ++i;
      // The index rests on the 'm' here and the loop's own increment steps past it. With no 'm'
      // left, the index is already at the end and the loop stops.
      continue;
    }
    out += s[i];
  }
  return out;
}

TEST(ErrorBlock, LayoutOfUnrecognisedErrors) {
  using qv::Error;
  EXPECT_EQ(plain(qv::main::render_error_block(Error::msg("boom"))), "✗ boom\n");
  // An empty message gives no block, not even the symbol or a newline.
  EXPECT_EQ(qv::main::render_error_block(Error::msg("")), "");
  auto chained = plain(qv::main::render_error_block(Error::msg("root").context("middle").context("outer")));
  // rfind with position 0 can match only at the start, so this is a prefix test. The outermost
  // context becomes the headline.
  EXPECT_EQ(chained.rfind("✗ outer\n", 0), 0u) << chained;
  EXPECT_LT(chained.find("middle"), chained.find("root")) << chained;
  // A message of several lines does not become the headline: a general one takes its place and the
  // text follows below. Both "\r\n" and a lone "\r" count as line ends.
  auto multi = plain(qv::main::render_error_block(Error::msg("a\r\nb\rc")));
  EXPECT_EQ(multi.rfind("✗ Command failed\n", 0), 0u) << multi;
  EXPECT_NE(multi.find("a\n"), std::string::npos);
  EXPECT_EQ(multi.back(), '\n');
  // Together with the check above, the block ends in exactly one newline.
  EXPECT_NE(multi.substr(multi.size() - 2), "\n\n");
}

TEST(ErrorBlock, AlreadyDisplayedPrintsNothingAndCarriesItsCode) {
  // The added context must not hide the typed error: both the renderer and the exit code still
  // find it underneath.
  auto shown = qv::Error::of(qv::app_error::AppError{qv::app_error::AppError::AlreadyDisplayed{3}}).context("outer");
  EXPECT_EQ(qv::main::render_error_block(shown), "");
  EXPECT_EQ(qv::main::exit_code_of(shown), 3);
  EXPECT_EQ(qv::main::exit_code_of(qv::Error::msg("x")), 1);
  // An interruption exits with 128 plus the signal number: 128 + 15 = 143 here, and 128 + 1 = 129
  // below.
  EXPECT_EQ(qv::main::exit_code_of(qv::Error::of(qv::app_error::AppError{qv::app_error::AppError::Interrupted{15, {}}})), 143);
  EXPECT_EQ(qv::main::exit_code_of(qv::Error::of(qv::app_error::AppError{qv::app_error::AppError::Interrupted{1, {}}})), 129);
}

TEST(StartupChecks, GitVersionRule) {
  using qv::main::unsupported_git_message;
  EXPECT_EQ(unsupported_git_message(2, 39, 1), "Git 2.39.1 is unsupported; Quorvel requires Git 2.43.0 or newer");
  // A returned message means unsupported. The minor number decides before the patch, so 2.42.9 is
  // too old, while 3.0.0 passes on its major number alone.
  EXPECT_TRUE(unsupported_git_message(2, 42, 9));
  EXPECT_TRUE(unsupported_git_message(1, 99, 0));
  EXPECT_FALSE(unsupported_git_message(2, 43, 0));
  EXPECT_FALSE(unsupported_git_message(2, 43, 5));
  EXPECT_FALSE(unsupported_git_message(3, 0, 0));
}

TEST(StartupChecks, FirstParseTakesOnlyTheGlobalOptions) {
  auto root = qv::cli::root_command();
  auto preparse = [&](const std::vector<std::string>& args) { return qv::main::preparse_global_options(root, args); };
  // Mixes separate and "=" values, before and after the subcommand. The "-C x" behind "--" must be
  // left alone, or directory would not stay "dir".
  auto g = preparse({"qv", "-C", "dir", "--config-set", "a=1", "list", "--config=c.toml", "--config-set=b=2", "--",
                     "-C", "x"});
  EXPECT_EQ(g.directory, std::filesystem::path("dir"));
  EXPECT_EQ(g.config, std::filesystem::path("c.toml"));
  // Repeated overrides add up in command line order, across the subcommand between them.
  EXPECT_EQ(g.config_set, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(g.subcommand, "list");
  EXPECT_EQ(g.scope, qv::help::AliasHelpScope::Other);
  EXPECT_EQ(preparse({"qv", "-Cdir"}).directory, std::filesystem::path("dir"));
  // In a cluster, -v takes no value and C takes the rest; the "=" is not part of the path.
  EXPECT_EQ(preparse({"qv", "-vC=dir"}).directory, std::filesystem::path("dir"));
  EXPECT_EQ(preparse({"qv", "-v"}).scope, qv::help::AliasHelpScope::Top);
  EXPECT_EQ(preparse({"qv", "step"}).scope, qv::help::AliasHelpScope::Step);
  EXPECT_EQ(preparse({"qv", "step", "commit"}).scope, qv::help::AliasHelpScope::Other);
  // The path skips the flag in the middle and ends at the last subcommand; "feature" is an
  // argument to it.
  EXPECT_EQ(preparse({"qv", "config", "-v", "state", "marker", "feature"}).command_path,
            (std::vector<std::string>{"config", "state", "marker"}));
  // The byte 0xff is not valid UTF-8 and is shown as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(qv::main::command_line_text({"/bin/qv", "list", "bad\xff"}), "/bin/qv list bad\xEF\xBF\xBD");
}

// Global options stay global after a built-in subcommand; after an external word (a
// program, an alias, a hook type) every word belongs to it.
TEST(StartupChecks, FirstParseStopsAtAnExternalWord) {
  auto root = qv::cli::root_command();
  // Paths are held as plain strings to keep the rows short and are converted for the comparison.
  // An empty subcommand stands for none found.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> directory;
    std::optional<std::string> config;
    std::string subcommand;
  };
  const std::vector<Case> cases = {
      {{"qv", "fmt", "-C", "/tmp"}, std::nullopt, std::nullopt, "fmt"},
      {{"qv", "fmt", "--config", "c.toml", "--config-set", "a=1"}, std::nullopt, std::nullopt, "fmt"},
      {{"qv", "-C", "a", "fmt", "-C", "b"}, "a", std::nullopt, "fmt"},
      {{"qv", "hook", "pre-merge", "-C", "x", "--config=c"}, std::nullopt, std::nullopt, "hook"},
      {{"qv", "step", "my-alias", "-C", "x"}, std::nullopt, std::nullopt, "step"},
      {{"qv", "list", "-C", "x", "--config", "c"}, "x", "c", "list"},
      {{"qv", "step", "commit", "-C", "x"}, "x", std::nullopt, "step"},
      {{"qv", "hook", "show", "pre-merge", "-C", "x"}, "x", std::nullopt, "hook"},
      {{"qv", "switch", "feature", "-C", "x"}, "x", std::nullopt, "switch"},
      // A value-taking option keeps its value from being read as a command word.
      {{"qv", "switch", "-x", "fmt", "-C", "x"}, "x", std::nullopt, "switch"},
      {{"qv", "--config", "fmt", "-C", "x"}, "x", "fmt", ""},
  };
  for (const auto& c : cases) {
    auto g = qv::main::preparse_global_options(root, c.args);
    std::string shown = qv::main::command_line_text(c.args);
    EXPECT_EQ(g.directory, c.directory ? std::optional<std::filesystem::path>(*c.directory) : std::nullopt) << shown;
    EXPECT_EQ(g.config, c.config ? std::optional<std::filesystem::path>(*c.config) : std::nullopt) << shown;
    // No row expects an override; the one written after "fmt" belongs to that external word.
    EXPECT_TRUE(g.config_set.empty()) << shown;
    EXPECT_EQ(g.subcommand.value_or(""), c.subcommand) << shown;
  }
}

TEST(Hints, ChangeDirectoryHintQuotesTheBranchForTheShell) {
  using qv::output::handlers::change_directory_hint;
  EXPECT_EQ(change_directory_hint("feature/x", "qv"), "To change directory, run \x1b[4mqv switch feature/x\x1b[24m");
  // A single quote cannot stand inside single quotes, so it is written as a closing quote, an
  // escaped quote and a reopening one. The plain name above needs no quotes at all.
  EXPECT_EQ(change_directory_hint("it's; rm -rf ~", "git-qv"),
            "To change directory, run \x1b[4mgit-qv switch 'it'\\''s; rm -rf ~'\x1b[24m");
}

}  // namespace
