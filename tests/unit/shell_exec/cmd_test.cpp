/*
 * Runs real programs such as bash, git and cat through Cmd and checks what comes back, from
 * captured bytes and exit status to errors. A child that started and ended gives an Output even
 * when it failed or was killed, while a failed start or a passed time limit gives an error. Most
 * successful runs go through one helper that reports an unexpected error and hands back the
 * output. Several tests change the environment of the test process itself, since children inherit
 * it, so the order of setenv, run and unsetenv matters. The checks on descriptors, signals and
 * process groups read Linux's /proc.
 */
#include "shell_exec/cmd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "errors/signal_exit.hpp"
#include "shell_exec/command_error.hpp"
#include "shell_exec/control.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "utils/io_error.hpp"

namespace {

namespace fs = std::filesystem;
using qv::shell_exec::Cmd;
using qv::utils::IoKind;

// The code a shell reports: the child's own, or 128 + the signal that ended it.
TEST(ExitStatus, ShellExitCodeIsTheExitCodeOr128PlusTheSignal) {
  using qv::shell_exec::ExitStatus;
  // An exit code is passed on as it is, and a signal is added to 128: SIGTERM is 15 and gives 143,
  // SIGINT is 2 and gives 130. A status with neither, as in the last check, counts as the general
  // failure 1.
  auto shell_code = [](const ExitStatus& s) { return qv::errors::shell_exit_code(s.code, s.signal); };
  EXPECT_EQ(shell_code(ExitStatus::exited(0)), 0);
  EXPECT_EQ(shell_code(ExitStatus::exited(3)), 3);
  EXPECT_EQ(shell_code(ExitStatus::signalled(SIGTERM)), 143);
  EXPECT_EQ(shell_code(ExitStatus::signalled(SIGINT)), 130);
  EXPECT_EQ(shell_code(ExitStatus{}), 1);
}

// Checks that the run gave an Output, not that the program succeeded, so callers look at the
// status themselves. After an error it returns an empty Output, so the caller's own checks still
// run and may fail in addition.
qv::shell_exec::Output run_ok(const Cmd& cmd) {
  auto r = cmd.run();
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full_message());
  return r.ok() ? *r : qv::shell_exec::Output{};
}

// The text is for people and cannot be split back into arguments: "a b" is one argument but looks
// like two. A shell command keeps its spacing, and neither the context nor the git scrubbing shows
// up.
TEST(CmdDisplay, ProgramAndArgumentsJoinedUnquoted) {
  EXPECT_EQ(Cmd("git").args({"log", "-1"}).context("feature").display_text(), "git log -1");
  EXPECT_EQ(Cmd("git").display_text(), "git");
  EXPECT_EQ(Cmd("git").arg("a b").display_text(), "git a b");
  EXPECT_EQ(Cmd::shell("echo  a   |  wc -l").display_text(), "echo  a   |  wc -l");
  Cmd named("git");
  named.arg("status").scrub_git_env();
  EXPECT_EQ(named.display_text(), "git status");
}

TEST(CmdRun, CapturesBothStreamsAndANonZeroExitIsNotAnError) {
  auto out = run_ok(Cmd("bash").args({"-c", "echo out; echo err >&2; exit 3"}));
  EXPECT_EQ(out.status, qv::shell_exec::ExitStatus::exited(3));
  EXPECT_FALSE(out.status.success());
  EXPECT_EQ(out.stdout_bytes, "out\n");
  EXPECT_EQ(out.stderr_bytes, "err\n");
}

