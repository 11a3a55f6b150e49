// What a failed child printed and how it ended, taken out of an error chain.

#include <gtest/gtest.h>

#include "git/repository/mod.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/command_error.hpp"

namespace {

using qv::Error;
using qv::errors::CommandError;
using qv::git::failed_command_details;

CommandError failed(std::vector<std::string> args, std::string err, std::string out, std::optional<int> code,
                    std::optional<int> signal = {}) {
  CommandError e;
  e.program = "git";
  e.args = std::move(args);
  e.stderr_text = std::move(err);
  e.stdout_text = std::move(out);
  e.exit_code = code;
  e.signal = signal;
  return e;
}

TEST(FailedCommandDetails, FromEachKindOfFailure) {
  struct Case {
    const char* name;
    Error error;
    std::string output;
    std::optional<std::string> command, exit_info;
  };
  Case cases[] = {
      {"delayed stream", Error::of(qv::shell_exec::StreamCommandError{"fatal: exists\n", "git worktree add x", 128}),
       "fatal: exists\n", "git worktree add x", "exit code 128"},
      {"command under a context",
       Error::of(failed({"worktree", "add", "/w"}, " fatal: bad\n", "done\n", 128)).context("Failed to create"),
       "fatal: bad\ndone", "git worktree add /w", "exit code 128"},
      {"killed", Error::of(failed({"status"}, "", "", 1, 9)), "", "git status", "killed by signal 9"},
      {"neither code nor signal", Error::of(failed({}, "", "", std::nullopt)), "", "git", "unknown exit status"},
      {"no child", Error::msg("disk full").context("Failed to write"), "Failed to write", std::nullopt, std::nullopt},
      // A stream failure below a context is not the error itself; nothing else names a child.
      {"stream under a context",
       Error::of(qv::shell_exec::StreamCommandError{"out", "git fetch", 1}).context("Failed to fetch"),
       "Failed to fetch", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = failed_command_details(c.error);
    EXPECT_EQ(d.output, c.output) << c.name;
    ASSERT_EQ(d.failed_command.has_value(), c.command.has_value()) << c.name;
    if (!c.command) continue;
    EXPECT_EQ(d.failed_command->command, *c.command) << c.name;
    EXPECT_EQ(d.failed_command->exit_info, *c.exit_info) << c.name;
  }
}

}  // namespace
