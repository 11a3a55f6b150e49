// Who may hold a lock file, judged against real processes that this one did not start (each
// is left to the system's first process, as a user's git in another terminal is): the one
// that works in a directory asked about, whatever its program's name, and the one that has
// the lock or another file asked about open from elsewhere; this process's own children and
// a process that has nothing to do with the directories are clear.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/processes.hpp"
#include "support/background_qv.hpp"
#include "support/build_form.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using qv::platform::LockHolder;
using Kind = LockHolder::Kind;

// A process started by a shell that ends at once, so that it belongs to no process of the
// test's; killed when dropped.
class Orphan {
 public:
  // `command` runs in the background of `sh -c`, in `cwd`.
  Orphan(qvtest::Sandbox& sb, const std::string& command, const fs::path& cwd) {
    auto r = sb.run({"/bin/sh", "-c", command + " >/dev/null 2>&1 </dev/null & echo $!"}, cwd);
    pid_ = static_cast<pid_t>(std::stol(r.out));
    // Running its own program, not still the shell's copy that starts it.
    qvtest::eventually([&] {
      auto name = qv::platform::process_name(pid_);
      return name && *name != "sh";
    });
  }
  ~Orphan() {
    ::kill(pid_, SIGKILL);
    qvtest::eventually([&] { return qvtest::has_ended(pid_); });
  }
  Orphan(const Orphan&) = delete;
  Orphan& operator=(const Orphan&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

class LockHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qvtest::kPortable) GTEST_SKIP() << "the portable build has no process table";
    fs::create_directories(worktree() / "sub");
    fs::create_directories(git_dir());
    qvtest::write_file(lock(), "");
    qvtest::write_file(index(), "");
    fs::create_directories(sb.root() / "elsewhere");
    std::string sleep = sb.run({"/bin/sh", "-c", "command -v sleep"}, sb.root()).out;
    sleep_program = sleep.substr(0, sleep.find('\n'));
  }
  fs::path worktree() const { return sb.root() / "wt"; }
  fs::path git_dir() const { return sb.root() / "repo.git" / "worktrees" / "wt"; }
  fs::path lock() const { return git_dir() / "index.lock"; }
  fs::path index() const { return git_dir() / "index"; }
  std::optional<LockHolder> judge() {
    return qv::platform::lock_holder(lock().string(), {worktree().string(), git_dir().string()}, {index().string()});
  }

  qvtest::Sandbox sb;
  std::string sleep_program;
};

struct Case {
  const char* name;
  const char* command;  // SLEEP, LINK (a link named g to it), LOCK and INDEX stand for their paths
  const char* from;     // its directory: "git" is the git directory, else under the sandbox
  std::optional<Kind> kind;
  const char* program;  // its name as the judge says it
  const char* path;     // what the judge names: "cwd", "lock", "index"
};

class LockHolderCases : public LockHolderTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LockHolderCases, NamesTheProcessThatMayHoldTheLock) {
  const Case& c = GetParam();
  fs::path from = std::string(c.from) == "git" ? git_dir() : sb.root() / c.from;
  fs::create_symlink(sleep_program, sb.root() / "g");
  std::string command = c.command;
  auto replace = [&](const std::string& key, const std::string& value) {
    for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
  };
  replace("SLEEP", sleep_program);
  replace("LINK", (sb.root() / "g").string());
  replace("LOCK", lock().string());
  replace("INDEX", index().string());
  Orphan holder(sb, command, from);
  auto found = judge();
  if (!c.kind) {
    EXPECT_FALSE(found) << found->pid << " " << found->name << " " << found->path;
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, *c.kind);
  EXPECT_EQ(found->pid, holder.pid());
  EXPECT_EQ(found->name, c.program);
  std::string path = c.path;
  EXPECT_EQ(found->path, (path == "lock" ? lock() : path == "index" ? index() : from).string());
}

INSTANTIATE_TEST_SUITE_P(
    Processes, LockHolderCases,
    ::testing::Values(Case{"WorksInTheWorktree", "exec SLEEP 60", "wt/sub", Kind::WorksIn, "sleep", "cwd"},
                      Case{"WorksInTheGitDirectory", "exec SLEEP 60", "git", Kind::WorksIn, "sleep", "cwd"},
                      Case{"StartedThroughALinkOfAnotherName", "exec LINK 60", "wt/sub", Kind::WorksIn, "g", "cwd"},
                      Case{"HasTheLockOpenFromElsewhere", "exec SLEEP 60 3>>LOCK", "elsewhere", Kind::HasOpen,
                           "sleep", "lock"},
                      Case{"HasTheIndexOpenFromElsewhere", "exec SLEEP 60 3<INDEX", "elsewhere", Kind::HasOpen,
                           "sleep", "index"},
                      Case{"ElsewhereWithNothingOpen", "exec SLEEP 60", "elsewhere", std::nullopt, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What this process started is its own work, not another's hold on the lock.
TEST_F(LockHolderTest, ThisProcessAndItsChildrenAreClear) {
  qvtest::BackgroundRun child(sb, {sleep_program, "60"}, worktree());
  ASSERT_TRUE(qvtest::eventually([&] { return qv::platform::process_cwd(child.pid()) == worktree().string(); }));
  EXPECT_FALSE(judge());
}

}  // namespace
