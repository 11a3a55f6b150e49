// Staging everything before a commit (`merge`, `step commit`, `step squash`) leaves out the
// repository's own worktrees nested inside the one being committed, and says so; a nested
// repository of its own is staged as before.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/step_fixture.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;

class NestedWorktreeStaging : public qvtest::StepFixture {
 protected:
  // A worktree of this repository at `where` inside `wt`, on a new branch with a commit.
  void nested_worktree(const fs::path& wt, const std::string& where, const std::string& branch) {
    git({"worktree", "add", "-q", where, "-b", branch}, wt);
    sb.commit_file(wt / where, branch + ".txt", branch + "\n", "Add " + branch);
  }
  // Every entry of the commit's tree, with its mode.
  std::string tree(const std::string& what, const fs::path& where) {
    return git({"ls-tree", "-r", "--format=%(objectmode) %(path)", what}, where);
  }
};

TEST_F(NestedWorktreeStaging, MergeCommitsAroundANestedWorktree) {
  fs::path wt = add_worktree("feature");
  sb.commit_file(wt, "feature.txt", "feature\n", "Add feature");
  nested_worktree(wt, "inner", "innerb");
  qvtest::write_file(wt / "notes.txt", "notes\n");
  auto r = sb.qv({"merge", "--yes"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "▲ Auto-staging 1 untracked path:\n  notes.txt\n▲ Not staging 1 nested worktree:\n"
                              "  inner/\n"))
      << r.err;
  EXPECT_EQ(tree("main", repo), "100644 README.md\n100644 feature.txt\n100644 notes.txt\n");
  // The removal at the end keeps the worktree for the same reason.
  EXPECT_TRUE(contains(r.err, "○ Worktree preserved (contains worktree @ ")) << r.err;
  EXPECT_EQ(status(wt), "?? inner/\n");
  EXPECT_TRUE(fs::exists(wt / "inner" / "innerb.txt"));

  // Nothing but the nested worktree: nothing to commit, and the merge goes on.
  fs::path only = add_worktree("only");
  sb.commit_file(only, "only.txt", "only\n", "Add only");
  nested_worktree(only, "inner", "inner2");
  auto o = sb.qv({"merge", "--yes"}, only);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_FALSE(contains(o.err, "Auto-staging")) << o.err;
  EXPECT_FALSE(contains(o.err, "Committing")) << o.err;
  EXPECT_EQ(tree("main", repo), "100644 README.md\n100644 feature.txt\n100644 notes.txt\n100644 only.txt\n");
}

TEST_F(NestedWorktreeStaging, StepCommitLeavesOutOnlyTheRepositorysOwnWorktrees) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string warnings;  // what precedes the progress line
    std::string committed;  // the new commit's tree
    std::string left;       // `git status --porcelain` afterwards
  };
  const std::vector<Case> cases = {
      {"directly inside",
       [&](const fs::path& wt) {
         nested_worktree(wt, "inner", "n1");
         qvtest::write_file(wt / "new.txt", "new\n");
       },
       "▲ Auto-staging 1 untracked path:\n  new.txt\n▲ Not staging 1 nested worktree:\n  inner/\n",
       "100644 README.md\n100644 new.txt\n", "?? inner/\n"},
      {"inside an untracked directory",
       [&](const fs::path& wt) {
         qvtest::write_file(wt / "sub" / "keep.txt", "keep\n");
         nested_worktree(wt, "sub/inner", "n2");
       },
       "▲ Auto-staging 1 untracked path:\n  sub/\n▲ Not staging 1 nested worktree:\n  sub/inner/\n",
       "100644 README.md\n100644 sub/keep.txt\n", "?? sub/inner/\n"},
      // A folder holding nothing but a worktree gives git nothing to stage: it is not named.
      {"alone in an untracked directory",
       [&](const fs::path& wt) {
         nested_worktree(wt, "inner", "n4");
         nested_worktree(wt, "sub/deep", "n5");
         qvtest::write_file(wt / "new.txt", "new\n");
       },
       "▲ Auto-staging 1 untracked path:\n  new.txt\n▲ Not staging 2 nested worktrees:\n  inner/\n  sub/deep/\n",
       "100644 README.md\n100644 new.txt\n", "?? inner/\n?? sub/\n"},
      // Of two such folders, the one that holds a file deeper down is named as git lists it.
      {"deep in untracked directories",
       [&](const fs::path& wt) {
         nested_worktree(wt, "only/a/deep", "n6");
         nested_worktree(wt, "mixed/a/deep", "n7");
         qvtest::write_file(wt / "mixed" / "b" / "m.txt", "m\n");
       },
       "▲ Auto-staging 1 untracked path:\n  mixed/\n▲ Not staging 2 nested worktrees:\n  mixed/a/deep/\n"
       "  only/a/deep/\n",
       "100644 README.md\n100644 mixed/b/m.txt\n", "?? mixed/a/\n?? only/\n"},
      {"a repository of its own",
       [&](const fs::path& wt) {
         git({"init", "-q", "-b", "main", "other"}, wt);
         sb.commit_file(wt / "other", "o.txt", "o\n", "Add o");
       },
       "▲ Auto-staging 1 untracked path:\n  other/\n", "100644 README.md\n160000 other\n", ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path wt = add_worktree("commit-" + std::to_string(i++));
    c.make(wt);
    auto r = sb.qv({"step", "commit", "--stage=all"}, wt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.warnings + "◎ Committing changes")) << r.err;
    EXPECT_EQ(tree("HEAD", wt), c.committed);
    EXPECT_EQ(status(wt), c.left);
  }
}

