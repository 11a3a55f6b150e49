// `qv merge` killed with its whole process group, as closing the terminal does, at random
// moments of a merge that squashes and then updates the target's worktree: after the next
// qv, run from a shell in main's worktree as the user's own is, main and its worktree agree,
// the user's change and untracked file there are kept, the feature's branch is
// checked out again with its work, and git finds nothing broken. A file that the killed git
// had begun to write cannot be told from a change of the user's: the next qv names each such
// file and the commands that finish the sync, and those commands do. So too where, after a
// kill that left main moved, the user commits in main's worktree before that qv: the sync
// ends on the user's commit.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "e2e/step_fixture.hpp"
#include "support/background_qv.hpp"
#include "support/pid_namespace.hpp"
#include "support/shell_quote.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 40;
constexpr int kFiles = 120;
constexpr unsigned kSeed = 20261227;

class MergeKillLoop : public qvtest::StepFixture {
 protected:
  // A branch off main whose two commits change every file, so that the update of main's
  // worktree takes a while.
  fs::path feature(int round) {
    std::string branch = "k" + std::to_string(round);
    fs::path wt = add_worktree(branch);
    for (int half = 0; half < 2; ++half) {
      for (int i = half; i < kFiles; i += 2)
        qvtest::write_file(wt / ("file" + std::to_string(i)), branch + " " + std::to_string(i) + "\n");
      git({"add", "-A"}, wt);
      git({"commit", "-q", "-m", branch + " part " + std::to_string(half)}, wt);
    }
    return wt;
  }
  // The files of main's worktree that are neither the index's nor round `round`'s (a file
  // that is gone is not in the way: git writes it), the user's README.md aside.
  std::vector<std::string> neither(int round) {
    std::vector<std::string> out;
    for (const std::string& name : qvtest::split_lines(git({"diff", "--name-only"}, repo))) {
      auto text = qvtest::read_file(repo / name);
      if (name != "README.md" && text && *text != "k" + std::to_string(round) + " " + name.substr(4) + "\n")
        out.push_back(name);
    }
    return out;
  }
  // A sync that the next qv could not finish: each file in its way is named, was begun by the
  // killed git (a start of the round's content), and the printed commands that take the
  // round's version of them finish it.
  void finish_by_hand(int round, const std::string& said) {
    std::vector<std::string> files = neither(round);
    ASSERT_FALSE(files.empty()) << said;
    for (const auto& name : files) {
      EXPECT_TRUE(contains(said, " " + name + "\n")) << name << " is named in " << said;
      std::string text = qvtest::read_file(repo / name).value_or("");
      std::string full = "k" + std::to_string(round) + " " + name.substr(4) + "\n";
      EXPECT_TRUE(full.starts_with(text)) << name << " holds " << text;
    }
    EXPECT_FALSE(contains(said, " README.md\n")) << said;
    std::string lead = "To take main's new version of those files, dropping your changes to them, run ";
    size_t at = said.find(lead);
    ASSERT_NE(at, std::string::npos) << said;
    std::string command = said.substr(at + lead.size(), said.find('\n', at) - at - lead.size());
    std::string path = sb.env()["PATH"];
    sb.set_env("PATH", fs::path(QV_BINARY_PATH).parent_path().string() + ":" + path);
    auto finished = sb.run({"sh", "-c", command}, sb.root());
    sb.set_env("PATH", path);
    ASSERT_EQ(finished.exit_code, 0) << command << "\n" << finished.err;
    EXPECT_TRUE(contains(finished.err, "○ Finished syncing the main worktree")) << finished.err;
    auto after = sb.qv({"list"}, repo);
    ASSERT_EQ(after.exit_code, 0) << after.err;
    EXPECT_FALSE(contains(after.err, "▲")) << after.err;
  }
  void drop(int round, const fs::path& wt) {
    // The ref locks a git killed inside the merge left, which this removal and the next
    // round's merge take: the round's branch's and main's (the merge moves both) and
    // packed-refs' (commit and rebase take it briefly). The killed group is gone, so they are
    // that git's; the next qv may have taken the branch's already.
    std::error_code ec;
    for (const std::string& branch : {"k" + std::to_string(round), std::string("main")})
      fs::remove(repo / ".git" / "refs" / "heads" / (branch + ".lock"), ec);
    fs::remove(repo / ".git" / "packed-refs.lock", ec);
    git({"worktree", "remove", "--force", wt.string()}, repo);
    git({"branch", "-q", "-D", "k" + std::to_string(round)}, repo);
  }
  void kill_rounds(bool users_commit);
  // Waits, looking often, until a move of main is recorded; false when the merge `pid` has
  // ended before.
  bool until_recorded(pid_t pid) {
    auto deadline = Clock::now() + std::chrono::minutes(3);
    while (Clock::now() < deadline) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(repo / ".git" / "qv" / "syncs", ec))
        if (entry.path().extension() == ".sync" && entry.file_size(ec) > 0) return true;
      std::string stat = qvtest::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
      size_t end = stat.rfind(')');
      if (end == std::string::npos || stat.compare(end, 3, ") Z") == 0) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
};

