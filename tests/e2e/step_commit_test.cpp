// `qv step commit` on real repositories: the stage modes and their progress lines, the
// pre-commit hooks (their rewrites are committed), --no-hooks, a declined approval at a
// terminal, the JSON document, the failures, and a fake agent's message.

#include <gtest/gtest.h>

#include "e2e/step_fixture.hpp"
#include "support/fake_agent.hpp"
#include "support/pty_run.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;

// Each test prepares files and configuration in the sandbox repository, runs the built program,
// and then compares its exit code and output with what git itself reports afterwards. The
// repository starts with a single commit, so a commit count of 1 later means that nothing was
// committed. Hooks and the agent are set up by writing configuration before the run, and their
// effects are read back from marker files, the commit or the status. The agent tests at the end
// use a second fixture that adds a scripted message generator.
class StepCommit : public qvtest::StepFixture {};

TEST_F(StepCommit, StageModesAndTheirProgressLines) {
  struct Case {
    std::string mode;
    std::string progress;
    std::string committed;  // the files of the new commit
    std::string left;       // `git status --porcelain` afterwards
  };
  // The worktree holds an edited README.md, an untracked new.txt and a staged staged.txt, one line
  // each. Mode "all" takes all three, so +3 with the old README line as -1; "tracked" leaves out
  // new.txt, giving +2, -1; "none" takes only the staged file, giving +1.
  const std::vector<Case> cases = {
      {"all", "◎ Committing changes with default message... (3 files, +3, -1)", "README.md\nnew.txt\nstaged.txt\n", ""},
      {"tracked", "◎ Committing tracked changes with default message... (2 files, +2, -1)",
       "README.md\nstaged.txt\n", "?? new.txt\n"},
      {"none", "◎ Committing changes with default message... (1 file, +1)", "staged.txt\n", " M README.md\n?? new.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each mode gets its own branch and worktree from main, so the commit of one case can't change
    // the counts of the next.
    fs::path wt = add_worktree("stage-" + c.mode);
    qvtest::write_file(wt / "README.md", "changed\n");
    qvtest::write_file(wt / "new.txt", "new\n");
    qvtest::write_file(wt / "staged.txt", "staged\n");
    git({"add", "staged.txt"}, wt);
    auto r = sb.qv({"step", "commit", "--stage", c.mode}, wt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Only "all" picks up the untracked file, so only that case announces it before the progress
    // line.
    std::string expected = c.mode == "all" ? "▲ Auto-staging 1 untracked path:\n  new.txt\n" : "";
    std::string files = git({"show", "--format=", "--name-only", "HEAD"}, wt);
    EXPECT_EQ(files, c.committed);
    expected += c.progress + "\n↳ Using fallback commit message. For LLM setup guide, run qv config --help\n";
    // The subject and the short hash are read back from git after the run, which ties the printed
    // lines to the commit that was really made.
    expected += "  " + subject(wt) + "\n✓ Committed changes @ " + short_rev("HEAD", wt) + "\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(status(wt), c.left);
  }
}

TEST_F(StepCommit, NothingToCommitFailsWithoutJson) {
  auto r = sb.qv({"step", "commit", "--format=json"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✗ Nothing to commit\n");
  qvtest::write_file(repo / "README.md", "changed\n");
  // An unstaged edit doesn't count when staging is off, so the same error comes from a dirty
  // worktree.
  auto none = sb.qv({"step", "commit", "--stage=none"}, repo);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "✗ Nothing to commit\n");
  EXPECT_EQ(count("HEAD", repo), 1);
}

TEST_F(StepCommit, PreCommitHookRewriteIsCommittedUnlessStagingIsOff) {
  // The backslashes pass three readers: C++ leaves two before the n, the TOML string leaves one,
  // and the shell's printf turns that into a line feed.
  user_config("pre-commit = \"printf 'formatted\\\\n' > README.md\"\n");
  qvtest::write_file(repo / "README.md", "messy\n");
  auto r = sb.qv({"step", "commit"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Running pre-commit user hook")) << r.err;
  // The commit can hold "formatted" only if the file was staged after the hook had rewritten it;
  // the empty status shows that no older version was left behind.
  EXPECT_EQ(git({"show", "HEAD:README.md"}, repo), "formatted\n");
  EXPECT_EQ(status(repo), "");

  // With staging off, only what the user staged goes in; the rewrite stays in the worktree.
  sb.commit_file(repo, "README.md", "other\n", "other");
  qvtest::write_file(repo / "a.txt", "a\n");
  git({"add", "a.txt"}, repo);
  qvtest::write_file(repo / "README.md", "messy again\n");
  auto none = sb.qv({"step", "commit", "--stage=none"}, repo);
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(git({"show", "--format=", "--name-only", "HEAD"}, repo), "a.txt\n");
  // HEAD has "other" in README.md, so the hook's "formatted" still shows as an unstaged change.
  // Without the commit of "other", the rewrite would equal HEAD and the status would be empty.
  EXPECT_EQ(status(repo), " M README.md\n");
}

TEST_F(StepCommit, FailingPreCommitHookCommitsNothing) {
  user_config("pre-commit = \"exit 4\"\n");
  qvtest::write_file(repo / "README.md", "changed\n");
  auto r = sb.qv({"step", "commit"}, repo);
  // The hook's own exit code becomes the program's, here 4 and not a general 1.
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_TRUE(contains(r.err, "--no-hooks")) << r.err;
  EXPECT_EQ(count("HEAD", repo), 1);
  EXPECT_EQ(status(repo), "M  README.md\n");  // staged stays staged
}

TEST_F(StepCommit, NoHooksNotesASkippedHookOnceOrNotAtAll) {
  qvtest::write_file(repo / "README.md", "one\n");
  // No hook is configured yet, so there is nothing to skip and no note is printed.
  auto quiet = sb.qv({"step", "commit", "--no-hooks"}, repo);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_FALSE(contains(quiet.err, "Skipping")) << quiet.err;

  project_config("pre-commit = \"touch ran\"\npost-commit = \"touch post-ran\"\n", repo);
  // The configuration is committed first, so that the next run has only README.md to commit.
  git({"add", ".config"}, repo);
  git({"commit", "-q", "-m", "config"}, repo);
  qvtest::write_file(repo / "README.md", "two\n");
  auto noted = sb.qv({"step", "commit", "--no-verify"}, repo);
  ASSERT_EQ(noted.exit_code, 0) << noted.err;
  // Position 0 means that these two lines open stderr, in this order: the deprecation warning,
  // then the note.
  EXPECT_EQ(noted.err.find("▲ --no-verify is deprecated; use --no-hooks instead\n○ Skipping pre-commit hooks (--no-hooks)\n"),
            0u)
      << noted.err;
  size_t first = noted.err.find("Skipping pre-commit hooks");
  // Searching from one past the first match finds any second note. Both a pre-commit and a
  // post-commit hook are configured, yet the pre-commit note must appear once.
  EXPECT_EQ(noted.err.find("Skipping pre-commit hooks", first + 1), std::string::npos);
  EXPECT_FALSE(fs::exists(repo / "ran"));
  EXPECT_FALSE(fs::exists(repo / "post-ran"));
}

TEST_F(StepCommit, DeclinedApprovalCommitsWithoutHooks) {
  project_config("pre-commit = \"touch ran\"\n", repo);
  git({"add", ".config"}, repo);
  git({"commit", "-q", "-m", "config"}, repo);
  qvtest::write_file(repo / "README.md", "changed\n");
  // The hook comes from the project's configuration and has no approval yet, so the program asks,
  // and "n" is typed as the answer. The hooks from the user configuration in the other tests run
  // without one.
  auto r = qvtest::run_on_terminal(sb, {QV_BINARY_PATH, "step", "commit"}, repo, "n\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "touch ran")) << r.err;  // the command shown for approval
  EXPECT_TRUE(contains(r.err, "○ Commands declined, committing without hooks\n")) << r.err;
  EXPECT_FALSE(fs::exists(repo / "ran"));
  // The three commits are the initial one, "config" and the one made after the refusal: declining
  // drops the hooks, not the commit.
  EXPECT_EQ(count("HEAD", repo), 3);
  EXPECT_EQ(status(repo), "");
}

TEST_F(StepCommit, JsonDocumentAndBranchOption) {
  fs::path wt = add_worktree("feature");
  qvtest::write_file(wt / "f.txt", "f\n");
  auto r = sb.qv({"step", "commit", "--branch", "feature", "--format=json", "--stage=all"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = json(r);
  // The program runs in the main worktree but commits in the one of "feature", so the expected
  // hash and message are read there. The message is trimmed because the document carries it
  // without the final line feed.
  EXPECT_EQ(doc, nlohmann::ordered_json({{"commit", rev("HEAD", wt)},
                                         {"message", trimmed(message(wt))},
                                         {"stage_mode", "all"}}));
  // The ordered type keeps the keys as parsed, so this pins the two-space indent and the single
  // line feed at the end.
  EXPECT_EQ(r.out, doc.dump(2) + "\n");
  EXPECT_EQ(status(repo), "");  // the current worktree is untouched
}

TEST_F(StepCommit, PostCommitHooksStartAfterTheCommit) {
  // The marker is written one level above the worktree, where it can't show up as an untracked
  // file. Its content is the subject of HEAD at the time the hook runs, which must already be the
  // new commit.
  user_config("post-commit = \"git log -1 --format=%s > ../post-commit.txt\"\n");
  qvtest::write_file(repo / "README.md", "changed\n");
  auto r = sb.qv({"step", "commit"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Running post-commit: user")) << r.err;
  fs::path marker = sb.root() / "post-commit.txt";
  // The hook may still be running when the command returns, so the file is polled; a missing file
  // reads as empty and is tried again.
  EXPECT_TRUE(qvtest::eventually([&] { return qvtest::read_file(marker).value_or("") == subject(repo) + "\n"; }));
}

TEST_F(StepCommit, CommitMadeBeforeAFailedHookPlanStillPrintsItsJson) {
  // The unclosed expression can't be expanded, so the failure comes while the post-commit hook is
  // prepared, when the commit already exists.
  user_config("post-commit = \"echo {{ unclosed\"\n");
  qvtest::write_file(repo / "README.md", "changed\n");
  auto r = sb.qv({"step", "commit", "--format=json"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  // Stopping here on empty output keeps the parse below from throwing. The caller gets the hash in
  // spite of exit code 1.
  ASSERT_FALSE(r.out.empty()) << r.err;
  EXPECT_EQ(json(r)["commit"], rev("HEAD", repo));
  EXPECT_EQ(count("HEAD", repo), 2);
  EXPECT_TRUE(contains(r.err, "✗ ")) << r.err;
}

TEST_F(StepCommit, GitsOwnHookRejectionKeepsTheStagedChanges) {
  // This is a hook that git runs itself during the commit, not one from the program's
  // configuration, so --no-hooks plays no part and the failure is reported as a failed commit.
  git_hook("pre-commit", "#!/bin/sh\necho no >&2\nexit 1\n");
  qvtest::write_file(repo / "README.md", "changed\n");
  auto r = sb.qv({"step", "commit"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "✗ Failed to commit")) << r.err;
  EXPECT_EQ(status(repo), "M  README.md\n");
}

// Adds a shell script as the configured message command, so the tests control its reply and its
// exit code through the environment.
class StepCommitAgent : public qvtest::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    // The script saves its input, logs one line per run and prints its reply. The defaults apply
    // only while AGENT_REPLY and AGENT_EXIT are unset, and printf takes the reply as its format,
    // so escapes such as \n in it become real characters.
    agent.emplace(sb, "fake-agent",
                  "cat > \"$AGENT_LOG/stdin\"\necho run >> \"$AGENT_LOG/runs\"\n"
                  "printf \"${AGENT_REPLY-Add greeting\\n\\nExplain it.}\"\nexit \"${AGENT_EXIT-0}\"\n");
    user_config("[commit.generation]\ncommand = \"fake-agent\"\n");
  }
  std::optional<qvtest::FakeAgent> agent;
};

TEST_F(StepCommitAgent, TheAgentsMessageIsCommittedAndShownEscaped) {
  qvtest::write_file(repo / "greet.txt", "hello\n");
  auto r = sb.qv({"step", "commit"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(message(repo), "Add greeting\n\nExplain it.\n");
  EXPECT_TRUE(contains(r.err, "◎ Generating commit message and committing changes... (1 file, +1)\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "fallback")) << r.err;
  EXPECT_TRUE(contains(r.err, "  Add greeting\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "  Explain it.\n✓ Committed changes @ ")) << r.err;
  // One commit asks the agent once.
  EXPECT_EQ(agent->runs(), 1u);

  // What the agent says reaches the terminal escaped; the commit keeps it as it was.
  sb.set_env("AGENT_REPLY", "Fix \\033]0;title\\007 it");
  qvtest::write_file(repo / "greet.txt", "hi\n");
  auto hostile = sb.qv({"step", "commit"}, repo);
  ASSERT_EQ(hostile.exit_code, 0) << hostile.err;
  EXPECT_FALSE(contains(hostile.err, "\x1b]0;")) << hostile.err;
  EXPECT_TRUE(contains(hostile.err, "\\u{1b}]0;title\\u{7} it")) << hostile.err;
  EXPECT_EQ(message(repo), "Fix \x1b]0;title\x07 it\n");
}

TEST_F(StepCommitAgent, AFailingAgentCommitsNothing) {
  // The script still prints a usable message before it exits with 3; the exit code alone must stop
  // the commit, with no fallback message.
  sb.set_env("AGENT_EXIT", "3");
  qvtest::write_file(repo / "greet.txt", "hello\n");
  auto r = sb.qv({"step", "commit", "--format=json"}, repo);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(count("HEAD", repo), 1);
  // The new file was staged before the agent ran and stays staged.
  EXPECT_EQ(status(repo), "A  greet.txt\n");
}

}  // namespace