// A Linux pipe holds 65536 bytes by default, far less than the 300000 sent on each stream. A run
// that drained one stream to its end before the other, or waited for the exit first, could leave
// the child blocked on a full pipe.
TEST(CmdRun, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto out = run_ok(Cmd("bash").args({"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}));
  EXPECT_EQ(out.stdout_bytes.size(), 300000u);
  EXPECT_EQ(out.stderr_bytes.size(), 300000u);
}

TEST(CmdRun, StdinBytesReachTheChildAndEmptyBytesAreAnEmptyFile) {
  // The length is given because a plain literal would end at the zero byte: 5 letters, the zero, 5
  // letters and the newline make 12.
  std::string bytes("hello\0world\n", 12);
  EXPECT_EQ(run_ok(Cmd("cat").stdin_bytes(bytes)).stdout_bytes, bytes);

  auto empty = run_ok(Cmd("bash").args({"-c", "readlink /proc/self/fd/0; wc -c"}).stdin_bytes(""));
  EXPECT_EQ(empty.stdout_bytes.find("/dev/null"), std::string::npos) << empty.stdout_bytes;
  // readlink prints its line first and wc then prints the count, so a zero count appears as "0"
  // between two newlines.
  EXPECT_NE(empty.stdout_bytes.find("\n0\n"), std::string::npos) << empty.stdout_bytes;

  // Without stdin bytes the child reads from /dev/null, so a program that reads its input sees the
  // end at once and does not wait on the terminal.
  auto none = run_ok(Cmd("readlink").arg("/proc/self/fd/0"));
  EXPECT_EQ(none.stdout_bytes, "/dev/null\n");
}

// "${NAME-unset}" prints "unset" when the variable is absent but not when it is empty, so real
// removal is checked. The later of the two values for B wins. Of the two protocol variables, one
// is inherited and the other is set on the command itself, and both must be dropped.
TEST(CmdRun, EnvironmentEntriesApplyInOrderAndShellProtocolVariablesNeverPass) {
  setenv("QV_TEST_INHERITED", "parent", 1);
  setenv("QUORVEL_DIRECTIVE_CD_FILE", "/tmp/x", 1);
  auto out = run_ok(Cmd("bash")
                        .args({"-c", "echo \"$A|$B|${QV_TEST_INHERITED-unset}|${QUORVEL_DIRECTIVE_CD_FILE-unset}|"
                                     "${QUORVEL_SHELL_CWD-unset}\""})
                        .env("A", "1")
                        .env("B", "first")
                        .env("B", "second")
                        .env_remove("QV_TEST_INHERITED")
                        .env("QUORVEL_SHELL_CWD", "/somewhere"));
  EXPECT_EQ(out.stdout_bytes, "1|second|unset|unset|unset\n");
  unsetenv("QUORVEL_DIRECTIVE_CD_FILE");
  unsetenv("QV_TEST_INHERITED");
}

TEST(CmdRun, ScrubGitEnvRemovesRepositoryVariables) {
  const std::string echo = "echo ${GIT_DIR-unset} ${GIT_WORK_TREE-unset} ${GIT_COMMON_DIR-unset} "
                           "${GIT_INDEX_FILE-unset} ${GIT_OBJECT_DIRECTORY-unset}";
  // Both commands run while the variables are set, and the first one proves that they do reach a
  // child unless scrubbing is asked for. Without it, the second result would say nothing.
  for (const char* name : qv::shell_exec::kGitLocationVars) setenv(name, "/elsewhere", 1);
  auto kept = run_ok(Cmd("bash").args({"-c", echo}));
  auto scrubbed = run_ok(Cmd("bash").args({"-c", echo}).scrub_git_env());
  // Removed before the checks, since later tests start children that would otherwise inherit the
  // false repository locations.
  for (const char* name : qv::shell_exec::kGitLocationVars) unsetenv(name);
  EXPECT_EQ(kept.stdout_bytes, "/elsewhere /elsewhere /elsewhere /elsewhere /elsewhere\n");
  EXPECT_EQ(scrubbed.stdout_bytes, "unset unset unset unset unset\n");
}

TEST(CmdRun, WorkingDirectoryIsApplied) {
  qvtest::TempDir dir;
  auto out = run_ok(Cmd("pwd").current_dir(dir.path()));
  // The temporary directory may be reached through a symbolic link, while the pwd program reports
  // the resolved path, so both sides need the canonical form.
  EXPECT_EQ(out.stdout_bytes, fs::canonical(dir.path()).string() + "\n");
}

// A working directory that is missing and a program that is missing are both NotFound. The text
// tells them apart: the "@" after the program name introduces the directory.
TEST(CmdRun, StartFailuresAreSpawnErrorsKeepingTheKind) {
  qvtest::TempDir dir;
  qvtest::write_file(dir.path() / "file", "x");
  struct Case {
    Cmd cmd;
    IoKind kind;
    std::string text_prefix;
    // Empty when the row makes no claim about the cause.
    std::string cause;
  };
  std::vector<Case> cases = {
      {Cmd("git").current_dir(dir.path() / "missing"), IoKind::NotFound, "Failed to execute git @ ", ""},
      {Cmd("git").current_dir(dir.path() / "file"), IoKind::NotADirectory, "Failed to execute git @ ",
       (dir.path() / "file").string() + " is not a directory"},
      {Cmd("qv-no-such-program-here"), IoKind::NotFound, "Failed to execute qv-no-such-program-here", ""},
      {Cmd(dir.path().string()), IoKind::PermissionDenied, "Failed to execute " + dir.path().string(),
       dir.path().string() + " is not an executable file"},
      {Cmd((dir.path() / "nope").string()), IoKind::NotFound, "Failed to execute", ""},
  };
  for (const auto& c : cases) {
    auto r = c.cmd.run();
    ASSERT_FALSE(r.ok()) << c.cmd.display_text();
    const auto& e = r.error();
    // The spawn error has to be the outer layer, yet the system's error kind must still be found
    // through it by io_kind below.
    ASSERT_NE(e.outermost<qv::shell_exec::SpawnError>(), nullptr) << e.full_message();
    EXPECT_EQ(e.message().rfind(c.text_prefix, 0), 0u) << e.message();
    EXPECT_EQ(qv::utils::io_kind(e), c.kind) << e.full_message();
    if (!c.cause.empty()) {
      // Entry 0 of the chain is the outer message, so entry 1 is the direct cause.
      EXPECT_EQ(e.chain().at(1), c.cause);
    }
  }
}

// The same kind of death is seen at two levels. Cmd::run hands it back in the status, with no exit
// code, while run_program turns it into a CommandError that carries the signal and names it in the
// message.
TEST(CmdRun, SignalDeathIsAFailureCarryingTheSignal) {
  auto out = run_ok(Cmd("bash").args({"-c", "kill -9 $$"}));
  EXPECT_FALSE(out.status.success());
  EXPECT_EQ(out.status.code, std::nullopt);
  EXPECT_EQ(out.status.signal, SIGKILL);

  auto r = qv::shell_exec::run_program("bash", {"-c", "kill -TERM $$"});
  ASSERT_FALSE(r.ok());
  const auto* ce = r.error().find<qv::errors::CommandError>();
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->signal, SIGTERM);
  EXPECT_EQ(ce->exit_code, std::nullopt);
  EXPECT_NE(ce->message().find("killed by signal 15"), std::string::npos) << ce->message();
}

TEST(CmdRun, ChildGetsDefaultSignalsNoStrayDescriptorsAndTimedChildrenLeadAGroup) {
  // An ignored signal stays ignored across exec, so the child would inherit this setting unless
  // the start resets it. The old handler is put back below.
  auto old = signal(SIGPIPE, SIG_IGN);
  int leaked[2];
  ASSERT_EQ(pipe(leaked), 0);  // deliberately not close-on-exec
  auto ign = run_ok(Cmd("grep").args({"SigIgn", "/proc/self/status"}));
  // A second command keeps bash from exec'ing ls, whose own directory descriptor (often 3,
  // the number the pipe above may get) would otherwise show in the listing.
  auto fds = run_ok(Cmd("bash").args({"-c", "ls /proc/$$/fd; true"}));
  // The fields of /proc/PID/stat begin with process id, name, state, parent id and group id. A
  // process whose id equals its group id leads that group.
  std::string leader = "read -r pid comm state ppid pgrp rest < /proc/$$/stat; [ \"$pid\" = \"$pgrp\" ] && echo leader";
  auto timed = run_ok(Cmd("bash").args({"-c", leader}).timeout(std::chrono::seconds(30)));
  auto untimed = run_ok(Cmd("bash").args({"-c", leader + " || echo member"}));
  close(leaked[0]);
  close(leaked[1]);
  signal(SIGPIPE, old);
  // Signals 1..31 (SIGPIPE among them) are back to default; glibc keeps its own 32 and 33.
  ASSERT_EQ(ign.stdout_bytes.rfind("SigIgn:\t", 0), 0u);
  // The label "SigIgn:" and its tab take 8 characters, and a hexadecimal mask follows. Signal n is
  // bit n - 1, so SIGPIPE, which is 13, is bit 12. The constant 0x7fffffff covers bits 0 to 30.
  unsigned long long ignored = std::stoull(ign.stdout_bytes.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << ign.stdout_bytes;
  // The array still holds the numbers after the close, and the listing was taken while both were
  // open. The newlines around the number keep descriptor 3 from matching inside 13.
  for (const auto fd : {leaked[0], leaked[1]})
    EXPECT_EQ(("\n" + fds.stdout_bytes).find("\n" + std::to_string(fd) + "\n"), std::string::npos) << fds.stdout_bytes;
  EXPECT_EQ(timed.stdout_bytes, "leader\n");  // can be ended as a group on timeout
  EXPECT_EQ(untimed.stdout_bytes, "member\n");  // stays in our group, can use the terminal
}

// Needed for processes that are not our children, which waitpid cannot ask about. The words are
// split at spaces, so the program's name must not contain one, which holds for the sleep looked at
// here.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string pid_s, comm, state;
  stat >> pid_s >> comm >> state;
  return state == "Z";  // ended, waiting for init to reap it
}

TEST(CmdRun, TimeoutEndsTheWholeProcessGroup) {
  qvtest::TempDir dir;
  auto pidfile = dir.path() / "grandchild";
  // The child sleeps far longer than the timeout, so only the timeout can end the run (a run
  // left to finish would succeed). Under heavy load bash may not even have started the
  // grandchild before a short timeout fires; then try again with a longer one.
  pid_t grandchild = 0;
  // The error is checked in every round, but the loop ends once the grandchild has written its
  // process id. A round whose file is missing or still empty leaves no positive id, and the next
  // round waits longer.
  for (auto timeout : {std::chrono::milliseconds(2000), std::chrono::milliseconds(10000), std::chrono::milliseconds(40000)}) {
    auto r = Cmd("bash")
                 .args({"-c", "sleep 300 & echo $! > " + qvtest::sh_quote(pidfile.string()) + "; echo early; sleep 300"})
                 .timeout(timeout)
                 .run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "command timed out");
    EXPECT_EQ(qv::utils::io_kind(r.error()), IoKind::TimedOut);
    std::ifstream in(pidfile);
    if (in >> grandchild && grandchild > 0) break;
  }
  ASSERT_GT(grandchild, 0);
  // The group's signal takes effect some time after the run returned, so the state is polled. The
  // 60 seconds are an upper bound for a loaded machine, not a usual wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!process_gone(grandchild) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(process_gone(grandchild));
}

// Here bash ends at once, but its background sleep inherited the output pipes and keeps them open
// for 30 seconds. Reading to the end of the output would last as long, so the limit has to cover
// the reading as well as the wait for the child. The 5 seconds lie well between the 300
// milliseconds allowed and the 30 seconds.
TEST(CmdRun, AGrandchildHoldingThePipeCannotStretchTheTimeout) {
  auto start = std::chrono::steady_clock::now();
  auto r = Cmd("bash").args({"-c", "sleep 30 & exit 0"}).timeout(std::chrono::milliseconds(300)).run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(qv::utils::io_kind(r.error()), IoKind::TimedOut);
}

// The calling thread's limit: it ends a single run and a batch that outlast it, refuses to
// start anything once it has passed (the marker file is never made), survives a nested scope
// with a later limit, and ends with its scope.
TEST(CmdRun, AThreadsTimeLimitBoundsItsRunsAndBatches) {
  using qv::shell_exec::DeadlineScope;
  qvtest::TempDir dir;
  const fs::path marker = dir.path() / "started";
  const auto steady_now = std::chrono::steady_clock::now;
  {
    // The command carries no timeout of its own, so the thread's limit is the one thing that can
    // end this 30-second sleep early.
    DeadlineScope bounded(steady_now() + std::chrono::milliseconds(300));
    auto single = Cmd("bash").args({"-c", "sleep 30"}).run();
    ASSERT_FALSE(single.ok());
    EXPECT_EQ(qv::utils::io_kind(single.error()), IoKind::TimedOut);
  }
  {
    DeadlineScope bounded(steady_now() + std::chrono::milliseconds(300));
    auto batch = qv::shell_exec::run_concurrently({Cmd("bash").args({"-c", "sleep 30"})});
    ASSERT_EQ(batch.size(), 1u);
    ASSERT_FALSE(batch[0].ok());
    EXPECT_EQ(qv::utils::io_kind(batch[0].error()), IoKind::TimedOut);
  }
  {
    // The outer limit has passed before anything starts, and the inner one, an hour ahead, must
    // not extend it: the earlier limit holds. Both the single run and the batch are therefore
    // refused, and the marker file stays absent.
    DeadlineScope passed(steady_now() - std::chrono::milliseconds(1));
    DeadlineScope later(steady_now() + std::chrono::hours(1));
    const Cmd touch = Cmd("touch").arg(marker.string());
    auto single = touch.run();
    auto batch = qv::shell_exec::run_concurrently({touch});
    ASSERT_FALSE(single.ok());
    EXPECT_EQ(single.error().message(), "command timed out");
    ASSERT_FALSE(batch[0].ok());
    EXPECT_EQ(qv::utils::io_kind(batch[0].error()), IoKind::TimedOut);
    EXPECT_FALSE(fs::exists(marker));
  }
  // The same command now succeeds, which shows that no limit outlived its scope and that the
  // marker was missing above because of the limit.
  EXPECT_TRUE(Cmd("touch").arg(marker.string()).run().ok());
  EXPECT_TRUE(fs::exists(marker));
}

TEST(CmdRun, FastChildWithTimeoutReturnsItsOutput) {
  auto out = run_ok(Cmd("bash").args({"-c", "echo hi; echo e >&2"}).timeout(std::chrono::seconds(20)));
  EXPECT_EQ(out.stdout_bytes, "hi\n");
  EXPECT_EQ(out.stderr_bytes, "e\n");
  EXPECT_TRUE(out.status.success());
}

// These combinations are programming mistakes, so they end the process and do not return an error
// that a caller might ignore. The expected texts are regular expressions, hence the escaped
// parentheses.
TEST(CmdRunDeathTest, MisuseStopsTheProgramWithItsMessage) {
  // This style runs the test binary again for each death check. The default forks the running
  // process, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)Cmd::shell("true").run(), "Cmd::shell\\(\\) commands must use .stream\\(\\), not .run\\(\\)");
  EXPECT_DEATH((void)Cmd::shell("echo").arg("x").stream(), "Cmd::shell\\(\\) cannot use .arg\\(\\)");
  EXPECT_DEATH((void)Cmd::shell("true").delayed_stream(0), "Cmd::shell\\(\\) is not supported");
  EXPECT_DEATH((void)qv::shell_exec::run_concurrently({Cmd("true").stdin_bytes("x")}),
               "run_concurrently supports captured commands without stdin, timeout, external\\(\\) or shell");
  EXPECT_DEATH((void)Cmd("true").pipe_into(Cmd("cat").stdin_bytes("x")), "pipe_into sink cannot use stdin_bytes");
  EXPECT_DEATH((void)Cmd("true").timeout(std::chrono::seconds(1)).pipe_into(Cmd("cat")),
               "pipe_into does not support timeouts");
  EXPECT_DEATH((void)Cmd("true").pipe_into(Cmd("cat").external("l")), "pipe_into does not support external\\(\\) logging");
}

}  // namespace

