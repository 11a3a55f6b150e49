// `qv step squash` on real repositories: every outcome in text and JSON, the backup of the
// staged content, the ref moves and their reflog messages, commits that cancel out, git's
// own pre-commit hook rejecting the squash commit, and a target behind its upstream.

#include <gtest/gtest.h>

#include "e2e/step_fixture.hpp"
#include "support/fake_agent.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

// Runs `qv step squash` in the feature worktree and compares what it reports with what git then
// holds: the commit, its parent, the branch, ORIG_HEAD, the reflogs and the backup ref. Hashes are
// noted before a run, because afterwards the branch no longer leads to the old commits. The plain
// fixture gets qv's fallback message, while the derived one puts a fake agent in the configuration
// so that the message is known.
class StepSquash : public qvtest::FeatureFixture {};

TEST_F(StepSquash, NothingToSquashOutcomes) {
  auto none = sb.qv({"step", "squash"}, wt);
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.err, "○ Nothing to squash; no commits ahead of main\n");
  auto none_json = sb.qv({"step", "squash", "--format=json"}, wt);
  EXPECT_EQ(json(none_json), Json({{"outcome", "no_commits_ahead"}, {"target", "main"}}));

  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  std::string tip = rev("HEAD", wt);
  auto single = sb.qv({"step", "squash"}, wt);
  ASSERT_EQ(single.exit_code, 0) << single.err;
  EXPECT_EQ(single.err, "○ Nothing to squash; already a single commit\n");
  auto single_json = sb.qv({"step", "squash", "--format=json"}, wt);
  EXPECT_EQ(single_json.out, "{\n  \"outcome\": \"already_single_commit\"\n}\n");
  // A lone commit is left as it is, not recreated with the same content, so its hash survives both
  // runs.
  EXPECT_EQ(rev("HEAD", wt), tip);
}

TEST_F(StepSquash, TwoCommitsBecomeOneBuiltOnTheMergeBase) {
  commit_a_and_b();
  std::string old_tip = rev("HEAD", wt);
  auto r = sb.qv({"step", "squash", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string tip = rev("HEAD", wt);
  // The expected hash and message are read back from the repository, so the JSON has to describe
  // the commit that really exists. An ordered_json keeps its keys in sequence, and the comparison
  // covers that order too.
  EXPECT_EQ(json(r), Json({{"outcome", "squashed"},
                           {"commit", tip},
                           {"message", message(wt)},
                           {"stage_mode", "all"}}));
  EXPECT_EQ(count("main..feature", wt), 1);
  EXPECT_EQ(rev("HEAD^", wt), rev("main", wt));
  // The squash commit is built on a detached HEAD, as the reflog check below shows, so this proves
  // that HEAD was attached to the branch again.
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, wt)), "refs/heads/feature");
  EXPECT_EQ(rev("ORIG_HEAD", wt), old_tip);
  EXPECT_EQ(git({"show", "--format=", "--name-only", "HEAD"}, wt), "a.txt\nb.txt\n");
  EXPECT_EQ(message(wt), "Squash commits from feature\n\nCombined commits:\n- Add a\n- Add b\n");
  EXPECT_EQ(last_reflog("refs/heads/feature", wt), "qv squash: Squash commits from feature");
  EXPECT_TRUE(contains(reflog("HEAD", wt), "qv squash: detach to build the squash commit\n"));
  // The whole of stderr is compared, so an extra or reordered line fails too. The figures come
  // from a.txt and b.txt with one added line each, and the message preview indents even its blank
  // line by two spaces.
  EXPECT_EQ(r.err,
            "◎ Squashing 2 commits into a single commit (2 files, +2)...\n"
            "◎ Generating squash commit message...\n"
            "↳ Using fallback commit message. For LLM setup guide, run qv config --help\n"
            "  Squash commits from feature\n  \n  Combined commits:\n  - Add a\n  - Add b\n"
            "✓ Squashed @ " + short_rev("HEAD", wt) + "\n");
}

