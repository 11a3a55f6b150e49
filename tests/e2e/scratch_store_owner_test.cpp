// The scratch object stores that `qv list` makes in $TMPDIR: a run holds the lock of its
// store's `owner` file while it lives, and the next run's sweep judges a store by that lock
// alone. The pid in a store's name says nothing about a run in another PID namespace (a
// container sharing /tmp): there a live run's pid may be any pid, alive or not, here.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/background_qv.hpp"
#include "support/git_wrapper.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "utils/fd.hpp"

namespace {

namespace fs = qvtest::fs;

// A pid that no process has: a child's, once it was reaped.
pid_t dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class ScratchStoreOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = sb.make_repo();
    tmp = sb.root() / "tmp";
    fs::create_directories(tmp);
    sb.set_env("TMPDIR", tmp.string());
  }

  // A store as a run makes it: a name with `pid`, an object inside, and (unless `owner` is
  // false) an owner file.
  fs::path plant(const std::string& tag, pid_t pid, bool owner = true) {
    fs::path dir = tmp / ("quorvel-list-objects-" + std::to_string(pid) + "-" + tag);
    qvtest::write_file(dir / "ab" / "cdef", "object\n");
    if (owner) qvtest::write_file(dir / "owner", "");
    return dir;
  }

  std::vector<std::string> left_in_tmp() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  void list_once() {
    auto r = sb.qv({"list"}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }

  qvtest::Sandbox sb;
  fs::path repo;
  fs::path tmp;
};

TEST_F(ScratchStoreOwner, ALiveRunsStoreIsKeptWhateverPidItsNameCarries) {
  pid_t gone = dead_pid();
  // Live runs elsewhere: this process holds their owner locks.
  fs::path live_dead_pid = plant("live00", gone);
  fs::path live_other_pid = plant("live01", ::getppid());
  // A run that made its directory and has not locked it yet.
  fs::path starting = plant("start0", gone, false);
  // Runs that ended without removing their store: nobody holds the lock, even where the pid
  // in the name is a live process's (of this namespace, not the run's).
  fs::path ended_dead_pid = plant("ended0", gone);
  fs::path ended_live_pid = plant("ended1", ::getpid());

  std::vector<qv::utils::UniqueFd> held;
  for (const auto& dir : {live_dead_pid, live_other_pid}) {
    held.emplace_back(::open((dir / "owner").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held.back()) << dir;
    ASSERT_EQ(::flock(held.back().get(), LOCK_EX), 0) << dir;
  }

  list_once();
  std::vector<std::string> kept{live_dead_pid.filename().string(), live_other_pid.filename().string(),
                                starting.filename().string()};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left_in_tmp(), kept) << "the run's own store goes, the ended runs' too";
  for (const auto& dir : {live_dead_pid, live_other_pid, starting})
    EXPECT_EQ(qvtest::read_file(dir / "ab" / "cdef").value_or(""), "object\n") << dir;

  // Once those runs end, the next run removes their stores.
  held.clear();
  list_once();
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{starting.filename().string()});
}

// The owner lock is held while the run works: a listing started beside a live one never
// removes the live one's store.
TEST_F(ScratchStoreOwner, ARunningListingHoldsItsStoresLock) {
  // git status waits until this test has looked at the run's store.
  fs::path gate = sb.root() / "gate";
  fs::path waiting = sb.root() / "waiting";
  qvtest::install_git_wrapper(sb, "gated-bin",
                              "for a in \"$@\"; do if [ \"$a\" = status ]; then\n"
                              "  : > " + qvtest::sh_quote(waiting.string()) + "\n"
                              "  for i in $(seq 600); do [ -e " + qvtest::sh_quote(gate.string()) + " ] && break; sleep 0.1; done\n"
                              "fi; done\n");
  qvtest::BackgroundQv run(sb, {"list"}, repo);
  ASSERT_GT(run.pid(), 0);
  bool seen = qvtest::eventually([&] { return fs::exists(waiting); }, std::chrono::seconds(60));
  std::vector<bool> held;
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (!e.path().filename().string().starts_with("quorvel-list-objects-")) continue;
    qv::utils::UniqueFd fd(::open((e.path() / "owner").c_str(), O_RDWR | O_CLOEXEC));
    held.push_back(fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK);
  }
  qvtest::write_file(gate, "");
  auto status = run.wait(std::chrono::seconds(60));
  ASSERT_TRUE(seen) << "git status never ran";
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(held, std::vector<bool>{true}) << "one store, its lock held by the run";
  EXPECT_TRUE(left_in_tmp().empty());
}

}  // namespace
