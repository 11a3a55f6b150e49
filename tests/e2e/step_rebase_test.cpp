// `qv step rebase` on real repositories: up to date, a merge commit in between (linearised),
// a fast-forward, a tag as target, a conflict left open (which squash and merge then
// refuse), and unrelated histories.

#include <gtest/gtest.h>

#include "e2e/step_fixture.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

// Runs the real qv binary in the linked feature worktree `wt` and judges each rebase by its exit
// code, its exact or partial messages, its JSON and the commits it leaves. The tests shape the
// history first, with commits in `wt`, in the main worktree `repo` or in both, and that shape
// decides which outcome is expected. Both directories share one set of branches and tags, so main
// moving in `repo` is seen from `wt` without a fetch.
class StepRebase : public qvtest::FeatureFixture {};

TEST_F(StepRebase, UpToDateRunsNothing) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string tip = rev("HEAD", wt);
  auto r = sb.qv({"step", "rebase"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "○ Already up to date with main\n");
  auto j = sb.qv({"step", "rebase", "--format=json"}, wt);
  EXPECT_EQ(j.out, "{\n  \"target\": \"main\",\n  \"outcome\": \"up_to_date\"\n}\n");
  // Neither the text run nor the JSON run may rewrite the commit, so the hash taken before them
  // still has to match.
  EXPECT_EQ(rev("HEAD", wt), tip);
}

TEST_F(StepRebase, AMergeCommitInBetweenIsLinearised) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  sb.commit_file(repo, "m.txt", "m\n", "main work");
  // After this merge main is an ancestor of feature, so an ancestry test alone would call the
  // branch up to date; the merge commit is what makes a rebase necessary.
  git({"merge", "-q", "--no-edit", "main"}, wt);
  auto r = sb.qv({"step", "rebase", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "◎ Rebasing onto main...\n✓ Rebased onto main\n");
  EXPECT_EQ(json(r), Json({{"target", "main"}, {"outcome", "rebased"}}));
  EXPECT_EQ(git({"rev-list", "--merges", "main..feature"}, wt), "");
  // Before the run the range held two commits, the feature commit and the merge; the replay drops
  // the merge, which leaves 1.
  EXPECT_EQ(count("main..feature", wt), 1);
  EXPECT_EQ(rev("HEAD^", wt), rev("main", wt));
}

TEST_F(StepRebase, BehindTheTargetFastForwards) {
  sb.commit_file(repo, "m.txt", "m\n", "main work");
  auto r = sb.qv({"step", "rebase", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Fast-forwarded to main\n");
  EXPECT_EQ(json(r)["outcome"], "fast_forwarded");
  EXPECT_EQ(rev("HEAD", wt), rev("main", wt));
}

TEST_F(StepRebase, ATagIsItsOwnRevision) {
  sb.commit_file(repo, "m.txt", "m\n", "main work");
  git({"tag", "v1"}, repo);
  // Main moves one commit past the tag, so a rebase onto main instead of v1 would give HEAD a
  // different parent.
  sb.commit_file(repo, "later.txt", "later\n", "after the tag");
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = sb.qv({"step", "rebase", "v1"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "◎ Rebasing onto v1...\n✓ Rebased onto v1\n");
  EXPECT_EQ(rev("HEAD^", wt), rev("v1^{commit}", wt));
}

TEST_F(StepRebase, AConflictStaysOpenAndBlocksSquashAndMerge) {
  sb.commit_file(wt, "README.md", "feature side\n", "feature edit");
  sb.commit_file(repo, "README.md", "main side\n", "main edit");
  auto r = sb.qv({"step", "rebase"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "◎ Rebasing onto main...\n✗ Rebase onto main incomplete")) << r.err;
  // Git keeps a stopped rebase's state in the worktree's own git directory, which for a linked
  // worktree is not `repo/.git`, hence the lookup.
  EXPECT_TRUE(fs::exists(fs::path(trimmed(git({"rev-parse", "--git-dir"}, wt))) / "rebase-merge"));

  auto again = sb.qv({"step", "rebase"}, wt);
  EXPECT_TRUE(contains(again.err, "Cannot rebase: a git operation is already in progress")) << again.err;
  auto squash = sb.qv({"step", "squash"}, wt);
  EXPECT_TRUE(contains(squash.err, "Cannot squash: a git operation is already in progress")) << squash.err;
  auto merge = sb.qv({"merge"}, wt);
  EXPECT_EQ(merge.exit_code, 1);
  EXPECT_TRUE(contains(merge.err, "Cannot merge: a git operation is already in progress")) << merge.err;
  EXPECT_EQ(rev("main", repo), rev("main", wt));
}

TEST_F(StepRebase, UnrelatedHistoriesHaveNoCommonAncestor) {
  // An orphan branch starts without a parent, so the next commit is a second root and shares no
  // merge base with main.
  git({"switch", "-q", "--orphan", "other"}, wt);
  sb.commit_file(wt, "o.txt", "o\n", "orphan root");
  auto r = sb.qv({"step", "rebase", "main"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "✗ Cannot rebase: no common ancestor with target branch\n");
}

}  // namespace
