// What a change between two snapshots of a watched list touches: the rows of some worktrees
// and branches, or every row.
#include <gtest/gtest.h>

#include <functional>

#include "commands/list/watch/changes.hpp"

namespace {

using qv::commands::list::watch::Snapshot;
using qv::commands::list::watch::Stamp;
using qv::commands::list::watch::touched_by;

// A repository's snapshot: two linked worktrees (one locked), two branches in a folder and one at
// the top.
Snapshot base() {
  Snapshot s;
  // Braces evaluate from left to right, so the third value sees the increment: HEAD gets 1000, 41,
  // 1001 and index gets 1001, 41, 1002. No two paths share a stamp.
  int64_t t = 1'000;
  for (const char* path : {"HEAD", "index", "config", "packed-refs", "refs/heads", "refs/heads/main", "refs/heads/topic",
                           "refs/heads/topic/one", "refs/remotes", "refs/remotes/origin", "refs/remotes/origin/main",
                           "worktrees", "worktrees/repo.a/HEAD", "worktrees/repo.a/index", "worktrees/repo.b/HEAD",
                           "worktrees/repo.b/locked"})
    s[path] = Stamp{t++, 41, uint64_t(t)};
  return s;
}

// Changes the time and leaves the rest of the stamp alone. The path must already be in the
// snapshot, because indexing a missing one would insert it and turn the case into a new file.
void touch(Snapshot& s, const std::string& path) { s[path].mtime_ns += 7; }

TEST(WatchChanges, EachWatchedFileLeadsToItsRowsOrToEveryRow) {
  // The defaults let a row stop at the last field that matters to it. The order is fixed by
  // position: every_row, main_worktree, entries, branches, config.
  struct Case {
    const char* what;
    std::function<void(Snapshot&)> change;
    bool every_row;
    bool main_worktree = false;
    std::vector<std::string> entries = {};
    std::vector<std::string> branches = {};
    bool config = false;
  };
  // Content changes to known files lead to single rows, while most paths that appear or vanish
  // lead to every row. A first index is an exception: its worktree is already known, so its row is
  // enough.
  const std::vector<Case> cases{
      {"a linked worktree's index", [](Snapshot& s) { touch(s, "worktrees/repo.a/index"); }, false, false, {"repo.a"}},
      {"a linked worktree's HEAD", [](Snapshot& s) { touch(s, "worktrees/repo.b/HEAD"); }, false, false, {"repo.b"}},
      {"a first index", [](Snapshot& s) { s["worktrees/repo.b/index"] = Stamp{5, 5, 5}; }, false, false, {"repo.b"}},
      {"the main worktree's HEAD and index",
       [](Snapshot& s) {
         // The main worktree's files sit at the top, outside `worktrees/`, so they are reported by
         // a flag and not by an entry name.
         touch(s, "HEAD");
         touch(s, "index");
       },
       false, true},
      {"a commit: the branch, its folder and the index",
       [](Snapshot& s) {
         // A commit also changes the times of the folders above the branch file. Those folders
         // must not be reported as branches: the expected list holds "topic/one" and neither
         // "topic" nor an empty name.
         touch(s, "refs/heads/topic/one");
         touch(s, "refs/heads/topic");
         touch(s, "refs/heads");
         touch(s, "worktrees/repo.a/index");
       },
       false, false, {"repo.a"}, {"topic/one"}},
      {"two branches", [](Snapshot& s) {
         touch(s, "refs/heads/main");
         touch(s, "refs/heads/topic/one");
       }, false, false, {}, {"main", "topic/one"}},
      {"only the worktrees folder", [](Snapshot& s) { touch(s, "worktrees"); }, false},
      {"a new branch", [](Snapshot& s) { s["refs/heads/fresh"] = Stamp{9, 41, 9}; }, true},
      {"a branch deleted", [](Snapshot& s) { s.erase("refs/heads/main"); }, true},
      {"a new worktree", [](Snapshot& s) { s["worktrees/repo.c/HEAD"] = Stamp{9, 41, 9}; }, true},
      {"a worktree removed",
       [](Snapshot& s) {
         // Both files go, as when the whole entry is deleted.
         s.erase("worktrees/repo.a/HEAD");
         s.erase("worktrees/repo.a/index");
       },
       true},
      {"an index removed", [](Snapshot& s) { s.erase("worktrees/repo.a/index"); }, true},
      {"a worktree locked", [](Snapshot& s) { s["worktrees/repo.a/locked"] = Stamp{9, 12, 9}; }, true},
      {"a worktree unlocked", [](Snapshot& s) { s.erase("worktrees/repo.b/locked"); }, true},
      {"a lock's reason", [](Snapshot& s) { touch(s, "worktrees/repo.b/locked"); }, true},
      {"the configuration", [](Snapshot& s) { touch(s, "config"); }, false, false, {}, {}, true},
      {"packed refs", [](Snapshot& s) { touch(s, "packed-refs"); }, true},
      {"a remote branch", [](Snapshot& s) { touch(s, "refs/remotes/origin/main"); }, true},
      {"a branch in a new folder",
       [](Snapshot& s) {
         s["refs/heads/new"] = Stamp{9, 4096, 9};
         s["refs/heads/new/one"] = Stamp{9, 41, 10};
       },
       true},
      {"a folder turned into a branch", [](Snapshot& s) {
         // `refs/heads/topic` exists before and after, so its own stamp only looks touched. The
         // vanished child is what reveals the change and forces every row.
         s.erase("refs/heads/topic/one");
         touch(s, "refs/heads/topic");
       }, true},
  };
  for (const auto& c : cases) {
    // Both snapshots are built anew for each case, so one case's edits cannot reach the next.
    Snapshot before = base(), after = base();
    c.change(after);
    auto touched = touched_by(before, after);
    if (c.every_row) {
      // An empty result stands for "every row", so there are no fields to compare and the loop
      // moves on.
      EXPECT_FALSE(touched) << c.what;
      continue;
    }
    ASSERT_TRUE(touched) << c.what;
    EXPECT_EQ(touched->main_worktree, c.main_worktree) << c.what;
    // Vectors compare in full and in order, so an extra, repeated or reordered name fails too. For
    // the bare worktrees folder this means a result that names nothing.
    EXPECT_EQ(touched->worktree_entries, c.entries) << c.what;
    EXPECT_EQ(touched->branches, c.branches) << c.what;
    EXPECT_EQ(touched->config, c.config) << c.what;
  }
}

// A result that is present but names nothing means no work; an absent one would mean refreshing
// every row. The ASSERT keeps the two apart.
TEST(WatchChanges, AnUnchangedSnapshotTouchesNoRow) {
  auto touched = touched_by(base(), base());
  ASSERT_TRUE(touched);
  EXPECT_FALSE(touched->main_worktree);
  EXPECT_TRUE(touched->worktree_entries.empty());
  EXPECT_TRUE(touched->branches.empty());
  EXPECT_FALSE(touched->config);
}

}  // namespace
