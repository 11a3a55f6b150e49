// A `qv merge` killed with its process group, then the user's own work in the worktree it
// left behind before the next qv: the recovery changes nothing it cannot prove its own. A
// cut-down file in main's worktree is an edit even where it is a start of the merge's new
// content; a HEAD the squash left detached stays so while the user's rebase runs there, or
// while the index is not the squash's.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/step_fixture.hpp"
#include "support/background_qv.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;

class EditedAfterAKill : public qvtest::FeatureFixture {
 protected:
  // Runs `qv merge --no-remove` in the feature's worktree through a git that, once it has run
  // a command whose arguments pass the shell test `when`, kills qv's process group; returns
  // once that group is gone.
  void merge_killed_after(const std::string& when) {
    std::string real = sb.run({"bash", "-c", "command -v git"}, sb.root()).out;
    real = real.substr(0, real.find('\n'));
    fs::path bin = sb.root() / "killing-bin";
    qvtest::write_file(bin / "git", "#!/bin/sh\n'" + real + "' \"$@\"\nrc=$?\nif " + when +
                                        "; then kill -KILL -$PPID; exit 137; fi\nexit $rc\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    std::string path = sb.env()["PATH"];
    sb.set_env("PATH", bin.string() + ":" + path);
    {
      qvtest::BackgroundQv killed(sb, {"merge", "--no-remove"}, wt);
      auto status_word = killed.wait();
      ASSERT_TRUE(status_word.has_value());
      ASSERT_TRUE(WIFSIGNALED(*status_word)) << killed.output();
      ASSERT_TRUE(qvtest::eventually([&] { return qvtest::living_in_group(killed.pid()).empty(); }));
    }
    sb.set_env("PATH", path);
  }
  bool attached(const fs::path& where) { return sb.run({"git", "symbolic-ref", "-q", "HEAD"}, where).exit_code == 0; }
  std::string left_detached() const {
    return "▲ An interrupted squash left HEAD of " + wt.string() + " detached; to put it back, run git -C " +
           wt.string() + " symbolic-ref HEAD refs/heads/feature\n";
  }
};

// Main's files cut down by the user after the kill: each start of what the merge appends.
struct Cut {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;  // file, what the user left in it
};

void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.name; }

class CutDown : public EditedAfterAKill, public ::testing::WithParamInterface<Cut> {};

TEST_P(CutDown, IsKeptAndNamedWithTheCommandsThatFinish) {
  sb.commit_file(repo, "notes.txt", "A\nB\n", "notes");
  sb.commit_file(repo, "list.txt", "1\n2\n", "list");
  git({"merge", "-q", "--ff-only", "main"}, wt);
  qvtest::write_file(wt / "notes.txt", "A\nB\nC\n");
  qvtest::write_file(wt / "list.txt", "1\n2\n3\n");
  git({"commit", "-q", "-am", "append"}, wt);
  std::string tip = rev("HEAD", wt);
  merge_killed_after("[ \"$1 $3\" = 'update-ref qv merge: fast-forward' ]");
  ASSERT_EQ(rev("main", repo), tip);
  for (const auto& [file, text] : GetParam().edits) qvtest::write_file(repo / file, text);

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_FALSE(contains(next.err, "Finished syncing")) << next.err;
  EXPECT_TRUE(contains(next.err, "▲ main is at " + tip.substr(0, 12) + ", but an interrupted qv left its worktree at " +
                                     repo.string() + " with the files of "))
      << next.err;
  for (const auto& [file, text] : GetParam().edits) {
    EXPECT_TRUE(contains(next.err, " " + file + "\n")) << file << " is named in " << next.err;
    EXPECT_EQ(qvtest::read_file(repo / file), text) << "the user's " << file << " is kept";
  }
  std::string lead = "↳ To sync it, keep or undo those changes, then run ";
  size_t at = next.err.find(lead);
  ASSERT_NE(at, std::string::npos) << next.err;
  std::string command = next.err.substr(at + lead.size(), next.err.find('\n', at) - at - lead.size());

  // Asked again, the recovery still keeps them; undone, the printed commands finish the sync.
  auto again = sb.qv({"list"}, repo);
  EXPECT_TRUE(contains(again.err, "▲ main is at ")) << again.err;
  for (const auto& [file, text] : GetParam().edits) {
    EXPECT_EQ(qvtest::read_file(repo / file), text);
    git({"checkout", "--", file}, repo);
  }
  auto finished = sb.run({"sh", "-c", command}, repo);
  ASSERT_EQ(finished.exit_code, 0) << command << "\n" << finished.err;
  EXPECT_EQ(status(repo), "");
  EXPECT_EQ(qvtest::read_file(repo / "notes.txt"), "A\nB\nC\n");
  auto after = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(after.err, "▲")) << after.err;
  EXPECT_EQ(status(repo), "");
}

