// `qv step push` on real repositories: the moves of the target branch and its worktree, and
// every refusal before a ref moves, as a table of cases; the merge commit of --no-ff with
// and without commit signing (a fake signing program).

#include <gtest/gtest.h>

#include <functional>

#include "e2e/step_fixture.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

// Advances a local branch to the commits of the linked worktree `wt`, as a fast-forward or with a
// merge commit; no remote takes part. The tests compare commits, reflog messages and the state of
// the target's worktree before and after, so they tell a ref that was not touched from one that
// moved and was rolled back. Tests of single behaviours share a fixture with `repo` on main and
// `wt` on feature. The table of refusals builds a new `World` for each case instead, since its
// setups leave histories and merges that are awkward to undo.
class StepPush : public qvtest::FeatureFixture {};

TEST_F(StepPush, FastForwardMovesTheTargetAndItsWorktree) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  // A local change the push does not touch is carried along, staged as it was.
  qvtest::write_file(repo / "README.md", "local\n");
  // Staging the edit makes the check below stricter: "M " in the status means changed in the
  // index, while " M" would mean that the push kept the text but lost the staging.
  git({"add", "README.md"}, repo);
  qvtest::write_file(repo / "scratch.txt", "mine\n");
  auto r = sb.qv({"step", "push", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), Json({{"target", "main"}, {"commits", 1}, {"outcome", "fast_forwarded"}}));
  // A fast-forward makes no commit of its own, so main ends at the very commit that the feature
  // worktree has.
  EXPECT_EQ(rev("main", repo), rev("HEAD", wt));
  EXPECT_EQ(qvtest::read_file(repo / "f.txt"), "f\n");
  EXPECT_EQ(status(repo), "M  README.md\n?? scratch.txt\n");
  EXPECT_EQ(last_reflog("refs/heads/main", repo), "qv step push: fast-forward");
  std::string sha = short_rev("HEAD", wt);
  // Finding the text at position 0 means that stderr starts with it, so nothing is printed ahead
  // of the announcement and the list of commits.
  EXPECT_EQ(r.err.find("◎ Pushing 1 commit to main @ " + sha + "\n  * " + sha + " feature work\n"), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "f.txt | 1 +")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n✓ Pushed to main (1 commit, 1 file, +1)\n")) << r.err;
}

TEST_F(StepPush, UpToDateTouchesNoRef) {
  // With no commits to bring over, `--no-ff` must not make an empty merge commit either, so both
  // flags give the same answer.
  for (std::string flag : {"--ff", "--no-ff"}) {
    SCOPED_TRACE(flag);
    // The whole reflog is compared, which would also show an entry written for an update that left
    // main at the same commit.
    std::string before = reflog("refs/heads/main", repo);
    auto r = sb.qv({"step", "push", flag, "--format=json"}, wt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "○ Already up to date with main\n");
    EXPECT_EQ(json(r), Json({{"target", "main"}, {"commits", 0}, {"outcome", "up_to_date"}}));
    EXPECT_EQ(reflog("refs/heads/main", repo), before);
  }
}

// The refusals, each in a repository of its own: nothing moves, the target's worktree is as
// it was.
struct World {
  // The paths below lie inside this sandbox, so they are good for as long as the World that holds
  // it.
  qvtest::Sandbox sb;
  fs::path repo, wt;
  World() {
    sb.set_env("NO_COLOR", "1");
    repo = sb.make_repo();
    wt = sb.root() / "repo.feature";
    sb.git({"worktree", "add", "-q", "-b", "feature", wt.string()}, repo);
    // Feature is one commit ahead of main, so a push from here would succeed. Each refusal in the
    // table is therefore due to what its setup adds.
    sb.commit_file(wt, "f.txt", "f\n", "feature work");
  }
  std::string head(const std::string& ref) { return sb.git({"rev-parse", ref}, repo); }
};

