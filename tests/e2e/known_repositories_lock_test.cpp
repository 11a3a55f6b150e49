// `config state repositories clear` and `forget` while another process holds the record's
// lock: they say that they wait and which process they wait for, go on once it lets go, and
// fail naming the lock when it does not.

#include <gtest/gtest.h>

#include <memory>

#include "e2e/repositories_fixture.hpp"
#include "support/background_qv.hpp"
#include "support/held_lock.hpp"

namespace {

namespace fs = qvtest::fs;
using qvtest::contains;

// Starts from a record that holds one repository, with each `qv` command run from a directory
// outside it. The tests take the lock themselves through `HeldLock`, then compare stderr and the
// record's bytes.
class RepositoriesLockWait : public qvtest::RepositoriesFixture {
 protected:
  void SetUp() override {
    RepositoriesFixture::SetUp();
    outside = sb.root() / "outside";
    fs::create_directories(outside);
    a = repo("a");
    touch(a);
    // Both tests count on this one line: `clear` has to report "1 repository", and a command that
    // fails must leave these bytes as they are.
    ASSERT_EQ(recorded(), (a / ".git").string() + "\n");
  }
  fs::path list() { return fs::path(sb.env().at("XDG_STATE_HOME")) / "quorvel" / "repositories"; }
  std::string recorded() { return qvtest::read_file(list()).value_or(""); }
  // Returns while the command may still be running, so a test can watch its stderr before it waits
  // for the exit. The caller owns the process object.
  std::unique_ptr<qvtest::BackgroundQv> start(const std::vector<std::string>& words, const std::string& name) {
    std::vector<std::string> args{"config", "state", "repositories"};
    args.insert(args.end(), words.begin(), words.end());
    return std::make_unique<qvtest::BackgroundQv>(sb, args, outside, name);
  }
  static std::string waiting_line(pid_t holder) {
    return "○ Another process (pid " + std::to_string(holder) +
           ") holds ~/.local/state/quorvel/repositories.lock; waiting for it to let go\n";
  }

  fs::path outside, a;
};

TEST_F(RepositoriesLockWait, ClearAndForgetSayTheyWaitThenFailNamingTheLock) {
  qvtest::HeldLock held(sb, list().parent_path() / "repositories.lock");
  ASSERT_TRUE(held.held());
  // Both commands start before either is checked, so they wait on the same holder at the same
  // time.
  auto clear = start({"clear", "--yes"}, "clear");
  auto forget = start({"forget", a.string()}, "forget");
  for (auto* run : {clear.get(), forget.get()}) {
    // The 60 seconds only bound the polling; the command's own patience is the 5s named in its
    // failure message.
    ASSERT_TRUE(qvtest::eventually([&] { return contains(run->err(), "waiting for it to let go"); },
                                   std::chrono::seconds(60)))
        << run->err();
    EXPECT_TRUE(run->err().starts_with(waiting_line(held.pid()))) << run->err();
  }
  for (auto* run : {clear.get(), forget.get()}) {
    auto st = run->wait(std::chrono::seconds(60));
    EXPECT_TRUE(qvtest::exited_with(st, 1)) << qvtest::describe_status(st) << "\n" << run->err();
    EXPECT_TRUE(contains(run->err(), "✗ Another process (pid " + std::to_string(held.pid()) +
                                         ") still holds ~/.local/state/quorvel/repositories.lock after 5s; "
                                         "try again once it lets go\n"))
        << run->err();
    EXPECT_EQ(run->out(), "");
  }
  EXPECT_EQ(recorded(), (a / ".git").string() + "\n") << "nothing changed without the lock";
  // Released only after the record was found unchanged. The same `clear` then succeeds, so the
  // lock alone made it fail.
  held.release();
  auto cleared = sb.qv({"config", "state", "repositories", "clear", "--yes"}, outside);
  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.err, "✓ Cleared 1 repository\n");
  EXPECT_EQ(recorded(), "");
}

TEST_F(RepositoriesLockWait, ClearGoesOnOnceTheLockIsLetGo) {
  qvtest::HeldLock held(sb, list().parent_path() / "repositories.lock");
  ASSERT_TRUE(held.held());
  auto clear = start({"clear", "--yes"}, "clear");
  ASSERT_TRUE(qvtest::eventually([&] { return contains(clear->err(), "waiting for it to let go"); },
                                 std::chrono::seconds(60)))
      << clear->err();
  // Read while the lock is held, since the line expected below names the process that `clear` was
  // waiting for.
  pid_t holder = held.pid();
  held.release();
  auto st = clear->wait(std::chrono::seconds(60));
  EXPECT_TRUE(qvtest::exited_with(st, 0)) << qvtest::describe_status(st) << "\n" << clear->err();
  // Compared whole: one waiting line and then the result, with no repeated notice between them.
  EXPECT_EQ(clear->err(), waiting_line(holder) + "✓ Cleared 1 repository\n");
  EXPECT_EQ(recorded(), "");
}

}  // namespace