INSTANTIATE_TEST_SUITE_P(
    Edits, CutDown,
    ::testing::Values(Cut{"LastLineCut", {{"notes.txt", "A\n"}}},
                      Cut{"TwoFilesOneEmptied", {{"list.txt", "1\n"}, {"notes.txt", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The squash was killed once it had moved the branch, HEAD still detached on the squash
// commit; the user then starts an interactive rebase there that stops at an edit. The next
// qv leaves HEAD detached and says how to attach it; the user's amend and the rest of the
// rebase go through without touching the branch.
TEST_F(EditedAfterAKill, TheUsersRebaseKeepsTheDetachedHead) {
  commit_a_and_b();
  merge_killed_after("[ \"$1 $2 $4\" = 'update-ref -m refs/heads/feature' ]");
  ASSERT_FALSE(attached(wt));
  std::string squashed = rev("feature", wt);
  ASSERT_EQ(rev("HEAD", wt), squashed);
  sb.set_env("GIT_EDITOR", "true");
  sb.set_env("GIT_SEQUENCE_EDITOR", "sed -i -e 1s/^pick/edit/");
  auto rebase = sb.run({"git", "rebase", "-i", "HEAD~1"}, wt);
  ASSERT_EQ(rebase.exit_code, 0) << rebase.out << rebase.err;
  ASSERT_TRUE(fs::exists(repo / ".git" / "worktrees" / "repo.feature" / "rebase-merge"));

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_FALSE(contains(next.err, "Put HEAD")) << next.err;
  EXPECT_TRUE(contains(next.err, left_detached())) << next.err;
  EXPECT_FALSE(attached(wt));

  git({"commit", "-q", "--amend", "-m", "The user's own words"}, wt);
  auto resumed = sb.run({"git", "rebase", "--continue"}, wt);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
  EXPECT_EQ(rev("feature", wt), squashed) << "the amend left the branch alone";
  EXPECT_EQ(subject(wt), "The user's own words");
  auto later = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(later.err, "interrupted squash")) << later.err;
  EXPECT_FALSE(attached(wt));
}

// Killed just after it detached HEAD at the base; the user then resets the index to that
// base. Attached to the branch, that index would stage the undoing of its commits, so HEAD
// stays detached, said on every qv until the user attaches it with the printed command.
TEST_F(EditedAfterAKill, AnIndexThatIsNotTheSquashsKeepsTheDetachedHead) {
  commit_a_and_b();
  std::string tip = rev("HEAD", wt);
  merge_killed_after("[ \"$1 $2 $4\" = 'update-ref --no-deref qv squash: detach to build the squash commit' ]");
  ASSERT_FALSE(attached(wt));
  git({"reset", "-q"}, wt);
  std::string base = rev("HEAD", wt);
  ASSERT_EQ(status(wt), "?? a.txt\n?? b.txt\n");

  for (int run = 0; run < 2; ++run) {
    auto next = sb.qv({"list"}, repo);
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_FALSE(contains(next.err, "Put HEAD")) << next.err;
    EXPECT_TRUE(contains(next.err, left_detached())) << next.err;
    EXPECT_FALSE(attached(wt));
    EXPECT_EQ(rev("HEAD", wt), base);
    EXPECT_EQ(status(wt), "?? a.txt\n?? b.txt\n");
  }
  EXPECT_EQ(rev("feature", wt), tip);
  git({"symbolic-ref", "HEAD", "refs/heads/feature"}, wt);
  auto after = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(after.err, "interrupted squash")) << after.err;
}

}  // namespace
