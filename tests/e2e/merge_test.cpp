// `qv merge` on real repositories: from the source worktree and with --branch, the JSON
// flags wherever an outcome exists (and none for the stops before anything changes), the
// switches, the upstream of a lagging target, the reasons a worktree is preserved, the
// background removal, and the hooks: approved once, post-* only after success.

#include <gtest/gtest.h>

#include <functional>

#include "e2e/step_fixture.hpp"
#include "support/pty_run.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

Json flags(bool committed, bool squashed, bool rebased, bool merged, Json removed, const std::string& branch = "feature",
           const std::string& target = "main") {
  return Json({{"branch", branch},
               {"target", target},
               {"committed", committed},
               {"squashed", squashed},
               {"rebased", rebased},
               {"merged", merged},
               {"removed", removed}});
}

class Merge : public qvtest::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    wt = add_worktree("feature");
  }
  bool removed_eventually(const fs::path& p) {
    return qvtest::eventually([&] { return !fs::exists(p); });
  }
  fs::path wt;
};

TEST_F(Merge, OneCommitAheadFastForwardsAndRemovesTheWorktree) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string tip = rev("HEAD", wt);
  auto r = sb.qv({"merge", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), flags(false, false, false, true, true));
  EXPECT_EQ(rev("main", repo), tip);
  EXPECT_EQ(last_reflog("refs/heads/main", repo), "qv merge: fast-forward");
  std::string sha = tip.substr(0, short_rev("HEAD", repo).size());
  EXPECT_TRUE(contains(r.err, "◎ Merging 1 commit to main @ " + sha + " (no commit/squash/rebase needed)\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "✓ Merged to main (1 commit, 1 file, +1)\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Removing feature worktree & branch in background (same commit as main, _)")) << r.err;
  EXPECT_FALSE(contains(r.err, "Nothing to squash")) << r.err;
  EXPECT_FALSE(contains(r.err, "Merge source")) << r.err;
  EXPECT_TRUE(removed_eventually(wt));
  EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("feature"); }));
  EXPECT_EQ(qvtest::read_file(repo / "f.txt"), "f\n");
}

TEST_F(Merge, SquashesRebasesAndMovesTheTarget) {
  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  sb.commit_file(wt, "b.txt", "b\n", "Add b");
  sb.commit_file(repo, "m.txt", "m\n", "main moved on");
  qvtest::write_file(wt / "c.txt", "c\n");
  auto r = sb.qv({"merge", "--format=json", "--no-remove"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), flags(false, true, true, true, false));
  EXPECT_EQ(count("HEAD~1..main", repo), 1);
  EXPECT_EQ(git({"show", "--format=", "--name-only", "main"}, repo), "a.txt\nb.txt\nc.txt\n");
  EXPECT_TRUE(contains(r.err, "◎ Squashing 2 commits & working tree changes into a single commit")) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Rebasing onto main...\n✓ Rebased onto main\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Worktree preserved (--no-remove)\n")) << r.err;
  EXPECT_TRUE(fs::exists(wt));
}

TEST_F(Merge, NoSquashCommitsUncommittedWorkOrdinarily) {
  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  qvtest::write_file(wt / "b.txt", "b\n");
  auto r = sb.qv({"merge", "--no-squash", "--no-remove", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), flags(true, false, false, true, false));
  EXPECT_TRUE(contains(r.err, "◎ Committing changes with default message... (1 file, +1, no squashing needed)\n"))
      << r.err;
  EXPECT_EQ(count("HEAD~2..main", repo), 2);
}

TEST_F(Merge, NoCommitRefusesADirtyWorktreeBeforeAnything) {
  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  qvtest::write_file(wt / "dirty.txt", "x\n");
  std::string main_before = rev("main", repo);
  auto r = sb.qv({"merge", "--no-commit", "--format=json"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "merge with --no-commit")) << r.err;
  EXPECT_EQ(rev("main", repo), main_before);
}