#include "shell_exec/startup.hpp"

namespace {

// The child runs in another directory, where a plain ".git" would point to the wrong place.
// Relative values are therefore joined to the directory recorded at startup, and values that are
// already absolute pass unchanged.
TEST(CmdEnvironment, RelativeGitPathsOfOurEnvironmentReachChildrenAbsolute) {
  // The list is fixed at the first child start of the process, which is this one.
  qv::shell_exec::record_startup_current_dir();
  setenv("GIT_DIR", ".git", 1);
  setenv("GIT_WORK_TREE", "/already/absolute", 1);
  auto start = qv::shell_exec::startup_current_dir();
  ASSERT_TRUE(start);
  qvtest::TempDir elsewhere;
  auto out = run_ok(Cmd("bash").args({"-c", "echo $GIT_DIR $GIT_WORK_TREE"}).current_dir(elsewhere.path()));
  // Scrubbing must also remove the value that was made absolute; otherwise the rewritten GIT_DIR
  // would bring the variable back.
  auto scrubbed = run_ok(Cmd("bash").args({"-c", "echo ${GIT_DIR-unset}"}).scrub_git_env());
  unsetenv("GIT_DIR");
  unsetenv("GIT_WORK_TREE");
  EXPECT_EQ(out.stdout_bytes, (*start / ".git").string() + " /already/absolute\n");
  EXPECT_EQ(scrubbed.stdout_bytes, "unset\n");
}

}  // namespace

