// Detached children against a real repository: their logs, environment, session, stdin and
// descriptors, and the shell lines of the background removals.

#include "hooks/process.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "path/path.hpp"
#include "support/sandbox.hpp"

namespace qv::hooks::process {
namespace {

namespace fs = std::filesystem;
using qvtest::read_file;
using qvtest::Sandbox;

// The log's text once it ends with "done\n" (the child's last word), or what it held after
// ten seconds.
std::string wait_for_log(const fs::path& log) {
  // The child is detached and cannot be waited for directly, so its log is polled. A steady clock
  // keeps the limit independent of changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    // A log that does not exist yet reads as empty text and is simply tried again.
    text = read_file(log).value_or("");
    if (text.ends_with("done\n")) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}

struct DetachedFixture : ::testing::Test {
  Sandbox sb;
  fs::path dir;
  // The repository can be opened only after SetUp has made it, hence the optional. The fatal
  // assertion in SetUp keeps a test body from running with it empty, so the tests dereference it
  // without a check.
  std::optional<git::Repository> repo;
  void SetUp() override {
    dir = sb.make_repo();
    sb.enter();
    auto r = git::Repository::at(dir);
    ASSERT_TRUE(r) << r.error().full_message();
    repo = *r;
  }
};

TEST(HookLogPath, LayoutAndSafeNames) {
  using errors::HookSource;
  using errors::HookType;
  EXPECT_EQ(hook_log_path(HookLog::hook("server", HookSource::User, HookType::PostStart), "feature"),
            fs::path("feature/user/post-start/server.log"));
  EXPECT_EQ(hook_log_path(HookLog::hook("runner", HookSource::Project, HookType::PostRemove), "main"),
            fs::path("main/project/post-remove/runner.log"));
  // Separators in a branch or command name never make nested directories.
  fs::path odd = hook_log_path(HookLog::hook("build:all", HookSource::User, HookType::PostStart), "feature/x");
  // The expected names come from the same sanitizing function, so this test fixes the layout of
  // the path and not the exact replacement characters.
  EXPECT_EQ(odd, fs::path(path::sanitize_for_filename("feature/x")) / "user" / "post-start" /
                     (path::sanitize_for_filename("build:all") + ".log"));
  // Iterating over a path yields its components: branch, source, hook type and file make 4. A
  // separator that survived in "feature/x" would make it 5.
  EXPECT_EQ(std::distance(odd.begin(), odd.end()), 4);
  fs::path no_branch = hook_log_path(HookLog::hook("x", HookSource::User, HookType::PostStart), "");
  // An empty branch must still fill its place in the path; if it vanished there would be 3
  // components and the source would stand where the branch belongs.
  EXPECT_EQ(std::distance(no_branch.begin(), no_branch.end()), 4) << no_branch;
  EXPECT_EQ(hook_log_path(HookLog::branch_internal(InternalOp::Remove), "feature"),
            fs::path("feature/internal/remove.log"));
  EXPECT_EQ(hook_log_path(HookLog::branch_internal(InternalOp::RemovePlaceholder), "feature"),
            fs::path("feature/internal/remove-placeholder.log"));
  EXPECT_EQ(hook_log_path(HookLog::branch_internal(InternalOp::RefreshIndex), "feature"),
            fs::path("feature/internal/refresh-index.log"));
  // Work for the whole repository has one log directly under the log directory, so the branch
  // argument has no effect on the path.
  EXPECT_EQ(hook_log_path(HookLog::repo_internal(InternalOp::TrashSweep), "ignored"),
            fs::path("internal-trash-sweep.log"));
}

TEST(BackgroundRemovalLines, ShellLinesAndWords) {
  // The first word is the shell script. When words follow a script given to sh -c, the first of
  // them becomes $0, here "qv", and the next $1, here the path. Passing the path as an argument
  // keeps it out of the script text, and "--" stops a leading dash from being read as an option.
  EXPECT_EQ(background_removal_command("/w/x", false, false, std::nullopt),
            (std::vector<std::string>{"git worktree remove -- \"$1\"", "qv", "/w/x"}));
  // After the removal succeeds, shift drops the path, so "$@" is left with /bin/qv _delete b and
  // runs it as a command. The && chain means a failed removal also skips that follow-up.
  EXPECT_EQ(background_removal_command("/w/x", true, true, std::vector<std::string>{"/bin/qv", "_delete", "b"}),
            (std::vector<std::string>{"sleep 1 && git worktree remove --force -- \"$1\" && shift && \"$@\"", "qv",
                                      "/w/x", "/bin/qv", "_delete", "b"}));
  // rmdir removes only an empty directory, so a placeholder that has gained content stays in
  // place, and the message about it is discarded.
  EXPECT_EQ(placeholder_removal_command("/w/p"),
            (std::vector<std::string>{"sleep 1 && rmdir -- \"$1\" 2>/dev/null", "qv", "/w/p"}));
}

TEST_F(DetachedFixture, HookChildGetsItsOwnSessionScrubbedEnvironmentAndEmptyStdin) {
  // Each of these variables is given a value in the parent, so one that still reaches the child is
  // printed by the grep in the script and breaks the exact comparison at the end.
  for (const char* name : {"QUORVEL_DIRECTIVE_CD_FILE", "QUORVEL_DIRECTIVE_EXEC_FILE", "QUORVEL_DIRECTIVE_FILE",
                           "QUORVEL_SHELL_CWD", "GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE",
                           "GIT_OBJECT_DIRECTORY"})
    ::setenv(name, "/should/not/pass", 1);
  ::setenv("QUORVEL_FOREGROUND", "1", 1);
  // A descriptor this process leaves open across exec must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  // Numbers below 3 belong to the standard streams, which the child has in any case; a lower
  // number would make the descriptor check in the script meaningless.
  ASSERT_GE(leaked, 3);
  // The script reports on itself, one line per check. Field 6 of /proc/<pid>/stat is the session
  // id, which equals the process id only for the leader of a session. read fails at once on an
  // empty stdin and prints "stdin: eof". The final "done" is what wait_for_log looks for.
  std::string script =
      "env | grep -E '^(QUORVEL_(DIRECTIVE|SHELL_CWD|FOREGROUND)|GIT_(DIR|WORK_TREE|COMMON_DIR|INDEX_FILE|OBJECT_DIRECTORY)=)' | sort; "
      "read -r line && echo \"stdin: $line\" || echo 'stdin: eof'; "
      "sid=$(cut -d' ' -f6 /proc/$$/stat); [ \"$sid\" = \"$$\" ] && echo 'own session'; "
      "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo 'descriptor leaked'; "
      "echo to-stderr >&2; pwd -P; echo done";
  // The extra descriptor is closed only after this call, so it is still open in the parent while
  // the child is being started.
  auto log = spawn_detached(*repo, dir, {script}, "feature/x",
                            HookLog::hook("runner", errors::HookSource::User, errors::HookType::PostStart));
  ::close(leaked);
  ASSERT_TRUE(log) << log.error().full_message();
  EXPECT_EQ(*log, repo->logs_dir() / hook_log_path(HookLog::hook("runner", errors::HookSource::User,
                                                                  errors::HookType::PostStart),
                                                    "feature/x"));
  std::string text = wait_for_log(*log);
  // The full text is compared, so an unexpected variable or a "descriptor leaked" line fails the
  // test too. QUORVEL_FOREGROUND was 1 in the parent and arrives as -1, and stderr lands in the
  // same log as stdout. The path is made canonical because pwd -P resolves symbolic links.
  EXPECT_EQ(text, "QUORVEL_FOREGROUND=-1\nstdin: eof\nown session\nto-stderr\n" + fs::canonical(dir).string() +
                      "\ndone\n");
}

TEST_F(DetachedFixture, InternalChildKeepsForegroundAndPipelineGetsItsBytes) {
  ::setenv("QUORVEL_FOREGROUND", "1", 1);
  // cat returns only at end of input, so reaching "done" shows that the pipe was closed after the
  // bytes were sent. The plain echo supplies the newline that the payload lacks.
  auto log = spawn_pipeline(*repo, dir, "/bin/sh", {"-c", "echo \"fg=$QUORVEL_FOREGROUND\"; cat; echo; echo done"},
                            "main", HookLog::branch_internal(InternalOp::Remove), "{\"job\": 1}");
  ASSERT_TRUE(log) << log.error().full_message();
  // For an internal operation the variable keeps its value of 1, unlike the -1 seen by a hook
  // child.
  EXPECT_EQ(wait_for_log(*log), "fg=1\n{\"job\": 1}\ndone\n");
}

TEST_F(DetachedFixture, ALaterRunReplacesTheLogAndTheChildIsReaped) {
  // Both runs share this description and the same branch, so they write to the same log path.
  HookLog which = HookLog::hook("server", errors::HookSource::Project, errors::HookType::PostSwitch);
  auto first = spawn_detached(*repo, dir, {"echo first run with a long line; echo done"}, "b", which);
  ASSERT_TRUE(first);
  // The first child must be finished before the second starts, or both could be writing to the log
  // at once.
  ASSERT_EQ(wait_for_log(*first), "first run with a long line\ndone\n");
  // The shell prints its own process id as the first line, which is how the test learns which
  // process to watch.
  auto second = spawn_detached(*repo, dir, {"echo $$; echo done"}, "b", which);
  ASSERT_TRUE(second);
  std::string text = wait_for_log(*second);
  ASSERT_TRUE(text.ends_with("done\n")) << text;
  std::string pid = text.substr(0, text.find('\n'));
  // This process lives on after the child ended: the child must not stay as a zombie.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A process that has ended keeps its /proc entry until its parent collects the exit status. The
  // entry disappearing while this parent is still alive therefore shows that the child was reaped.
  while (fs::exists("/proc/" + pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists("/proc/" + pid)) << "child " << pid << " was not reaped";
}

TEST_F(DetachedFixture, FailuresStartNothing) {
  // The log's directory cannot be made: a file stands where it should be.
  qvtest::write_file(repo->logs_dir() / "blocked", "");
  // The branch name matches the file just written, so the log path needs "blocked" to be a
  // directory and creating it fails. The call must return that error without running the command.
  auto log = spawn_detached(*repo, dir, {"echo never > started"}, "blocked",
                            HookLog::branch_internal(InternalOp::Remove));
  ASSERT_FALSE(log);
  EXPECT_TRUE(log.error().full_message().starts_with("Failed to create log file ")) << log.error().full_message();

  // The program does not exist, and this has to come back as an error from the call itself instead
  // of being noticed only inside a detached child.
  auto missing = spawn_pipeline(*repo, dir, "/nonexistent/qv", {"hook", "run-pipeline"}, "b",
                                HookLog::hook("runner", errors::HookSource::User, errors::HookType::PostStart), "{}");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().full_message().starts_with("Failed to spawn detached process: Failed to execute"))
      << missing.error().full_message();
  EXPECT_FALSE(fs::exists(dir / "started"));
}

TEST_F(DetachedFixture, TrashSweepStartsNoDrainWithoutStagedEntriesOrWhileLocked) {
  fs::path trash = repo->trash_dir();
  // None of these entries counts as staged: "not-staged" does not end in a number, "no-number-"
  // has nothing after its dash, and "lock" is the lock file.
  fs::create_directories(trash / "not-staged");
  qvtest::write_file(trash / "lock", "");
  qvtest::write_file(trash / "no-number-", "");
  spawn_trash_sweep(*repo);
  // The log is created as part of starting a child, so its absence right after the call means that
  // no drain was started.
  EXPECT_FALSE(fs::exists(repo->logs_dir() / "internal-trash-sweep.log"));

  // A name ending in a dash and a number counts as staged, so from here on the lock is the only
  // thing that holds the sweep back.
  fs::create_directories(trash / "feature-1700000000");
  int fd = ::open((trash / "lock").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // A lock held through another open file of this process counts as held elsewhere.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // The descriptor stays open across this call because closing it would release the lock and let
  // the sweep start.
  spawn_trash_sweep(*repo);
  ::close(fd);
  EXPECT_FALSE(fs::exists(repo->logs_dir() / "internal-trash-sweep.log"));
}

}  // namespace
}  // namespace qv::hooks::process