TEST_F(StepSquash, StagedChangesAreBackedUpBeforeAnythingMoves) {
  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  std::string old_tip = rev("HEAD", wt);
  // The file is new but already in the index, so `--stage=tracked` still takes it along: a.txt
  // from the commit and c.txt from the index make the 2 files and +2 expected below.
  qvtest::write_file(wt / "c.txt", "c\n");
  git({"add", "c.txt"}, wt);
  auto r = sb.qv({"step", "squash", "--stage=tracked"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Squashing 1 commit & tracked changes into a single commit (2 files, +2)...\n"))
      << r.err;
  std::string backup = rev("refs/qv-backup/feature", wt);
  EXPECT_EQ(subject(wt, backup), "feature → main (squash)");
  // With the old tip as its parent, the backup keeps both the earlier commit and the staged
  // content reachable after the branch has moved.
  EXPECT_EQ(rev(backup + "^", wt), old_tip);
  EXPECT_EQ(git({"show", backup + ":c.txt"}, wt), "c\n");
  EXPECT_TRUE(contains(r.err, "↳ To recover in a new worktree, run qv switch --create --base " + backup)) << r.err;
  EXPECT_EQ(count("main..feature", wt), 1);
  EXPECT_EQ(git({"show", "--format=", "--name-only", "HEAD"}, wt), "a.txt\nc.txt\n");
  EXPECT_EQ(status(wt), "");
}

TEST_F(StepSquash, StagedChangesWithoutCommitsAheadAreAnOrdinaryCommitWithItsHooks) {
  // The relative path relies on the hook running in the worktree, whose parent is the sandbox root
  // where the marker is looked for.
  user_config("post-commit = \"touch ../post-commit-ran\"\n");
  qvtest::write_file(wt / "c.txt", "c\n");
  auto r = sb.qv({"step", "squash", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Committing changes with default message... (1 file, +1, no squashing needed)\n"))
      << r.err;
  EXPECT_EQ(json(r)["outcome"], "squashed");
  EXPECT_EQ(json(r)["commit"], rev("HEAD", wt));
  EXPECT_EQ(count("main..feature", wt), 1);
  // The marker is polled for because the hook may still be running when qv returns.
  EXPECT_TRUE(qvtest::eventually([&] { return fs::exists(sb.root() / "post-commit-ran"); }));
}

TEST_F(StepSquash, GitsOwnPreCommitHookRejectingTheSquashLeavesTheBranchAttached) {
  commit_a_and_b();
  std::string tip = rev("HEAD", wt);
  git_hook("pre-commit", "#!/bin/sh\necho rejected >&2\nexit 1\n");
  auto r = sb.qv({"step", "squash", "--format=json"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  // Even with `--format=json` a failed squash prints nothing on stdout; the error goes to stderr
  // alone.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "✗ Failed to create squash commit")) << r.err;
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, wt)), "refs/heads/feature");
  EXPECT_EQ(rev("refs/heads/feature", wt), tip);
  // An empty status shows that the index and files match the old tip again, not just that the ref
  // was kept.
  EXPECT_EQ(status(wt), "");
}

// The branch moves only while it still points at the tip the squash started from: git's own
// commit-msg hook moving it meanwhile fails the squash and leaves the hook's tip in place.
TEST_F(StepSquash, ABranchMovedWhileTheSquashCommitIsMadeIsNotOverwritten) {
  commit_a_and_b();
  // The first of the two commits differs from both the starting tip and the new squash commit, so
  // the final check can tell whose value the branch holds.
  std::string moved = rev("HEAD^", wt);
  git_hook("commit-msg", "#!/bin/sh\ngit update-ref refs/heads/feature " + moved + "\n");
  auto r = sb.qv({"step", "squash"}, wt);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "✗ Failed to update feature")) << r.err;
  EXPECT_EQ(rev("refs/heads/feature", wt), moved);
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, wt)), "refs/heads/feature");
}

