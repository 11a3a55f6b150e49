// Who holds a flock(2) lock, and whether a process is an ancestor of this one.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processes.hpp"
#include "support/build_form.hpp"
#include "support/held_lock.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = qv::platform;

// A `flock <file> true` that waits behind the holder, in a process group of its own.
class LockWaiter {
 public:
  // Process group 0 in the attributes makes the child the leader of a new group, so its pid also
  // names the group that the destructor signals. If the spawn fails, pid_ goes back to -1 and the
  // destructor has nothing to do.
  explicit LockWaiter(const fs::path& file) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> argv{"flock", file.string(), "true"};
    std::vector<char*> cargv;
    // These pointers borrow the buffers of the strings in argv, which must stay unchanged until
    // the spawn returns.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (posix_spawnp(&pid_, "flock", nullptr, &attr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
  }
  // The negative pid signals the whole group, which also reaches a command that flock may have
  // started. The wait then reaps the child so that no zombie stays behind.
  ~LockWaiter() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and wait for the same pid a second time, when it might already belong to
  // another process.
  LockWaiter(const LockWaiter&) = delete;
  LockWaiter& operator=(const LockWaiter&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class LockHolders : public ::testing::Test {
 protected:
  qvtest::Sandbox sb;
  fs::path file(const char* name) {
    fs::path p = sb.root() / name;
    std::ofstream(p) << "";
    return p;
  }
};

TEST_F(LockHolders, TheHolderIsNamedAndAWaiterIsNot) {
  if (qvtest::kPortable) GTEST_SKIP() << "no lock table";
  fs::path held = file("held");
  qvtest::HeldLock holder(sb, held);
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(platform::flock_holders(held.string()), std::vector<pid_t>{holder.pid()});

  LockWaiter waiter(held);
  ASSERT_GT(waiter.pid(), 0);
  // /proc/locks marks a blocked request with "->". The space after the pid keeps 12 from matching
  // 123. The test waits for this row before it asks again, or the second answer could come before
  // the waiter was in the table and prove nothing.
  std::string waiting = " -> FLOCK  ADVISORY  WRITE " + std::to_string(waiter.pid()) + " ";
  auto locks = [] { return qvtest::read_file("/proc/locks").value_or(""); };
  ASSERT_TRUE(qvtest::eventually([&] { return qvtest::contains(locks(), waiting); }, std::chrono::seconds(60)));
  EXPECT_EQ(platform::flock_holders(held.string()), std::vector<pid_t>{holder.pid()});

  EXPECT_TRUE(platform::flock_holders(file("free").string()).empty());
  EXPECT_TRUE(platform::flock_holders((sb.root() / "missing").string()).empty());
}

TEST_F(LockHolders, ALockOfThisProcessNamesIt) {
  if (qvtest::kPortable) GTEST_SKIP() << "no lock table";
  fs::path own = file("own");
  // A flock lock belongs to the open file description, so closing this sole descriptor releases it
  // and the list must then be empty.
  int fd = ::open(own.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(platform::flock_holders(own.string()), std::vector<pid_t>{::getpid()});
  ::close(fd);
  EXPECT_TRUE(platform::flock_holders(own.string()).empty());
}

// Each shared lock shows a line of its own in the system's table: a holder of two is one holder.
TEST_F(LockHolders, AHolderOfTwoSharedLocksIsNamedOnce) {
  if (qvtest::kPortable) GTEST_SKIP() << "no lock table";
  fs::path shared = file("shared");
  // Two calls to open give two descriptions, and so two separate locks. A descriptor made with dup
  // would share the first lock.
  int first = ::open(shared.c_str(), O_RDONLY | O_CLOEXEC);
  int second = ::open(shared.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(::flock(first, LOCK_SH), 0);
  ASSERT_EQ(::flock(second, LOCK_SH), 0);
  EXPECT_EQ(platform::flock_holders(shared.string()), std::vector<pid_t>{::getpid()});
  ::close(first);
  ::close(second);
  EXPECT_TRUE(platform::flock_holders(shared.string()).empty());
}

TEST(ProcessAncestors, ParentsUpTheTableButNotThisProcessNorItsChildren) {
  EXPECT_TRUE(platform::is_ancestor(::getppid()));
  EXPECT_FALSE(platform::is_ancestor(::getpid()));
  EXPECT_FALSE(platform::is_ancestor(0));
  EXPECT_FALSE(platform::is_ancestor(-1));
  if (!qvtest::kPortable) {
    auto parent = platform::read_process(::getppid());
    ASSERT_TRUE(parent);
    // The parent's own parent reads as 0 when it is outside what this process can see, as in a
    // container, and 0 is no ancestor.
    if (parent->ppid > 0) EXPECT_TRUE(platform::is_ancestor(parent->ppid));
  }
  pid_t child = -1;
  char sleep_word[] = "sleep", forever[] = "1000";
  char* argv[] = {sleep_word, forever, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  // Asked while the child is still running, so the answer rests on the direction of the relation
  // and not on a missing process.
  EXPECT_FALSE(platform::is_ancestor(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
