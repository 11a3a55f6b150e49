// `qv step tether` with real programs: exit codes, what the program leaves running in its
// group, the watched directory removed while it runs, `-C`, the shell's directive variables,
// and signals that reach qv passed on to the program's group. No process of the group
// outlives qv.

#include <gtest/gtest.h>

#include "support/background_qv.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;
using qvtest::BackgroundQv;
using qvtest::describe_status;
using qvtest::exited_with;
using qvtest::living_in_group;

// The group's last members may still be on their way out when qv has returned.
bool gone(pid_t group) {
  return qvtest::eventually([&] { return living_in_group(group).empty(); });
}

using qvtest::contains;

class StepTether : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    sb.unset_env("QUORVEL_VERBOSE");
    fs::create_directories(here);
  }
  // The pid a program wrote to `name` (its own `$$`, which leads the tethered group).
  pid_t pid_in(const std::string& name) {
    return static_cast<pid_t>(std::stol(qvtest::read_file(sb.root() / name).value_or("0")));
  }
  bool written(const std::string& name) {
    auto text = qvtest::read_file(sb.root() / name);
    return text && !text->empty() && text->back() == '\n';
  }
  // A shell program that runs `first`, notes its pid and a background child's in files
  // beside `here`, then runs `rest`.
  std::vector<std::string> noting(const std::string& rest, const std::string& first = "") {
    std::string dir = sb.root().string();
    return {"step", "tether", "--", "sh", "-c",
            first + "sleep 300 >/dev/null 2>&1 & echo $! > " + qvtest::sh_quote(dir + "/child.tmp") + "; mv " + qvtest::sh_quote(dir + "/child.tmp") + " " + qvtest::sh_quote(dir + "/child") +
                "; echo $$ > " + qvtest::sh_quote(dir + "/pid.tmp") + "; mv " + qvtest::sh_quote(dir + "/pid.tmp") + " " + qvtest::sh_quote(dir + "/pid") + "; " + rest};
  }
  qvtest::Sandbox sb;
  fs::path here = sb.root() / "here";
};

// The program's own end decides the exit code; a signal death is 128 plus the signal.
TEST_F(StepTether, ExitCodesAreTheProgramsOwn) {
  struct Case {
    std::vector<std::string> program;
    int exit_code;
  };
  for (const Case& c : {Case{{"true"}, 0}, Case{{"sh", "-c", "exit 3"}, 3}, Case{{"sh", "-c", "kill -TERM $$"}, 143},
                        Case{{"sh", "-c", "kill -INT $$"}, 130}}) {
    std::vector<std::string> args{"step", "tether", "--"};
    args.insert(args.end(), c.program.begin(), c.program.end());
    auto r = sb.qv(args, here);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.program.back() << "\n" << r.err;
    EXPECT_EQ(r.out, "");
  }
  auto missing = sb.qv({"step", "tether", "--", "qv-no-such-program", "x"}, here);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(contains(missing.err, "✗ spawn tethered command: qv-no-such-program\n")) << missing.err;
  EXPECT_TRUE(contains(missing.err, "Failed to execute ")) << missing.err;
}

// Ending by itself, the program takes what it left in the background with it.
TEST_F(StepTether, WhatTheProgramLeftRunningIsEnded) {
  auto r = sb.qv(noting("exit 0"), here);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  pid_t group = pid_in("pid"), child = pid_in("child");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(group));
}

// The directory qv started in goes away: the whole group is ended and qv exits 0. The
// program itself runs in the `-C` directory, which is not the one watched.
TEST_F(StepTether, RemovingTheStartDirectoryEndsTheGroup) {
  fs::path elsewhere = sb.root() / "elsewhere";
  fs::create_directories(elsewhere);
  std::vector<std::string> args = noting("wait", "pwd > " + qvtest::sh_quote((sb.root() / "cwd").string()) + "; ");
  args.insert(args.begin(), {"-C", elsewhere.string()});
  BackgroundQv qv(sb, args, here);
  ASSERT_TRUE(qvtest::eventually([&] { return written("pid") && written("child"); })) << qv.output();
  pid_t group = pid_in("pid");
  EXPECT_TRUE(qvtest::eventually([&] { return living_in_group(group).size() == 2; }));  // the shell and its sleep
  fs::remove_all(here);
  auto st = qv.wait();
  EXPECT_TRUE(exited_with(st, 0)) << describe_status(st) << "\n" << qv.output();
  EXPECT_TRUE(gone(group));
  EXPECT_EQ(qvtest::read_file(sb.root() / "cwd").value_or(""), elsewhere.string() + "\n");
}

// SIGINT, SIGTERM and SIGHUP that reach qv alone go on to the program's group; a program
// that traps the signal decides the exit code, one that does not dies of it.
TEST_F(StepTether, SignalsToQvReachTheGroup) {
  struct Case {
    int sig;
    std::string trap;
    int exit_code;
  };
  for (const Case& c : {Case{SIGINT, "", 130}, Case{SIGTERM, "", 143}, Case{SIGHUP, "trap 'exit 7' HUP; ", 7}}) {
    SCOPED_TRACE(c.sig);
    for (const char* f : {"pid", "child"}) fs::remove(sb.root() / f);
    BackgroundQv qv(sb, noting("while :; do sleep 0.05; done", c.trap), here);
    ASSERT_TRUE(qvtest::eventually([&] { return written("pid") && written("child"); })) << qv.output();
    pid_t group = pid_in("pid");
    ::kill(qv.pid(), c.sig);
    auto st = qv.wait();
    EXPECT_TRUE(exited_with(st, c.exit_code)) << describe_status(st) << "\n" << qv.output();
    EXPECT_TRUE(gone(group));
  }
}

TEST_F(StepTether, TheShellsDirectiveVariablesStayWithQv) {
  fs::path seen = sb.root() / "env";
  for (const char* name : {"QUORVEL_DIRECTIVE_CD_FILE", "QUORVEL_DIRECTIVE_EXEC_FILE", "QUORVEL_DIRECTIVE_FILE",
                           "QUORVEL_SHELL_CWD"})
    sb.set_env(name, (sb.root() / (std::string(name) + ".txt")).string());
  sb.set_env("KEPT_FOR_THE_PROGRAM", "yes");
  auto r = sb.qv({"step", "tether", "--", "sh", "-c", "env > " + qvtest::sh_quote(seen.string())}, here);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string env = qvtest::read_file(seen).value_or("");
  EXPECT_TRUE(contains(env, "KEPT_FOR_THE_PROGRAM=yes\n")) << env;
  EXPECT_FALSE(contains(env, "QUORVEL_DIRECTIVE")) << env;
  EXPECT_FALSE(contains(env, "QUORVEL_SHELL_CWD")) << env;
}

}  // namespace