TEST_F(StepSquash, NoHooksNoteAndARefusedSquashWhileARebaseIsOpen) {
  user_config("pre-commit = \"touch ../pre-ran\"\n");
  commit_a_and_b();
  auto r = sb.qv({"step", "squash", "--no-hooks"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Position 0 means the note is the very first output, ahead of any squash progress.
  EXPECT_EQ(r.err.find("○ Skipping pre-commit hooks (--no-hooks)\n"), 0u) << r.err;
  EXPECT_FALSE(fs::exists(sb.root() / "pre-ran"));

  // Both sides now add a.txt with different content, so the rebase below must stop on a conflict
  // and stay open; had it finished, there would be nothing for qv to refuse.
  sb.commit_file(repo, "a.txt", "main side\n", "main a");
  EXPECT_NE(sb.run({"git", "rebase", "main"}, wt).exit_code, 0);
  auto refused = sb.qv({"step", "squash"}, wt);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(contains(refused.err, "Cannot squash: a git operation is already in progress")) << refused.err;
}

// Adds a configured message generator to the squash fixture. The script drains its input, appends
// one line per run to a log and prints a fixed message without a trailing newline. The base SetUp
// runs first, and the optional lets the agent be built after it instead of together with the
// fixture.
class StepSquashAgent : public StepSquash {
 protected:
  void SetUp() override {
    StepSquash::SetUp();
    agent.emplace(sb, "fake-agent", "cat > /dev/null\necho run >> \"$AGENT_LOG/runs\"\nprintf 'Squashed work'\n");
    user_config("[commit.generation]\ncommand = \"fake-agent\"\n");
  }
  std::optional<qvtest::FakeAgent> agent;
};

TEST_F(StepSquashAgent, CommitsThatCancelOutResetTheBranchToTheMergeBase) {
  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  std::string tip_before = rev("HEAD", wt);
  // Adding and then removing the file leaves two commits whose final tree equals main's, so a
  // squash of them would be empty.
  git({"rm", "-q", "a.txt"}, wt);
  git({"commit", "-q", "-m", "Remove a"}, wt);
  std::string old_tip = rev("HEAD", wt);
  auto r = sb.qv({"step", "squash", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), Json({{"outcome", "no_net_changes"}}));
  EXPECT_TRUE(contains(r.err, "○ No changes after squashing 2 commits\n")) << r.err;
  EXPECT_EQ(agent->runs(), 1u);  // the message is still generated
  // Main has not moved since feature branched off, so its tip is also the merge base the branch is
  // reset to.
  EXPECT_EQ(rev("HEAD", wt), rev("main", wt));
  EXPECT_EQ(rev("ORIG_HEAD", wt), old_tip);
  EXPECT_EQ(last_reflog("refs/heads/feature", wt), "qv squash: no net changes");
  (void)tip_before;
}

TEST_F(StepSquashAgent, TheAgentsMessageIsUsed) {
  commit_a_and_b();
  auto r = sb.qv({"step", "squash"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(message(wt), "Squashed work\n");
  EXPECT_FALSE(contains(r.err, "fallback")) << r.err;
  EXPECT_EQ(last_reflog("refs/heads/feature", wt), "qv squash: Squashed work");
}

TEST_F(StepSquash, ATargetBehindItsUpstreamIsReplacedByTheUpstream) {
  fs::path origin = at("origin.git");
  sb.git({"init", "-q", "--bare", origin.string()}, sb.root());
  git({"remote", "add", "origin", origin.string()}, repo);
  git({"push", "-q", "-u", "origin", "main"}, repo);
  // The remote's main moves on; the local main stays behind it.
  git({"switch", "-q", "-c", "ahead"}, wt);
  sb.commit_file(wt, "up.txt", "up\n", "Upstream work");
  git({"push", "-q", "origin", "ahead:main"}, wt);
  git({"fetch", "-q", "origin"}, repo);
  git({"switch", "-q", "feature"}, wt);
  // Feature now equals origin/main but is one commit ahead of the local main. Measured against
  // main the result would be a single commit, so `no_commits_ahead` shows that the upstream was
  // used.
  git({"reset", "-q", "--hard", "origin/main"}, wt);
  auto behind = sb.qv({"step", "squash", "--format=json"}, wt);
  ASSERT_EQ(behind.exit_code, 0) << behind.err;
  EXPECT_EQ(json(behind), Json({{"outcome", "no_commits_ahead"}, {"target", "origin/main"}}));

  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  // The uncommitted file gives the squash something to fold into the single commit; without it the
  // run would stop at one commit and write no backup.
  qvtest::write_file(wt / "b.txt", "b\n");
  auto r = sb.qv({"step", "squash"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(subject(wt, "refs/qv-backup/feature"), "feature → origin/main (squash)");
  // Had the stale local main been the base, the upstream commit would have been folded into the
  // squash and the parent would be main.
  EXPECT_EQ(rev("HEAD^", wt), rev("origin/main", wt));
}

}  // namespace
