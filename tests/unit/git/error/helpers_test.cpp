// The small text helpers that GitError messages share.

#include <gtest/gtest.h>

#include "app_error/app_error.hpp"
#include "app_error/render_style.hpp"
#include "git/error.hpp"

namespace {

namespace ge = qv::git::error;
using qv::Error;
using qv::errors::SwitchSuggestionCtx;
using qv::app_error::style::strip_ansi;

// Flags join the command before its "--" separator, and trailing arguments go after it. The
// separator is added only when there are trailing arguments and the command has none yet, so an
// empty context leaves the command as it was.
TEST(GitErrorHelpers, ApplySwitchSuggestion) {
  using qv::path::ShellCommand;
  struct Case {
    ShellCommand command;
    // The first list holds the flags, the second the trailing arguments.
    SwitchSuggestionCtx ctx;
    std::string expected;
  };
  std::vector<Case> cases = {
      {ShellCommand::qv().args({"switch", "feature"}), {{"--no-verify"}, {"-c", "echo hi"}},
       "qv switch feature --no-verify -- -c 'echo hi'"},
      {ShellCommand::qv().args({"switch", "feature"}), {{}, {}}, "qv switch feature"},
      {ShellCommand::qv().args({"switch", "feature"}), {{"--yes", "--no-cd"}, {}}, "qv switch feature --yes --no-cd"},
      {ShellCommand::qv().args({"switch", "feature"}), {{}, {"it's"}}, "qv switch feature -- 'it'\\''s'"},
      // An existing "--" keeps the flags in front of it and takes the trailing arguments.
      {ShellCommand::qv().args({"switch", "--create"}).operands({"-x"}), {{"--no-verify"}, {"a b"}},
       "qv switch --create --no-verify -- -x 'a b'"},
      {ShellCommand::qv().arg("switch").operands({"-x"}), {{}, {"t"}}, "qv switch -- -x t"},
      // A "--" inside an argument is no separator.
      {ShellCommand::qv().args({"switch", "a -- b"}), {{"-y"}, {"t"}}, "qv switch 'a -- b' -y -- t"},
      // Arguments from the user with a tab are one word each, read back by the shell.
      {ShellCommand::qv().args({"switch", "f"}), {{}, {"a\tb"}}, "qv switch f -- a\"$(printf '\\t')\"b"},
  };
  // The reference is not const because the helper changes the command in place.
  for (auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ge::apply_switch_suggestion(c.command, c.ctx);
    EXPECT_EQ(c.command.text(), c.expected);
  }
}

TEST(GitErrorHelpers, PrSwitchSuggestion) {
  // With no known type the number could be either kind, so both forms are offered.
  EXPECT_EQ(strip_ansi(ge::pr_switch_suggestion(42, std::nullopt, nullptr)),
            "To switch to PR #42 or MR !42, run qv switch pr:42 or qv switch mr:42");
  // Code 24 ends only the underline, so styling around the hint carries on.
  EXPECT_EQ(ge::pr_switch_suggestion(42, std::nullopt, nullptr),
            "To switch to PR #42 or MR !42, run \x1b[4mqv switch pr:42\x1b[24m or \x1b[4mqv switch mr:42\x1b[24m");
  // The context is passed by pointer, and null stands for none. Its flag lands at the end of the
  // suggested command.
  SwitchSuggestionCtx ctx{{"-y"}, {}};
  EXPECT_EQ(strip_ansi(ge::pr_switch_suggestion(7, qv::git::RefType::Pr, &ctx)), "To switch to PR #7, run qv switch pr:7 -y");
}

TEST(GitErrorHelpers, TextHelpers) {
  EXPECT_EQ(ge::describe_unresolved_paths(1), "1 path with unresolved conflicts");
  // Zero takes the plural; only one is singular.
  EXPECT_EQ(ge::describe_unresolved_paths(0), "0 paths with unresolved conflicts");
  EXPECT_EQ(ge::describe_unresolved_paths(2), "2 paths with unresolved conflicts");
  // The outermost context comes first, joined to its cause by a colon.
  EXPECT_EQ(ge::format_error_chain(Error::msg("permission denied").context("Failed to read config")),
            "Failed to read config: permission denied");
  // A failure whose chain has its own report shows only its outermost text.
  Error styled = Error::of(qv::git::GitError(qv::git::GitError::Other{"inner"})).context("Failed to delete");
  // The text "inner" is left out because a GitError in the chain renders itself; the plain chain
  // below is joined in full.
  EXPECT_EQ(ge::failure_detail(styled), "Failed to delete");
  EXPECT_EQ(ge::failure_detail(Error::msg("b").context("a")), "a: b");
}

TEST(RenderStyle, TrimmingAndGutters) {
  namespace s = qv::app_error::style;
  // The no-break space U+00A0 and the ideographic space U+3000 are trimmed at the ends, while the
  // space between x and y stays.
  EXPECT_EQ(s::trim_unicode("\u00a0 x y\u3000\n"), "x y");
  EXPECT_EQ(s::trim_unicode(" \u2003 "), "");
  // Empty text gives no gutter at all, but a lone newline gives one blank gutter line.
  EXPECT_EQ(s::gutter(""), "");
  EXPECT_EQ(s::gutter("\n"), "\x1b[107m \x1b[0m ");
  // The carriage return of a CRLF ending is dropped; left in, it would move the cursor back to the
  // line's start.
  EXPECT_EQ(s::gutter("a\r\nb"), "\x1b[107m \x1b[0m a\n\x1b[107m \x1b[0m b");
}

}  // namespace