namespace {

// A bare program name is looked up once per value of PATH: another PATH finds another
// program, and going back finds the first again.
TEST(CmdLookup, ABareNameFollowsThePathItIsLookedUpIn) {
  qvtest::TempDir dir;
  // Both scripts have the same file name and print the name of their directory, so the output
  // tells which one was found.
  for (const char* which : {"one", "two"}) {
    qvtest::write_file(dir.path() / which / "qv-lookup-probe", std::string("#!/bin/sh\necho ") + which + "\n");
    // The lookup needs an executable file, and a freshly written one normally lacks that
    // permission.
    qvtest::fs::permissions(dir.path() / which / "qv-lookup-probe", qvtest::fs::perms::owner_all);
  }
  std::string base = std::getenv("PATH");
  // The second round fails if the place found for a name is remembered without regard to PATH. The
  // third returns to a value seen before and must give the first program, not the latest.
  for (const char* which : {"one", "two", "one"}) {
    // The old value stays behind the new directory, so other programs can still be found, while
    // the probe's directory is searched first.
    setenv("PATH", ((dir.path() / which).string() + ":" + base).c_str(), 1);
    EXPECT_EQ(run_ok(Cmd("qv-lookup-probe")).stdout_bytes, std::string(which) + "\n");
  }
}

}  // namespace