TEST(StepPushRefusal, NothingMovesBeforeEveryCheckPassed) {
  struct Case {
    std::string name;
    std::function<void(World&)> setup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"target has newer commits", [](World& w) { w.sb.commit_file(w.repo, "m.txt", "m\n", "main only"); },
       "✗ Can't push to local main branch: it has newer commits"},
      {"an untracked file the push adds", [](World& w) { qvtest::write_file(w.repo / "f.txt", "mine\n"); },
       "✗ Can't push to local main branch: conflicting uncommitted changes"},
      {"a modified file the push changes",
       [](World& w) {
         w.sb.commit_file(w.repo, "g.txt", "g\n", "g");
         // The commit on main has just made it newer than feature. Without this rebase the push
         // would be refused for newer commits, before the local edit could matter.
         w.sb.git({"rebase", "-q", "main"}, w.wt);
         w.sb.commit_file(w.wt, "g.txt", "g2\n", "edit g");
         qvtest::write_file(w.repo / "g.txt", "local\n");
       },
       "✗ Can't push to local main branch: conflicting uncommitted changes"},
      {"a staged file the push changes",
       [](World& w) {
         w.sb.commit_file(w.repo, "g.txt", "g\n", "g");
         w.sb.git({"rebase", "-q", "main"}, w.wt);
         w.sb.commit_file(w.wt, "g.txt", "g2\n", "edit g");
         qvtest::write_file(w.repo / "g.txt", "local\n");
         // This is the case above with the edit staged: a change held in the index has to stop the
         // push just as one in the file does.
         w.sb.git({"add", "g.txt"}, w.repo);
       },
       "✗ Can't push to local main branch: conflicting uncommitted changes"},
      {"a merge open in the target's worktree",
       [](World& w) {
         w.sb.git({"switch", "-q", "-c", "side"}, w.repo);
         w.sb.commit_file(w.repo, "README.md", "side\n", "side");
         w.sb.git({"switch", "-q", "main"}, w.repo);
         w.sb.commit_file(w.repo, "README.md", "main\n", "main edit");
         w.sb.git({"rebase", "-q", "main"}, w.wt);
         // Both branches changed README.md from the same base, so the merge stops on a conflict
         // and exits with an error. It goes through `run`, whose exit code is left unread here,
         // and the open merge is the state wanted.
         w.sb.run({"git", "merge", "side"}, w.repo);
       },
       "✗ Cannot push: a git operation is already in progress in the main worktree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.setup(w);
    // The state is recorded after the setup, so the comparison covers what the push did and not
    // what the case arranged.
    std::string main_before = w.head("refs/heads/main"), status_before = w.sb.git({"status", "--porcelain"}, w.repo);
    auto r = w.sb.qv({"step", "push"}, w.wt);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_EQ(w.head("refs/heads/main"), main_before);
    EXPECT_EQ(w.sb.git({"status", "--porcelain"}, w.repo), status_before);
  }
}

TEST_F(StepPush, ConflictingFilesAreNamedIncludingARenamesFormerPath) {
  sb.commit_file(repo, "old.txt", "old\n", "old");
  git({"rebase", "-q", "main"}, wt);
  sb.commit_file(wt, "old.txt", "changed\n", "change old");
  // The staged rename leaves two paths in the target's worktree, old.txt and moved.txt. The push
  // changes just old.txt, so a check that looked at the new name alone would miss the conflict.
  git({"mv", "old.txt", "moved.txt"}, repo);
  auto r = sb.qv({"step", "push"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "conflicting uncommitted changes\n  old.txt\n")) << r.err;
}

TEST_F(StepPush, NewerCommitsHintDependsOnTheCaller) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  sb.commit_file(repo, "m.txt", "m\n", "main only");
  auto r = sb.qv({"step", "push"}, wt);
  EXPECT_TRUE(contains(r.err, "main only")) << r.err;
  EXPECT_TRUE(contains(r.err, "To rebase onto main, run qv step rebase main")) << r.err;
  // The branches have diverged in the same way for both commands. `--no-rebase` keeps merge from
  // rebasing by itself, so it meets the same obstacle and words its advice for its own caller.
  auto m = sb.qv({"merge", "--no-rebase", "--no-commit"}, wt);
  EXPECT_TRUE(contains(m.err, "Branch not rebased onto main")) << m.err;
}

