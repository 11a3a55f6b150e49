// What `qv list --watch` looks at between refreshes, against a real repository: every change
// the list shows moves the snapshot, reading does not.

#include "commands/list/watch/snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using qv::commands::list::watch::take_snapshot;

// One linked worktree beside the main one, with a commit on its branch, so that changes in either
// place can be tried.
class WatchSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    root = sb.make_repo();
    // Git names its record of a linked worktree after the directory, which gives the key
    // worktrees/repo.feature/HEAD expected below.
    wt = sb.root() / "repo.feature";
    sb.git({"worktree", "add", "-q", "-b", "feature", wt.string()}, root);
    sb.commit_file(wt, "f.txt", "a\n", "Feature work");
    // The git directory that both worktrees share.
    common = fs::canonical(root / ".git");
  }

  qvtest::Sandbox sb;
  fs::path root, wt, common;
};

TEST_F(WatchSnapshot, EveryChangeTheListShowsMovesTheSnapshot) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // Order matters: topic is created before it is moved, the worktree is locked before it is
  // unlocked, and repo.other is added before it is removed.
  const std::vector<Case> cases{
      {"a commit in a linked worktree", [&] { sb.commit_file(wt, "g.txt", "g\n", "More work"); }},
      {"a commit in the main worktree", [&] { sb.commit_file(root, "m.txt", "m\n", "Main work"); }},
      {"a staged file", [&] {
         // The new file alone lies outside the shared git directory; git add then writes the
         // worktree's index inside it.
         qvtest::write_file(wt / "staged.txt", "s\n");
         sb.git({"add", "staged.txt"}, wt);
       }},
      {"a detached HEAD", [&] { sb.git({"checkout", "-q", "--detach"}, wt); }},
      {"a marker", [&] { sb.git({"config", "quorvel.state.feature.marker", "working"}, root); }},
      {"a new branch", [&] { sb.git({"branch", "topic"}, root); }},
      {"a branch moved", [&] { sb.git({"branch", "-f", "topic", "feature"}, root); }},
      {"packed refs", [&] { sb.git({"pack-refs", "--all"}, root); }},
      {"a new worktree", [&] { sb.git({"worktree", "add", "-q", "-b", "other", (sb.root() / "repo.other").string()}, root); }},
      {"a worktree locked", [&] { sb.git({"worktree", "lock", wt.string()}, root); }},
      {"a worktree unlocked", [&] { sb.git({"worktree", "unlock", wt.string()}, root); }},
      {"a worktree removed", [&] { sb.git({"worktree", "remove", (sb.root() / "repo.other").string()}, root); }},
  };
  for (const auto& c : cases) {
    // Taken afresh for each case, so an earlier change cannot make a later one pass.
    auto before = take_snapshot(common);
    c.change();
    EXPECT_NE(take_snapshot(common), before) << c.what;
  }
}

TEST_F(WatchSnapshot, ReadingLeavesTheSnapshotAsItWas) {
  auto before = take_snapshot(common);
  // Two empty snapshots would also compare equal, so the content is checked first.
  EXPECT_FALSE(before.empty());
  EXPECT_TRUE(before.contains("worktrees/repo.feature/HEAD"));
  EXPECT_TRUE(before.contains("refs/heads/feature"));
  // These commands only read. git status is left out, as it may rewrite the index to refresh its
  // cached file times.
  sb.git({"log", "--oneline", "-3"}, wt);
  sb.git({"for-each-ref"}, root);
  sb.git({"rev-parse", "HEAD"}, wt);
  EXPECT_EQ(take_snapshot(common), before);
}

}  // namespace
