// `qv step diff` on real repositories: everything the branch would bring into its target
// (committed, staged, unstaged, untracked), the extra arguments passed on to git, another
// worktree's branch, and the failures.

#include <gtest/gtest.h>

#include "e2e/step_fixture.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;

// Builds a feature worktree with one change of each kind, committed, staged, unstaged and
// untracked, and then lets main move on by a commit of its own. The tests run the diff against
// that state and compare the output with the files expected from the branch side only. The failure
// cases add a branch with unrelated history, a branch without a worktree and a repository without
// commits.
class StepDiff : public qvtest::FeatureFixture {
 protected:
  void SetUp() override {
    FeatureFixture::SetUp();
    sb.commit_file(wt, "committed.txt", "committed\n", "feature work");
    qvtest::write_file(wt / "staged.txt", "staged\n");
    git({"add", "staged.txt"}, wt);
    qvtest::write_file(wt / "README.md", "unstaged\n");
    qvtest::write_file(wt / "untracked.txt", "untracked\n");
    sb.commit_file(repo, "main-only.txt", "main\n", "main moves on");
  }
};

TEST_F(StepDiff, ShowsEverythingAgainstTheMergeBaseAndLeavesTheIndexAlone) {
  // The status is taken before the run, since plain git diff leaves out untracked files and
  // showing untracked.txt must not end up staging it.
  std::string before = status(wt);
  auto r = sb.qv({"step", "diff", "--", "--name-status"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The target's own later commit is not part of the diff.
  EXPECT_EQ(r.out, "M\tREADME.md\nA\tcommitted.txt\nA\tstaged.txt\nA\tuntracked.txt\n");
  EXPECT_EQ(status(wt), before);
  EXPECT_TRUE(contains(before, "?? untracked.txt\n")) << before;

  auto patch = sb.qv({"step", "diff"}, wt);
  ASSERT_EQ(patch.exit_code, 0) << patch.err;
  // The hunk header -0,0 +1 marks a new file with one line, so the untracked file appears as a
  // full addition.
  EXPECT_TRUE(contains(patch.out, "+++ b/untracked.txt\n@@ -0,0 +1 @@\n+untracked\n")) << patch.out;
}

TEST_F(StepDiff, ExtraArgumentsAndAnotherWorktreesBranch) {
  struct Case {
    std::vector<std::string> args;
    fs::path from;
    std::string out;
  };
  // The first "--" ends the program's own arguments and the rest goes to git, where a second "--"
  // starts the paths. The last row names the target "main" explicitly.
  const std::vector<Case> cases = {
      {{"--", "--name-only", "--", "staged.txt"}, wt, "staged.txt\n"},
      {{"--branch", "feature", "--", "--name-only"}, repo, "README.md\ncommitted.txt\nstaged.txt\nuntracked.txt\n"},
      {{"main", "--", "--stat", "--", "committed.txt"}, wt,
       " committed.txt | 1 +\n 1 file changed, 1 insertion(+)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"step", "diff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The third element is the first argument of the row, and it differs in each one.
    SCOPED_TRACE(args[2]);
    auto r = sb.qv(args, c.from);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(StepDiff, Failures) {
  // An orphan branch starts without a parent but keeps the index, so the commit below has content
  // and shares no history with feature.
  git({"checkout", "-q", "--orphan", "lonely"}, repo);
  git({"commit", "-q", "-m", "unrelated"}, repo);
  auto unrelated = sb.qv({"step", "diff", "lonely"}, wt);
  EXPECT_EQ(unrelated.exit_code, 1);
  EXPECT_TRUE(contains(unrelated.err, "No common ancestor with target branch")) << unrelated.err;

  auto bad_flag = sb.qv({"step", "diff", "--", "--no-such-flag"}, wt);
  EXPECT_NE(bad_flag.exit_code, 0);
  EXPECT_EQ(bad_flag.out, "");

  // The branch exists but is checked out nowhere, so there is no worktree to compare.
  git({"branch", "bare-branch", "main"}, repo);
  auto no_worktree = sb.qv({"step", "diff", "--branch", "bare-branch"}, wt);
  EXPECT_EQ(no_worktree.exit_code, 1);
  EXPECT_EQ(no_worktree.out, "");
}

// A branch without a first commit: said in words, not as a failed git command.
TEST_F(StepDiff, AnUnbornBranchHasNoCommitsYet) {
  // A separate repository is needed, because the fixture's own already has commits.
  fs::path fresh = sb.root() / "fresh";
  fs::create_directories(fresh);
  git({"init", "-q", "-b", "start"}, fresh);
  qvtest::write_file(fresh / "a.txt", "a\n");
  auto r = sb.qv({"step", "diff"}, fresh);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✗ Branch start has no commits yet; there is nothing to diff against\n");
}

}  // namespace