// Nested worktrees and nothing else: nothing to commit, after saying what was left out.
TEST_F(NestedWorktreeStaging, OnlyNestedWorktreesLeaveNothingToCommit) {
  struct Case {
    std::vector<std::string> nested;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"inner"}, "▲ Not staging 1 nested worktree:\n  inner/\n✗ Nothing to commit\n"},
      {{"sub/deep"}, "▲ Not staging 1 nested worktree:\n  sub/deep/\n✗ Nothing to commit\n"},
      {{"inner", "sub/a/deep", "sub/b/deep"},
       "▲ Not staging 3 nested worktrees:\n  inner/\n  sub/a/deep/\n  sub/b/deep/\n✗ Nothing to commit\n"},
  };
  int i = 0, branches = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    fs::path wt = add_worktree("nothing-" + std::to_string(i++));
    for (const auto& where : c.nested) nested_worktree(wt, where, "only-" + std::to_string(branches++));
    auto r = sb.qv({"step", "commit"}, wt);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(count("HEAD", wt), 1);
    EXPECT_EQ(git({"ls-files"}, wt), "README.md\n");
  }
}

// The preview stages a copy of the index the same way: the message and the prompt never see
// the nested worktree.
TEST_F(NestedWorktreeStaging, DryRunPreviewLeavesANestedWorktreeOut) {
  fs::path wt = add_worktree("feature");
  nested_worktree(wt, "inner", "innerb");
  qvtest::write_file(wt / "new.txt", "new\n");
  auto r = sb.qv({"step", "commit", "--dry-run"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\n\nMESSAGE\n  Changes to new.txt\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "inner")) << r.out;
  EXPECT_EQ(status(wt), "?? inner/\n?? new.txt\n");
}

TEST_F(NestedWorktreeStaging, SquashLeavesANestedWorktreeOut) {
  fs::path wt = add_worktree("feature");
  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  sb.commit_file(wt, "b.txt", "b\n", "Add b");
  nested_worktree(wt, "inner", "innerb");
  qvtest::write_file(wt / "c.txt", "c\n");
  auto r = sb.qv({"step", "squash"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("▲ Auto-staging 1 untracked path:\n  c.txt\n▲ Not staging 1 nested worktree:\n"
                                "  inner/\n"))
      << r.err;
  EXPECT_EQ(count("main..feature", wt), 1);
  EXPECT_EQ(tree("HEAD", wt), "100644 README.md\n100644 a.txt\n100644 b.txt\n100644 c.txt\n");
}

}  // namespace