// `users_commit`: after each kill that left main moved to the feature's commit, the user
// commits user.txt in main's worktree before the next qv, where no lock the killed git left
// is in the way (git refuses then): main moves on past the merge, with an index that still
// holds what the killed update had not yet written, and the next qv syncs onto that commit.
void MergeKillLoop::kill_rounds(bool users_commit) {
  // Forty rounds make enough loose objects for git's automatic gc, which goes on detached in
  // the background and would hold packed-refs.lock while a round cleans up.
  git({"config", "gc.auto", "0"}, repo);
  for (int i = 0; i < kFiles; ++i) qvtest::write_file(repo / ("file" + std::to_string(i)), "base\n");
  qvtest::write_file(repo / "user.txt", "main's\n");
  git({"add", "-A"}, repo);
  git({"commit", "-q", "-m", "many files"}, repo);
  qvtest::write_file(repo / "README.md", "the user's own change\n");
  qvtest::write_file(repo / "notes.txt", "the user's own notes\n");

  // One merge left alone gives the span that the kills fall in: from its start, or where the
  // user's commit follows, from the moment its move of main is recorded.
  fs::path first = feature(-1);
  auto started = Clock::now();
  {
    qvtest::BackgroundQv whole(sb, {"merge", "-y", "--no-remove"}, first);
    if (users_commit) ASSERT_TRUE(until_recorded(whole.pid())) << whole.output();
    started = Clock::now();
    auto status_word = whole.wait();
    ASSERT_TRUE(qvtest::exited_with(status_word, 0)) << whole.output();
  }
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  drop(-1, first);

  std::mt19937 random(kSeed);
  std::uniform_int_distribution<long> moment(0, span.count());
  int commits = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(kSeed));
    fs::path wt = feature(round);
    std::string tree = trimmed(git({"rev-parse", "HEAD^{tree}"}, wt));
    {
      qvtest::BackgroundQv merge(sb, {"merge", "-y", "--no-remove"}, wt);
      if (users_commit) ASSERT_TRUE(until_recorded(merge.pid())) << merge.output();
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      ::kill(-merge.pid(), SIGKILL);
      ASSERT_TRUE(merge.wait().has_value());
      // The user's next qv comes once the killed group's git children are gone too.
      ASSERT_TRUE(qvtest::eventually([&] { return qvtest::living_in_group(merge.pid()).empty(); }));
    }
    std::string user_commit;
    if (users_commit && rev("main", repo) == rev("k" + std::to_string(round), repo) &&
        !fs::exists(repo / ".git" / "index.lock") && !fs::exists(repo / ".git" / "refs" / "heads" / "main.lock")) {
      qvtest::write_file(repo / "user.txt", "round " + std::to_string(round) + "\n");
      git({"commit", "-q", "-m", "the user's", "--", "user.txt"}, repo);
      user_commit = rev("HEAD", repo);
      ++commits;
    }
    // The shell stays qv's parent, its directory main's worktree: no holder of git's lock.
    auto next = qvtest::past_a_doubt(
        sb, sb.run({"bash", "-c", qvtest::sh_quote(QV_BINARY_PATH) + " list; exit $?"}, repo));
    ASSERT_EQ(next.exit_code, 0) << next.err;
    if (contains(next.err, "▲ main is at ")) {
      finish_by_hand(round, next.err);
    } else {
      EXPECT_FALSE(contains(next.err, "▲")) << next.err;
    }
    EXPECT_EQ(rev("HEAD", repo), rev("main", repo));
    ASSERT_EQ(status(repo), " M README.md\n?? notes.txt\n") << next.err;
    if (!user_commit.empty()) {
      EXPECT_EQ(rev("HEAD", repo), user_commit);
      EXPECT_EQ(qvtest::read_file(repo / "user.txt"), "round " + std::to_string(round) + "\n");
    }
    EXPECT_EQ(sb.run({"git", "symbolic-ref", "-q", "HEAD"}, wt).exit_code, 0) << "HEAD of the feature is attached";
    EXPECT_EQ(trimmed(git({"rev-parse", "HEAD^{tree}"}, wt)), tree) << "the feature's work is kept";
    auto fsck = sb.run({"git", "fsck", "--no-progress", "--no-dangling"}, repo);
    EXPECT_EQ(fsck.exit_code, 0) << fsck.out << fsck.err;
    drop(round, wt);
  }
  EXPECT_EQ(qvtest::read_file(repo / "README.md"), "the user's own change\n");
  EXPECT_EQ(qvtest::read_file(repo / "notes.txt"), "the user's own notes\n");
  if (users_commit) EXPECT_GT(commits, 0) << "no kill left main moved for the user's commit";
}

TEST_F(MergeKillLoop, EveryKillIsFinishedByTheNextQv) { kill_rounds(false); }

TEST_F(MergeKillLoop, EveryKillThatTheUsersCommitFollowsIsFinishedOntoIt) { kill_rounds(true); }

}  // namespace
