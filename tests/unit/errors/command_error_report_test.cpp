// A failed child in the final error print, in failure details and in the exit code.

#include "shell_exec/command_error_report.hpp"

#include <gtest/gtest.h>

#include "app_error/app_error.hpp"
#include "shell_exec/exit_code.hpp"
#include "app_error/render_style.hpp"
#include "git/error.hpp"
#include "git/repository/repository.hpp"
#include "main/error_exit.hpp"

namespace {

using qv::Error;
using qv::errors::CommandError;
namespace style = qv::app_error::style;

// Builds the failure of one fixed command, `git worktree remove /tmp/x`, so that a test varies
// only its streams and the way it ended. The error stream comes first and the standard output
// second; both are plain strings, so a swapped pair still compiles.
CommandError failed(std::string err, std::string out, std::optional<int> code, std::optional<int> signal = {}) {
  CommandError e;
  e.program = "git";
  e.args = {"worktree", "remove", "/tmp/x"};
  e.stderr_text = std::move(err);
  e.stdout_text = std::move(out);
  e.exit_code = code;
  e.signal = signal;
  return e;
}

TEST(CommandErrorReport, DisplayAndRendering) {
  auto e = failed("fatal: '/tmp/x' is not a working tree\n", "", 128);
  EXPECT_EQ(e.message(), "git worktree remove /tmp/x failed (exit code 128)");
  // The line end that closes the child's output is dropped: the rendering is the headline, one
  // line break and the gutter block, with nothing after it.
  EXPECT_EQ(qv::errors::render_command_error(e),
            style::error_line("git worktree remove /tmp/x failed (exit code 128)") + "\n" +
                style::gutter("fatal: '/tmp/x' is not a working tree"));
  EXPECT_EQ(style::strip_ansi(qv::errors::render_command_error(e)),
            "✗ git worktree remove /tmp/x failed (exit code 128)\n  fatal: '/tmp/x' is not a working tree");

  // Output made of white space alone counts as none in both streams, so the headline stands
  // without a gutter block or a line break.
  auto quiet = failed(" \n", "\t", 1);
  EXPECT_EQ(qv::errors::render_command_error(quiet), style::error_line("git worktree remove /tmp/x failed (exit code 1)"));
  // With neither code nor signal the message has no parenthesis at all.
  EXPECT_EQ(failed("", "", std::nullopt).message(), "git worktree remove /tmp/x failed");
  // A signal wins over an exit code when both are set: 1 and 9 give "killed by signal 9" and the 1
  // is not shown.
  EXPECT_EQ(failed("", "", 1, 9).message(), "git worktree remove /tmp/x failed (killed by signal 9)");
  // Without arguments the program name stands alone, with no extra space before "failed".
  CommandError bare;
  bare.program = "git";
  bare.exit_code = 2;
  EXPECT_EQ(bare.message(), "git failed (exit code 2)");

  // The streams are trimmed one by one and joined with the error stream first, so " err \n" and "
  // out\n" become "err\nout". An empty stream adds no separator, which is why "done" has no line
  // break before it.
  EXPECT_EQ(qv::errors::join_output(failed("", "done\n", 0)), "done");
  EXPECT_EQ(qv::errors::join_output(failed("", "", 0)), "");
  EXPECT_EQ(qv::errors::join_output(failed(" err \n", " out\n", 1)), "err\nout");
}

TEST(CommandErrorReport, InChains) {
  namespace ge = qv::git::error;
  Error e = Error::of(failed("boom\n", "", 1)).context("Failed to remove");
  // The search passes over the plain context and renders the typed failure below it, so "Failed to
  // remove" does not appear in this result.
  EXPECT_EQ(ge::first_in_chain(e), qv::errors::render_command_error(failed("boom\n", "", 1)));
  // The child's output is preferred as the detail. With both streams empty, as in the next check,
  // the command's message takes its place, so a detail is never blank here.
  EXPECT_EQ(ge::failure_detail(e), "boom");
  EXPECT_EQ(ge::failure_detail(Error::of(failed("", "", 3))), "git worktree remove /tmp/x failed (exit code 3)");

  // The removal failure shows the child's output and, for "not empty", the background hint.
  qv::git::GitError removal = qv::git::GitError::WorktreeRemovalFailed{
      "feat", "/srv/w", Error::of(failed("error: Directory not empty\n", "", 1)), std::nullopt};
  // The removal headline replaces the child's own, so the command and its exit code are absent and
  // only its output is left in the gutter.
  EXPECT_EQ(style::strip_ansi(removal.render()),
            "✗ Failed to remove worktree for feat @ /srv/w\n  error: Directory not empty\n↳ A background process may "
            "be writing files; try qv remove (without --foreground)");

  // Only a signal of the first failed child is an interruption; its exit code is never carried.
  EXPECT_EQ(qv::errors::exit_code_for(Error::of(failed("", "", std::nullopt, 15))), 143);
  // Signal 15 gave 143, which is 128 + 15, but signal 9 gives plain 1 and not 137. Code 7 of a
  // captured command also ends as 1.
  EXPECT_EQ(qv::errors::exit_code_for(Error::of(failed("", "", std::nullopt, 9))), 1);
  EXPECT_EQ(qv::errors::exit_code_for(Error::of(failed("", "", 7))), 1);
}

// In a chain the link reads as the display text; the output stays in the gutter block.
TEST(CommandErrorReport, ChainLinkIsTheDisplayNotTheOutput) {
  namespace ge = qv::git::error;
  Error noisy = Error::of(failed("fatal: locked\n", "", 128)).context("Failed to remove");
  EXPECT_EQ(ge::format_error_chain(noisy), "Failed to remove: git worktree remove /tmp/x failed (exit code 128)");
  // The context takes the headline and the child's output the gutter, so the command line shows up
  // in the chain text above but not here. Unlike the bare command rendering, this block ends with
  // a line break.
  EXPECT_EQ(style::strip_ansi(qv::main::render_error_block(noisy)), "✗ Failed to remove\n  fatal: locked\n");

  // A silent failure under a context: the gutter line is the display form.
  struct Case {
    std::optional<int> code, signal;
    const char* gutter;
  };
  // The three ways a child's end can be described: by code, by signal, or by neither. Each has a
  // blank standard output, which must not count as something to show.
  for (const Case& c : {Case{1, {}, "git worktree remove /tmp/x failed (exit code 1)"},
                        Case{{}, 9, "git worktree remove /tmp/x failed (killed by signal 9)"},
                        Case{{}, {}, "git worktree remove /tmp/x failed"}}) {
    Error quiet = Error::of(failed("", " \n", c.code, c.signal)).context("Failed to remove");
    EXPECT_EQ(style::strip_ansi(qv::main::render_error_block(quiet)), std::string("✗ Failed to remove\n  ") + c.gutter + "\n");
    // The same text serves as the gutter line and as the last link of the one-line message, so
    // both are checked against one expected string.
    EXPECT_EQ(quiet.full_message(), std::string("Failed to remove: ") + c.gutter);
  }
}

// The output, command and exit information that a failed creation shows, out of any error.
TEST(CommandErrorReport, FailedCommandDetails) {
  // No arguments, code or signal: the barest failure there can be, used below for the "unknown
  // exit status" row.
  CommandError no_args;
  no_args.program = "git";
  struct Case {
    const char* name;
    Error error;
    std::string output;
    std::optional<std::string> command, exit_info;
  };
  // A stream failure hands on its stored output untouched, with its line end, while a captured
  // command's two streams are trimmed and joined. When no child is found, the output is the
  // outermost message: "Failed to write" and not the root "disk full".
  Case cases[] = {
      {"delayed stream", Error::of(qv::shell_exec::StreamCommandError{"fatal: exists\n", "git worktree add x", 128}),
       "fatal: exists\n", "git worktree add x", "exit code 128"},
      {"command under a context", Error::of(failed(" fatal: bad\n", "done\n", 128)).context("Failed to remove"),
       "fatal: bad\ndone", "git worktree remove /tmp/x", "exit code 128"},
      {"killed", Error::of(failed("", "", 1, 9)), "", "git worktree remove /tmp/x", "killed by signal 9"},
      {"neither code nor signal", Error::of(no_args), "", "git", "unknown exit status"},
      {"no child", Error::msg("disk full").context("Failed to write"), "Failed to write", std::nullopt, std::nullopt},
      // A stream failure below a context is not the error itself, and names no child then.
      {"stream under a context",
       Error::of(qv::shell_exec::StreamCommandError{"out", "git fetch", 1}).context("Failed to fetch"),
       "Failed to fetch", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = qv::git::failed_command_details(c.error);
    EXPECT_EQ(d.output, c.output) << c.name;
    // Both sides must agree on whether there is a command before either optional is read below; a
    // mismatch ends the test here.
    ASSERT_EQ(d.failed_command.has_value(), c.command.has_value()) << c.name;
    // Rows without a command carry no exit information either, so there is nothing more to
    // compare.
    if (!c.command) continue;
    EXPECT_EQ(d.failed_command->command, *c.command) << c.name;
    EXPECT_EQ(d.failed_command->exit_info, *c.exit_info) << c.name;
  }
}

TEST(CommandErrorReport, StreamedChildExits) {
  using qv::app_error::AppError;
  // Wraps the exit of a child in an error, with its code and an optional signal; the third field
  // stays empty throughout this test.
  auto exited = [](int32_t code, std::optional<int32_t> signal) {
    return Error::of(AppError{AppError::ChildProcessExited{code, signal, std::nullopt}});
  };
  // Here the child's code is carried, even through a context: 3 stays 3, where a captured command
  // with code 7 gave 1. A signal takes precedence over the code, so code 1 with signal 2 gives 128
  // + 2 = 130.
  EXPECT_EQ(qv::errors::exit_code_for(exited(3, std::nullopt).context("x")), 3);
  EXPECT_EQ(qv::errors::exit_code_for(exited(1, 2)), 130);
  // The hook failure holds the child's exit as its inner error. Both the "(exit code 4)" in its
  // text and the process exit code are drawn from that inner error.
  qv::app_error::AppError hook{qv::app_error::AppError::HookCommandFailed{
      qv::errors::HookType::PreMerge, qv::errors::HookSource::User, "lint", std::nullopt,
      exited(4, std::nullopt)}};
  EXPECT_EQ(style::strip_ansi(hook.render()), "✗ pre-merge user:lint failed (exit code 4)");
  EXPECT_EQ(qv::errors::exit_code_for(Error::of(hook)), 4);
}

}  // namespace