TEST_F(StepPush, AFailedWorktreeSyncRollsTheRefBack) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string before = rev("refs/heads/main", repo);
  // The lock stops git from writing the main worktree's index, but refs have locks of their own.
  // The branch can therefore move before the sync of the worktree fails.
  qvtest::write_file(repo / ".git" / "index.lock", "");
  auto r = sb.qv({"step", "push", "--format=json"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");  // the branch did not stay moved: no result
  EXPECT_TRUE(contains(r.err, "✗ Syncing the main worktree failed; the ref change was rolled back")) << r.err;
  EXPECT_EQ(rev("refs/heads/main", repo), before);
  // The entry proves that main did move and was moved back. Comparing commits alone could not tell
  // this from a refusal in advance.
  EXPECT_EQ(last_reflog("refs/heads/main", repo), "qv: rollback (worktree sync failed)");
}

TEST_F(StepPush, ATargetWithoutAWorktreeOnlyMovesTheRef) {
  git({"branch", "release", "main"}, repo);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = sb.qv({"step", "push", "release", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(rev("release", repo), rev("HEAD", wt));
  // Main stays at the commit that feature started from, and its worktree gets no f.txt, although
  // release has moved.
  EXPECT_EQ(rev("main", repo), rev("HEAD~", wt));
  EXPECT_FALSE(fs::exists(repo / "f.txt"));
}

TEST_F(StepPush, MergeCommitWithAndWithoutSigning) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  sb.commit_file(wt, "g.txt", "g\n", "more work");
  fs::path gpg = sb.root() / "fake-gpg";
  qvtest::write_file(gpg,
                     "#!/bin/sh\necho \"$@\" >> \"" + (sb.root() / "gpg-args").string() +
                         "\"\ncat > /dev/null\nprintf '\\n[GNUPG:] SIG_CREATED D 1 8 00 1 X\\n' >&2\n"
                         "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nfake\\n-----END PGP SIGNATURE-----\\n'\n");
  fs::permissions(gpg, fs::perms::owner_all);
  git({"config", "gpg.program", gpg.string()}, repo);

  // A signing program is configured by now but signing is not turned on, so this merge commit must
  // come out without a signature and the program must not have run.
  git({"branch", "unsigned", "main"}, repo);
  auto plain = sb.qv({"step", "push", "unsigned", "--no-ff", "--format=json"}, wt);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  std::string merge = rev("unsigned", repo);
  EXPECT_EQ(json(plain), Json({{"target", "unsigned"}, {"commits", 2}, {"outcome", "merge_commit"}, {"merge_sha", merge}}));
  EXPECT_EQ(subject(repo, merge), "Merge branch 'feature' into unsigned");
  // The first parent is the target's old tip, which is still main's commit, and the second is the
  // feature tip. Swapped parents would make the target's first-parent history follow the feature
  // branch.
  EXPECT_EQ(rev(merge + "^1", repo), rev("main", repo));
  EXPECT_EQ(rev(merge + "^2", repo), rev("HEAD", wt));
  EXPECT_FALSE(contains(git({"cat-file", "commit", merge}, repo), "gpgsig"));
  EXPECT_FALSE(fs::exists(sb.root() / "gpg-args"));
  EXPECT_TRUE(contains(plain.err, "◎ Merging 2 commits to unsigned @ " + short_rev("HEAD", wt) + " (--no-ff)\n"))
      << plain.err;
  EXPECT_TRUE(contains(plain.err, "✓ Merged to unsigned @ " + short_rev(merge, repo) + " (2 commits, 2 files, +2, --no-ff)\n"))
      << plain.err;
  EXPECT_EQ(last_reflog("refs/heads/unsigned", repo), "qv step push: no-ff");

  git({"config", "commit.gpgSign", "true"}, repo);
  git({"branch", "signed", "main"}, repo);
  auto signed_push = sb.qv({"step", "push", "signed", "--no-ff"}, wt);
  ASSERT_EQ(signed_push.exit_code, 0) << signed_push.err;
  EXPECT_TRUE(contains(git({"cat-file", "commit", rev("signed", repo)}, repo), "gpgsig -----BEGIN PGP SIGNATURE-----"));
  // The file was absent after the unsigned push, so its presence now means that this push ran the
  // program.
  EXPECT_TRUE(fs::exists(sb.root() / "gpg-args"));
}

TEST_F(StepPush, NoFfOnADetachedHeadFailsBeforeAnything) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  // A detached HEAD has no branch name, which the merge commit's subject needs, as in "Merge
  // branch 'feature' into unsigned". The refusal has to leave main at the commit before the
  // feature work.
  git({"switch", "-q", "--detach"}, wt);
  auto r = sb.qv({"step", "push", "--no-ff"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "step push --no-ff")) << r.err;
  EXPECT_EQ(rev("main", repo), rev("HEAD~", wt));
}

}  // namespace
