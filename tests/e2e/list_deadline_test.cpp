// `qv list` when git hangs: a wrapper on PATH blocks the git commands named in HANG_ON
// (`git status` and `git add` unless a test says otherwise) until it is killed. The listing
// gives up at its deadline, ends every git child's process group, leaves no temporary index
// or object store behind, and on a terminal writes the time-out warning below the finished
// table. The calls the rows are made of (the listings, the commit lookup) run to their end
// under a budget: list_wait_test.cpp.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/background_qv.hpp"
#include "support/bounded_run.hpp"
#include "support/git_wrapper.hpp"
#include "support/pty_run.hpp"
#include "support/sandbox.hpp"
#include "support/sandbox_processes.hpp"
#include "support/screen_model.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;
using namespace std::chrono_literals;

class ListDeadline : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = sb.make_repo();
    sb.git({"worktree", "add", "-q", "-b", "feature", (sb.root() / "repo.feature").string()}, repo);
    qvtest::write_file(sb.root() / "repo.feature" / "untracked.txt", "x\n");
    tmp = sb.root() / "tmp";
    fs::create_directories(tmp);
    sb.set_env("TMPDIR", tmp.string());
    sb.set_env("NO_COLOR", "1");
    // Every hung git records its own pid and its sleeping child's, then waits for the sleep.
    qvtest::install_git_wrapper(sb, "hang-bin",
                                "for a in \"$@\"; do case \" $HANG_ON \" in *\" $a \"*)\n"
                                "  sleep 1000 & echo \"$$ $! $a\" >> " + qvtest::sh_quote(hung().string()) + "; wait; exit 1;;\n"
                                "esac; done\n");
    sb.set_env("HANG_ON", "status add");
  }

  fs::path hung() const { return sb.root() / "hung"; }

  // The pids of the hung commands and of their sleeping children, and the subcommands hung.
  std::pair<std::vector<pid_t>, std::string> hung_commands() const {
    std::vector<pid_t> pids;
    std::string words;
    std::ifstream in(hung());
    for (pid_t shell, sleeper; in >> shell >> sleeper;) {
      std::string word;
      in >> word;
      pids.push_back(shell);
      pids.push_back(sleeper);
      words += word + " ";
    }
    return {pids, words};
  }

  // Every hung process ends soon after qv did.
  void expect_no_hung_processes(const std::string& expected_word = "status") {
    auto [pids, words] = hung_commands();
    ASSERT_FALSE(pids.empty()) << "no git command hung";
    EXPECT_NE(words.find(expected_word), std::string::npos) << words;
    for (pid_t p : pids) {
      auto end = std::chrono::steady_clock::now() + 20s;
      while (!qvtest::has_ended(p) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(qvtest::has_ended(p)) << "process " << p << " still runs ("
                           << qvtest::read_file("/proc/" + std::to_string(p) + "/stat").value_or("?")
                           << "); hung (shell, sleeper, command):\n"
                           << qvtest::read_file(hung()).value_or("");
    }
    // Never leave one behind, whatever happened: a command that hung after the check too.
    qvtest::end_processes_of(sb);
  }

  void expect_no_temporary_data() const {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
  }

  qvtest::Sandbox sb;
  // Whatever a case's outcome, no hung command or sleeper of it outlives it.
  qvtest::EndsSandboxProcesses ends{sb};
  fs::path repo, tmp;
};

// The budgets are long enough for a loaded machine to reach the hung command before they
// expire: a budget spent before it started would leave nothing hung to check.
TEST_F(ListDeadline, ABudgetThatExpiresEndsTheChildrenAndDropsTheTemporaryData) {
  qvtest::write_file(sb.user_config_path(), "[list]\ntimeout-ms = 8000\n");
  auto r = sb.qv({"list"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Tasks cut off by a budget are abandoned silently.
  EXPECT_EQ(r.err.find("timed out after"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("feature"), std::string::npos) << r.out;
  expect_no_hung_processes();
  expect_no_temporary_data();
}

// A listing ended by Ctrl-C or SIGTERM cannot remove its scratch object store; the next
// listing does, and leaves alone one whose run is still alive.
TEST_F(ListDeadline, AListingEndedByASignalLeavesNoScratchStoreAfterTheNextRun) {
  fs::path alive = tmp / ("quorvel-list-objects-" + std::to_string(::getpid()) + "-kept00");
  fs::create_directories(alive);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove(hung());
    sb.set_env("HANG_ON", "status");
    {
      qvtest::BackgroundQv run(sb, {"list"}, repo);
      ASSERT_TRUE(qvtest::eventually([&] { return fs::exists(hung()); })) << "no git command hung";
      ::kill(-run.pid(), sig);
      ASSERT_TRUE(run.wait().has_value());
    }
    // Every hung command of the killed run, those it recorded after the kill included: the
    // next round waits for a hung command of its own run.
    qvtest::end_processes_of(sb);
    sb.set_env("HANG_ON", "");
    auto next = qvtest::qv_bounded(sb, {"list"}, repo);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{alive.filename().string()});
  }
}

TEST_F(ListDeadline, TheTimeOutWarningComesBelowTheFinishedLiveTable) {
  sb.set_env("QUORVEL_TEST_SAFETY_DEADLINE_MS", "5000");
  auto r = qvtest::run_in_terminal(sb, {QV_BINARY_PATH, "list"}, repo, 40, 120);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  qvtest::ScreenModel screen;
  screen.feed(r.out);
  auto lines = screen.lines();
  ASSERT_GE(lines.size(), 6u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("  Branch")) << lines[0];
  EXPECT_NE(lines[1].find("main"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("feature"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(lines[4].starts_with("○ Showing 2 worktrees")) << lines[4];
  // Below the footer: the two reserved blank lines, then the warning, its gutter and hint.
  size_t warning = 5;
  while (warning < lines.size() && lines[warning].empty()) ++warning;
  ASSERT_LT(warning, lines.size()) << r.out;
  EXPECT_TRUE(lines[warning].starts_with("▲ Listing worktrees timed out after 120s (")) << lines[warning];
  EXPECT_NE(lines[warning].find("; blocked tasks:"), std::string::npos) << lines[warning];
  EXPECT_EQ(lines.back(),
            "↳ A git command likely hung; for details, re-run with -v; for a diagnostic file, re-run with -vv");
  expect_no_hung_processes();
  expect_no_temporary_data();
}

}  // namespace
