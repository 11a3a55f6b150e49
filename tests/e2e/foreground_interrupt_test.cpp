// Interrupting qv while it waits for a program it runs in the foreground (a hook command, an
// alias). Ctrl-C at a real terminal reaches the whole foreground group: the program answers
// it, and when it ends of it qv goes out through its error exit with 130 instead of dying of
// the signal. A SIGTERM sent to qv alone is passed on to the program: 143.
//
// Each hook marks its start with shell built-ins alone, once its own traps are set: a Ctrl-C
// that reaches a program as it is ending (an `mv` that wrote the mark) is that program's, and
// bash, seeing it end well, runs on to the next command, as every shell does.

#include <gtest/gtest.h>

#include "support/background_qv.hpp"
#include "support/repo_sandbox.hpp"
#include "support/shell_quote.hpp"
#include "support/terminal_job.hpp"
#include "toml/write.hpp"

namespace {

namespace fs = qvtest::fs;
using qvtest::contains;

TEST(ForegroundInterrupt, TheRunEndsThroughTheErrorExit) {
  enum class Send { CtrlC, TermToQv };
  struct Case {
    const char* name;
    const char* setting;  // the --config-set key that holds the command
    std::vector<std::string> command;
    const char* trap;  // set before the start mark
    const char* body;  // after it; never ends on its own
    Send send;
    int exit_code;
  };
  const std::vector<std::string> hook{"hook", "pre-merge", "--yes"};
  const Case cases[] = {
      {"hook, Ctrl-C", "pre-merge.lint", hook, "", "sleep 60", Send::CtrlC, 130},
      {"alias, Ctrl-C", "aliases.hold", {"hold"}, "", "sleep 60", Send::CtrlC, 130},
      // A program that answers Ctrl-C with an exit of its own decides the outcome.
      {"hook that traps Ctrl-C", "pre-merge.lint", hook, "trap \"exit 3\" INT; ", "while :; do sleep 0.05; done",
       Send::CtrlC, 3},
      {"hook, SIGTERM", "pre-merge.lint", hook, "", "exec sleep 60", Send::TermToQv, 143},
      // Passed on by qv, SIGTERM is qv's own cancelling, whatever the program makes of it.
      {"hook that traps SIGTERM", "pre-merge.lint", hook, "trap \"exit 3\" TERM; ", "while :; do sleep 0.05; done",
       Send::TermToQv, 143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::RepoSandbox sb;
    fs::path started = sb.root() / "started";
    std::string script = std::string(c.trap) + ": > " + qvtest::sh_quote(started.string()) + "; " + c.body;
    std::vector<std::string> args{"--config-set", std::string(c.setting) + " = " + qv::toml::format_string(script)};
    args.insert(args.end(), c.command.begin(), c.command.end());
    qvtest::TerminalJob qv(sb, args, sb.repo);
    ASSERT_TRUE(qvtest::eventually([&] { return fs::exists(started); })) << qv.screen();
    if (c.send == Send::CtrlC) qv.type("\x03");
    else ::kill(qv.pid(), SIGTERM);
    auto st = qv.wait();
    EXPECT_TRUE(qvtest::exited_with(st, c.exit_code)) << qvtest::describe_status(st) << "\n" << qv.screen();
    EXPECT_EQ(contains(qv.screen(), "failed (exit code 3)"), c.exit_code == 3) << qv.screen();
    EXPECT_TRUE(qvtest::eventually([&] { return qvtest::living_in_group(qv.pid()).empty(); }));
  }
}

}  // namespace