TEST_F(Merge, NoCommitNoRebase) {
  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  sb.commit_file(wt, "b.txt", "b\n", "Add b");
  auto r = sb.qv({"merge", "--no-commit", "--no-rebase", "--no-remove", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(rev("main", repo), rev("HEAD", wt));  // the source's exact tip, both commits
  EXPECT_EQ(json(r), flags(false, false, false, true, false));

  sb.commit_file(repo, "m.txt", "m\n", "main moved on");
  sb.commit_file(wt, "c.txt", "c\n", "Add c");
  auto refused = sb.qv({"merge", "--no-commit", "--no-rebase", "--format=json"}, wt);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(json(refused), flags(false, false, false, false, nullptr));
  EXPECT_TRUE(contains(refused.err, "✗ Branch not rebased onto main")) << refused.err;
}

TEST_F(Merge, BranchOptionFromThePrimaryWorktree) {
  user_config("pre-commit = \"pwd > ../pre-commit-dir\"\npost-switch = \"touch ../post-switch-ran\"\n");
  qvtest::write_file(wt / "a.txt", "a\n");
  auto r = sb.qv({"merge", "--branch", "feature", "--format=json", "--yes"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), flags(false, true, false, true, true));
  EXPECT_EQ(qvtest::read_file(sb.root() / "pre-commit-dir"), wt.string() + "\n");
  EXPECT_TRUE(removed_eventually(wt));
  EXPECT_TRUE(fs::exists(repo / "a.txt"));
  EXPECT_FALSE(contains(r.err, "post-switch")) << r.err;  // the user's worktree stays
}

TEST_F(Merge, StandingInTheSourcePostSwitchHooksAreApprovedWithTheRest) {
  project_config("post-switch = \"touch ../post-switch-ran\"\npre-merge = \"touch ../pre-merge-ran\"\n", repo);
  git({"add", ".config"}, repo);
  git({"commit", "-q", "-m", "config"}, repo);
  git({"rebase", "-q", "main"}, wt);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = qvtest::run_on_terminal(sb, {QV_BINARY_PATH, "merge"}, wt, "y\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  size_t asked = r.err.find("touch ../post-switch-ran");
  EXPECT_NE(asked, std::string::npos) << r.err;
  EXPECT_LT(asked, r.err.find("Merging 1 commit")) << r.err;
  EXPECT_TRUE(fs::exists(sb.root() / "pre-merge-ran"));
  EXPECT_TRUE(qvtest::eventually([&] { return fs::exists(sb.root() / "post-switch-ran"); }));
}

TEST_F(Merge, PreMergeHookFailureStopsBeforeTheTargetMoves) {
  user_config("pre-merge = \"exit 3\"\npost-merge = \"touch ../post-merge-ran\"\npost-commit = \"touch ../post-commit-ran\"\n");
  qvtest::write_file(wt / "a.txt", "a\n");
  std::string main_before = rev("main", repo);
  auto r = sb.qv({"merge", "--no-squash", "--format=json"}, wt);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(json(r), flags(true, false, false, false, nullptr));
  EXPECT_EQ(rev("main", repo), main_before);
  EXPECT_FALSE(contains(r.err, "Running post-")) << r.err;  // deferred hooks are dropped
  EXPECT_FALSE(fs::exists(repo.parent_path() / "post-commit-ran"));
  EXPECT_TRUE(fs::exists(wt));
}

TEST_F(Merge, PostMergeHooksStartAfterSuccess) {
  user_config("post-merge = \"echo {{ target }} {{ branch }} > ../post-merge-ran\"\n");
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = sb.qv({"merge"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Running post-merge: user")) << r.err;
  EXPECT_TRUE(qvtest::eventually(
      [&] { return qvtest::read_file(sb.root() / "post-merge-ran").value_or("") == "main feature\n"; }));
}

TEST_F(Merge, NoHooksSkipsEveryHookWithOneNote) {
  user_config("pre-commit = \"touch ../pre-commit-ran\"\npre-merge = \"touch ../pre-merge-ran\"\n");
  qvtest::write_file(wt / "a.txt", "a\n");
  auto r = sb.qv({"merge", "--no-hooks", "--no-remove"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Skipping pre-commit hooks (--no-hooks)\n")) << r.err;
  EXPECT_FALSE(fs::exists(sb.root() / "pre-commit-ran"));
  EXPECT_FALSE(fs::exists(sb.root() / "pre-merge-ran"));
}

TEST_F(Merge, DeclinedApprovalMergesWithoutHooks) {
  project_config("pre-merge = \"touch ../pre-merge-ran\"\n", repo);
  git({"add", ".config"}, repo);
  git({"commit", "-q", "-m", "config"}, repo);
  git({"rebase", "-q", "main"}, wt);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = qvtest::run_on_terminal(sb, {QV_BINARY_PATH, "merge", "--no-remove"}, wt, "n\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Commands declined, continuing merge without hooks\n")) << r.err;
  EXPECT_FALSE(fs::exists(sb.root() / "pre-merge-ran"));
  EXPECT_EQ(rev("main", repo), rev("HEAD", wt));
}

TEST_F(Merge, MergeSourceLineWhenTheUserStandsElsewhere) {
  sb.commit_file(wt, "README.md", "feature side\n", "feature edit");
  sb.commit_file(repo, "README.md", "main side\n", "main edit");
  auto r = sb.qv({"merge", "--branch", "feature"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "○ Merge source @ " + wt.string() + "\n")) << r.err;
  auto here = sb.qv({"merge"}, wt);
  EXPECT_FALSE(contains(here.err, "Merge source")) << here.err;
}

TEST_F(Merge, TheWorktreeIsPreservedForEachReason) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::vector<std::string> args;
    fs::path from;
    std::string line;
  };
  fs::path nested = wt / "inner";
  const std::vector<Case> cases = {
      {"no-remove", [] {}, {"--no-remove"}, wt, "○ Worktree preserved (--no-remove)"},
      {"locked", [&] { git({"worktree", "lock", "--reason", "busy", wt.string()}, repo); }, {}, wt,
       "○ Worktree preserved (locked: busy)"},
      {"locked without reason",
       [&] {
         git({"worktree", "unlock", wt.string()}, repo);
         git({"worktree", "lock", wt.string()}, repo);
       },
       {}, wt, "○ Worktree preserved (locked)"},
      {"contains a worktree",
       [&] {
         git({"worktree", "unlock", wt.string()}, repo);
         git({"worktree", "add", "-q", "-b", "inner", nested.string()}, repo);
       },
       {}, wt, "○ Worktree preserved (contains worktree @ " + nested.string() + ")"},
      {"already on target", [] {}, {"main"}, repo, "○ Worktree preserved (already on target branch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    std::vector<std::string> args{"merge", "--format=json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = sb.qv(args, c.from);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, c.line + "\n")) << r.err;
    EXPECT_EQ(json(r)["removed"], false);
    EXPECT_TRUE(fs::exists(c.from));
  }
}

TEST_F(Merge, PrimaryWorktreeIsPreserved) {
  git({"branch", "release", "main"}, repo);
  sb.commit_file(repo, "r.txt", "r\n", "main work");
  auto r = sb.qv({"merge", "release", "--format=json"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Worktree preserved (primary worktree)\n")) << r.err;
  EXPECT_EQ(json(r), flags(false, false, false, true, false, "main", "release"));
}

TEST_F(Merge, LeftoverChangesStopTheRemovalAfterTheTargetMoved) {
  qvtest::write_file(wt / "README.md", "tracked change\n");
  qvtest::write_file(wt / "untracked.txt", "stays\n");
  auto r = sb.qv({"merge", "--stage=tracked", "--format=json"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(json(r), flags(false, true, false, true, nullptr));
  EXPECT_TRUE(contains(r.err, "remove worktree after merge")) << r.err;
  EXPECT_EQ(rev("main", repo), rev("HEAD", wt));
  EXPECT_TRUE(fs::exists(wt / "untracked.txt"));
}

TEST_F(Merge, ABranchCheckedOutTwiceLosesOnlyTheWorktree) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  fs::path twin = at("twin");
  git({"worktree", "add", "-q", "--force", twin.string(), "feature"}, repo);
  auto r = sb.qv({"merge"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(removed_eventually(wt));
  EXPECT_TRUE(branch_exists("feature"));
  EXPECT_TRUE(fs::exists(twin));
}

class MergeUpstream : public Merge {
 protected:
  // origin's main is `ahead` commits past the local main; feature starts from origin/main.
  void lag_behind(int ahead) {
    fs::path origin = at("origin.git");
    sb.git({"init", "-q", "--bare", origin.string()}, sb.root());
    git({"remote", "add", "origin", origin.string()}, repo);
    git({"push", "-q", "-u", "origin", "main"}, repo);
    for (int i = 0; i < ahead; ++i) sb.commit_file(wt, "up" + std::to_string(i), "up\n", "upstream " + std::to_string(i));
    git({"push", "-q", "origin", "feature:main"}, wt);
    git({"fetch", "-q", "origin"}, repo);
  }
};

TEST_F(MergeUpstream, ALaggingTargetMergesThroughItsUpstream) {
  for (int ahead : {3, 1}) {
    SCOPED_TRACE(ahead);
    MergeUpstream::TearDown();
    qvtest::Sandbox fresh;
    (void)fresh;
  }
  lag_behind(3);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = sb.qv({"merge", "--no-remove"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Local main is 3 commits behind origin/main; the merge fast-forwards through them\n"))
      << r.err;
  EXPECT_EQ(rev("main", repo), rev("HEAD", wt));
  EXPECT_EQ(count("origin/main..main", repo), 1);
}

TEST_F(MergeUpstream, OneCommitBehindUsesTheSingular) {
  lag_behind(1);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = sb.qv({"merge", "--no-remove"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Local main is 1 commit behind origin/main; the merge fast-forwards through it\n"))
      << r.err;
}

TEST_F(MergeUpstream, ADivergedTargetStopsBeforeAnything) {
  lag_behind(2);
  sb.commit_file(repo, "local.txt", "local\n", "local only");
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string main_before = rev("main", repo);
  auto r = sb.qv({"merge", "--format=json"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "✗ Local main has diverged from origin/main")) << r.err;
  EXPECT_EQ(rev("main", repo), main_before);
  EXPECT_TRUE(fs::exists(wt));
}

}  // namespace
