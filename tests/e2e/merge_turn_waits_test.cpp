// How a merge waits for its turn at moving the target: it says once which process it waits
// for, however many times it looks again, and a merge started from the pre-merge hook of the
// merge that holds the turn fails at once instead of waiting for its own parent.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "e2e/step_fixture.hpp"
#include "support/background_qv.hpp"
#include "support/shell_quote.hpp"
#include "toml/write.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;

size_t occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Counts the opens of one file by any process (inotify's IN_OPEN).
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watching_ = ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) >= 0;
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;
  bool watching() const { return watching_; }
  // The opens seen so far.
  size_t count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++opens_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    return opens_;
  }

 private:
  int fd_;
  bool watching_ = false;
  size_t opens_ = 0;
};

// Ends the qv whose pid a hook wrote to `pid_file`, should it still run when the test ends.
struct EndsHookQv {
  fs::path pid_file;
  ~EndsHookQv() {
    auto text = qvtest::read_file(pid_file);
    if (!text || text->empty()) return;
    pid_t pid = static_cast<pid_t>(std::stol(*text));
    auto comm = qvtest::read_file(fs::path("/proc") / std::to_string(pid) / "comm");
    if (!comm || *comm != "qv\n" || qvtest::has_ended(pid)) return;
    ::kill(pid, SIGKILL);
    qvtest::eventually([&] { return qvtest::has_ended(pid); }, std::chrono::seconds(30));
  }
};

class MergeTurnWaits : public qvtest::StepFixture {
 protected:
  fs::path branch_with(const std::string& branch) {
    fs::path wt = add_worktree(branch);
    sb.commit_file(wt, branch + ".txt", branch + "\n", "work on " + branch);
    return wt;
  }
  std::unique_ptr<qvtest::BackgroundQv> start_merge(const std::string& branch, const fs::path& wt) {
    return std::make_unique<qvtest::BackgroundQv>(sb, std::vector<std::string>{"merge", "-y"}, wt, "merge-" + branch);
  }
  // The record file of main's turn: the only one under the repository's sync records.
  fs::path turn_record() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(repo / ".git" / "qv" / "syncs", ec))
      if (entry.path().extension() == ".sync") found.push_back(entry.path());
    return found.size() == 1 ? found.front() : fs::path();
  }
  std::string files_of_main() { return git({"ls-tree", "--name-only", "main"}, repo); }
};

// The second merge looks for its turn again and again while the first holds it in its hook;
// it says that it waits, naming the first, once.
TEST_F(MergeTurnWaits, TheSecondOfTwoMergesSaysOnceWhichProcessItWaitsFor) {
  fs::path gate = at("gate");
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  user_config("pre-merge = \"test {{ branch }} != first || read line < ../gate\"\n");
  fs::path first_wt = branch_with("first");
  fs::path second_wt = branch_with("second");
  auto first = start_merge("first", first_wt);
  ASSERT_TRUE(qvtest::eventually([&] { return contains(first->err(), "Running pre-merge"); })) << first->err();
  fs::path record = turn_record();
  ASSERT_FALSE(record.empty());
  OpenCounter opens(record);
  ASSERT_TRUE(opens.watching());
  auto second = start_merge("second", second_wt);
  ASSERT_TRUE(qvtest::eventually([&] { return contains(second->err(), "waiting for its turn"); })) << second->err();
  // Each look opens the record: several more looks, each a chance to say it again.
  size_t seen = opens.count();
  ASSERT_TRUE(qvtest::eventually([&] { return opens.count() >= seen + 5; })) << opens.count();
  { std::ofstream(gate) << "go\n"; }
  EXPECT_TRUE(qvtest::exited_with(first->wait(), 0)) << first->err();
  EXPECT_TRUE(qvtest::exited_with(second->wait(), 0)) << second->err();
  std::string err = second->err();
  EXPECT_EQ(occurrences(err, "waiting for its turn"), 1u) << err;
  EXPECT_TRUE(contains(err, "○ Another qv (pid " + std::to_string(first->pid()) +
                                ") is moving main; waiting for its turn\n"))
      << err;
  std::string files = files_of_main();
  EXPECT_TRUE(contains(files, "first.txt\n") && contains(files, "second.txt\n")) << files;
}

// The pre-merge hook of a merge into main merges another branch into main: that merge's turn
// is held by its own parent, which waits for the hook, so it fails at once, naming the parent;
// the hook fails, and main stays as it was.
TEST_F(MergeTurnWaits, AMergeFromThePreMergeHookOfOneIntoTheSameTargetFailsAtOnce) {
  EndsHookQv inner_qv{at("inner.pid")};
  user_config("pre-merge = " + qv::toml::format_string("test {{ branch }} != outer || { echo $$ > ../inner.pid; cd ../repo.inner && exec " +
              qvtest::sh_quote(QV_BINARY_PATH) + " merge -y 2> ../inner.err; }") + "\n");
  fs::path outer_wt = branch_with("outer");
  branch_with("inner");
  std::string main_before = rev("main", repo);
  auto outer = start_merge("outer", outer_wt);
  auto st = outer->wait(std::chrono::seconds(60));
  ASSERT_TRUE(st.has_value()) << "the merge waits for its own hook\n" << outer->err();
  EXPECT_FALSE(qvtest::exited_with(st, 0)) << outer->err();
  std::string inner_err = qvtest::read_file(at("inner.err")).value_or("");
  EXPECT_TRUE(contains(inner_err, "✗ Cannot move main: qv (pid " + std::to_string(outer->pid()) +
                                      "), which this qv runs under, is moving it and waits for this one to end\n"))
      << inner_err;
  EXPECT_FALSE(contains(inner_err, "waiting for its turn")) << inner_err;
  EXPECT_EQ(rev("main", repo), main_before);
  EXPECT_EQ(status(repo), "");
}

}  // namespace
