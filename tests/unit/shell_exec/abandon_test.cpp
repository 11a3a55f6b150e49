// Giving up abandonable work: its children's whole groups end, its temporary paths go, and
// nothing new joins it afterwards; children outside its scope are not its own.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell_exec/abandon.hpp"
#include "shell_exec/batch.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/control.hpp"
#include "shell_exec/process.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "utils/io_error.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::shell_exec::AbandonableWork;
using qv::shell_exec::Cmd;

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Whether our own child has ended (it stays unreaped).
bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

template <class Done>
bool eventually(Done done) {
  auto end = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(AbandonableWork, GivingUpEndsEveryGroupAndRemovesTheTemporaries) {
  qvtest::TempDir dir;
  const fs::path pids = dir.path() / "pids";
  const fs::path scratch = dir.path() / "scratch";
  fs::create_directories(scratch / "inner");
  auto work = AbandonableWork::create();
  ASSERT_TRUE(work->add_temporary(scratch));

  // A child that never ends by itself, with a grandchild in its group.
  qv::Result<qv::shell_exec::Output> ran = qv::Error::msg("not run");
  std::thread worker([&, work] {
    AbandonableWork::Scope in(work);
    EXPECT_EQ(AbandonableWork::current(), work);
    ran = Cmd("bash").args({"-c", "sleep 1000 & echo $$ $! > " + qvtest::sh_quote(pids.string()) + "; wait"}).run();
  });
  ASSERT_TRUE(eventually([&] { return fs::exists(pids) && fs::file_size(pids) > 0; }));
  pid_t shell = 0, sleeper = 0;
  std::ifstream(pids) >> shell >> sleeper;
  EXPECT_EQ(::getpgid(shell), shell);  // it leads a group of its own
  EXPECT_EQ(::getpgid(sleeper), shell);
  // What the work waits on is named by its program.
  EXPECT_TRUE(eventually([&] { return work->running_programs() == std::vector<std::string>{"bash"}; }));

  work->give_up();
  worker.join();
  // Ended by its group's signal.
  ASSERT_TRUE(ran.ok()) << ran.error().message();
  EXPECT_EQ(ran->status.signal, SIGTERM);
  EXPECT_TRUE(eventually([&] { return gone(sleeper); }));
  EXPECT_FALSE(fs::exists(scratch));

  // Nothing joins it any more: a temporary is refused, and no child starts at all (a program
  // that does not exist is not even looked for).
  EXPECT_FALSE(work->add_temporary(dir.path() / "late"));
  qv::Result<qv::shell_exec::Child> missing = qv::Error::msg("not run");
  std::thread late([&, work] {
    AbandonableWork::Scope in(work);
    ran = Cmd("bash").args({"-c", "touch " + qvtest::sh_quote((dir.path() / "ran").string())}).run();
    qv::shell_exec::ProcessBuilder b;
    b.program = (dir.path() / "no-such-program").string();
    missing = b.spawn();
  });
  late.join();
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(qv::utils::io_kind(ran.error()), qv::utils::IoKind::Interrupted) << ran.error().message();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(qv::utils::io_kind(missing.error()), qv::utils::IoKind::Interrupted) << missing.error().message();
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
  work->give_up();  // a second time does nothing
}

// A child that began to start before the work was given up is recorded before the giving up
// signals anything: it never outlives the work unseen, even where the program ends as soon as
// the giving up returned.
TEST(AbandonableWork, GivingUpWaitsForAChildThatIsStarting) {
  auto work = AbandonableWork::create();
  auto admitted = work->admit_start();
  ASSERT_TRUE(admitted.owns_lock());
  qv::shell_exec::ProcessBuilder b;
  b.program = "sleep";
  b.args = {"1000"};
  b.own_process_group = true;
  auto child = b.spawn();  // outside the work's scope: recorded below, as a start records it
  ASSERT_TRUE(child.ok()) << child.error().message();
  const pid_t pid = child->pid();

  std::thread giving_up([work] { work->give_up(); });
  // Once the giving up began, no other child may start.
  ASSERT_TRUE(eventually([&] { return !work->admit_start().owns_lock(); }));
  work->add_group(pid, "sleep");
  admitted.unlock();
  // The leader leaves the record before it is reaped, as a child of the work does.
  ASSERT_TRUE(child->wait_until(std::chrono::steady_clock::time_point::max()).ok());
  work->remove_group(pid);
  giving_up.join();
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST(AbandonableWork, ChildrenOutsideItsScopeStayInOurGroup) {
  auto work = AbandonableWork::create();
  EXPECT_EQ(AbandonableWork::current(), nullptr);
  auto out = Cmd("bash").args({"-c", "ps -o pgid= -p $$"}).run();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(std::stol(out->stdout_bytes), static_cast<long>(::getpgrp()));
  {
    AbandonableWork::Scope in(work);
    auto own = Cmd("bash").args({"-c", "ps -o pgid= -p $$; echo $$"}).run();
    ASSERT_TRUE(own.ok());
    long pgid = 0, pid = 0;
    std::istringstream(own->stdout_bytes) >> pgid >> pid;
    EXPECT_EQ(pgid, pid);
  }
  EXPECT_EQ(AbandonableWork::current(), nullptr);
  // A work that is never given up keeps its temporaries: their owners remove them.
  qvtest::TempDir dir;
  ASSERT_TRUE(work->add_temporary(dir.path()));
  work->remove_temporary(dir.path());
  EXPECT_TRUE(fs::exists(dir.path()));
}

// The children of a started batch start side by side from threads of their own, yet each is
// the caller's: under its work (a group of its own, ended by the giving up) and, without a
// work, under its time limit (a group of its own as well).
TEST(AbandonableWork, EveryChildOfAStartedBatchIsTheCallers) {
  qvtest::TempDir dir;
  auto batch_of = [&](const std::string& tag) {
    std::vector<Cmd> cmds;
    for (int i = 0; i < 3; ++i) {
      fs::path out = dir.path() / (tag + std::to_string(i));
      cmds.push_back(Cmd("bash").args({"-c", "echo $(ps -o pgid= -p $$) $$ > " + qvtest::sh_quote(out.string() + ".tmp") + "; mv " +
                                                 qvtest::sh_quote(out.string() + ".tmp") + " " + qvtest::sh_quote(out.string()) + "; exec sleep 1000"}));
    }
    return cmds;
  };
  // The children of a batch: whether each leads a group of its own, and their process ids.
  auto groups_of = [&](const std::string& tag) {
    std::vector<std::pair<bool, pid_t>> out;
    for (int i = 0; i < 3; ++i) {
      fs::path written = dir.path() / (tag + std::to_string(i));
      EXPECT_TRUE(eventually([&] { return fs::exists(written); }));
      long pgid = 0, pid = 0;
      std::ifstream(written) >> pgid >> pid;
      out.emplace_back(pgid == pid, static_cast<pid_t>(pid));
    }
    return out;
  };

  auto work = AbandonableWork::create();
  std::optional<qv::shell_exec::StartedBatch> batch;
  {
    AbandonableWork::Scope in(work);
    batch.emplace(batch_of("work"));
  }
  auto children = groups_of("work");
  work->give_up();
  for (auto [own, pid] : children) {
    EXPECT_TRUE(own);
    EXPECT_TRUE(eventually([pid = pid] { return ended(pid); }));
    if (!ended(pid)) ::kill(pid, SIGKILL);  // not the work's: the collection would wait for it
  }
  for (auto& ran : batch->collect()) {
    if (ran.ok()) {
      EXPECT_EQ(ran->status.signal, SIGTERM);
    }
  }

  qv::shell_exec::DeadlineScope limit(std::chrono::steady_clock::now() + 2s);
  qv::shell_exec::StartedBatch limited(batch_of("limit"));
  for (auto [own, pid] : groups_of("limit")) EXPECT_TRUE(own);
  for (auto& ran : limited.collect()) {
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(qv::utils::io_kind(ran.error()), qv::utils::IoKind::TimedOut) << ran.error().message();
  }
}

}  // namespace
