// `qv step commit` and `qv step squash` with `--show-prompt` and `--dry-run` on real
// repositories, with a fake agent on PATH that records its argv and stdin and prints a
// canned message: the whole prompts, the three preview sections, the fallbacks and the
// reports of a failing agent.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "llm/templates.hpp"
#include "support/fake_agent.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

const std::string kCommitHead(qv::llm::DEFAULT_TEMPLATE.substr(0, qv::llm::DEFAULT_TEMPLATE.find("{%")));
const std::string kSquashHead(qv::llm::DEFAULT_SQUASH_TEMPLATE.substr(0, qv::llm::DEFAULT_SQUASH_TEMPLATE.find("{%")));

class PromptPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    agent.emplace(sb, "fake-agent",
                  "printf '%s\\n' \"$@\" > \"$AGENT_LOG/argv\"\n"
                  "cat > \"$AGENT_LOG/stdin\"\n"
                  "echo run >> \"$AGENT_LOG/runs\"\n"
                  "[ -n \"$AGENT_STDERR\" ] && printf \"$AGENT_STDERR\" >&2\n"
                  "printf \"${AGENT_REPLY-Add greeting\\n\\nExplain it.}\"\n"
                  "exit \"${AGENT_EXIT-0}\"\n");
    log = agent->log();
    repo = sb.make_repo("app");
  }
  void configure(const std::string& generation) {
    qvtest::write_file(sb.user_config_path(), "[commit.generation]\n" + generation);
  }
  std::string git_out(const std::vector<std::string>& args, const fs::path& at) { return sb.git(args, at); }
  // What the prompt shows of the staged change: git's own output for the same arguments.
  std::string staged(const std::string& option, const std::string& base = "HEAD", const fs::path* at = nullptr) {
    return git_out({"--no-optional-locks", "diff-index", "--ignore-submodules=none", "--cached",
                    "--ita-invisible-in-index", "--find-renames", "--textconv", option, "--end-of-options", base, "--"},
                   at ? *at : repo);
  }
  std::string commit_prompt(const std::string& branch, const std::string& recent, const std::string& guidance = "\n",
                            const std::string& base = "HEAD") {
    std::string context = "\n<context>\nBranch: " + branch + "\n" +
                          (recent.empty() ? "" : "<recent_commits>\n" + recent + "</recent_commits>") + "\n</context>";
    return kCommitHead + guidance + "<diffstat>\n" + staged("--stat", base) + "\n</diffstat>\n\n<diff>\n" +
           staged("--patch", base) + "\n</diff>\n" + context;
  }
  size_t runs() const { return agent->runs(); }
  qvtest::Sandbox sb;
  std::optional<qvtest::FakeAgent> agent;
  fs::path repo, log;
};

TEST_F(PromptPreview, CommitPromptOfTheStagedChange) {
  configure("command = \"fake-agent --model fast\"\n");
  qvtest::write_file(repo / "greet.txt", "hello\n");
  qvtest::write_file(repo / "README.md", "unstaged\n");
  sb.git({"add", "greet.txt"}, repo);
  auto r = sb.qv({"step", "commit", "--show-prompt"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, commit_prompt("main", "- Initial commit\n") + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("unstaged"), std::string::npos);
  EXPECT_EQ(runs(), 0u);
}

TEST_F(PromptPreview, UserAndProjectGuidanceAndRecentCommits) {
  sb.commit_file(repo, "b.txt", "b\n", "feat: second");
  sb.commit_file(repo, "c.txt", "c\n", "fix: third");
  configure("command = \"fake-agent\"\ntemplate-append = \"  - Use conventional commits\\n\"\n");
  qvtest::write_file(repo / ".config" / "qv.toml", "[commit.generation]\ntemplate-append = \"Name {{ branch }}\"\n");
  qvtest::write_file(repo / "greet.txt", "hello\n");
  sb.git({"add", "greet.txt"}, repo);
  auto r = sb.qv({"step", "commit", "--show-prompt"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, commit_prompt("main", "- fix: third\n- feat: second\n- Initial commit\n",
                                 "\n<user-guidance>\n- Use conventional commits\n</user-guidance>\n\n<project-guidance>\n"
                                 "Name main\n</project-guidance>\n\n") +
                       "\n");
}

TEST_F(PromptPreview, CustomTemplateAndAnEmptyOne) {
  configure("command = \"fake-agent\"\ntemplate = \"{{ repo }} on {{ branch }}: {{ git_diff_stat }}{{ no_such_var }}\"\n");
  qvtest::write_file(repo / "greet.txt", "hello\n");
  sb.git({"add", "greet.txt"}, repo);
  auto r = sb.qv({"step", "commit", "--show-prompt"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "app on main: " + staged("--stat") + "\n");

  configure("command = \"fake-agent\"\ntemplate = \"  \\n\"\n");
  auto empty = sb.qv({"step", "commit", "--show-prompt"}, repo);
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("Template is empty"), std::string::npos) << empty.err;
}

TEST_F(PromptPreview, UnbornBranchAndDetachedHead) {
  fs::path fresh = sb.root() / "fresh";
  fs::create_directories(fresh);
  sb.git({"init", "-q"}, fresh);
  qvtest::write_file(fresh / "first.txt", "first\n");
  sb.git({"add", "first.txt"}, fresh);
  auto unborn = sb.qv({"step", "commit", "--show-prompt"}, fresh);
  ASSERT_EQ(unborn.exit_code, 0) << unborn.err;
  const std::string empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  EXPECT_NE(unborn.out.find("<diffstat>\n" + staged("--stat", empty_tree, &fresh) + "\n</diffstat>"),
            std::string::npos)
      << unborn.out;
  EXPECT_TRUE(unborn.out.ends_with("Branch: main\n\n</context>\n")) << unborn.out;

  sb.git({"checkout", "-q", "--detach"}, repo);
  qvtest::write_file(repo / "greet.txt", "hello\n");
  sb.git({"add", "greet.txt"}, repo);
  auto detached = sb.qv({"step", "commit", "--show-prompt"}, repo);
  ASSERT_EQ(detached.exit_code, 0) << detached.err;
  EXPECT_EQ(detached.out, commit_prompt("HEAD", "- Initial commit\n") + "\n");
}

TEST_F(PromptPreview, BranchOptionPreviewsAnotherWorktree) {
  configure("command = \"fake-agent\"\n");
  fs::path other = sb.root() / "app.feature";
  sb.git({"worktree", "add", "-q", "-b", "feature", other.string()}, repo);
  qvtest::write_file(other / "greet.txt", "hello\n");
  sb.git({"add", "greet.txt"}, other);
  auto r = sb.qv({"step", "commit", "--show-prompt", "--branch", "feature"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string stat = staged("--stat", "HEAD", &other);
  EXPECT_NE(r.out.find("<diffstat>\n" + stat + "\n</diffstat>"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("Branch: feature\n<recent_commits>\n- Initial commit\n</recent_commits>\n</context>\n"))
      << r.out;
  auto missing = sb.qv({"step", "commit", "--show-prompt", "--branch", "nope"}, repo);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("nope"), std::string::npos) << missing.err;
}

TEST_F(PromptPreview, DryRunStagesIntoACopyOfTheIndex) {
  configure("command = \"fake-agent --model fast\"\n");
  qvtest::write_file(repo / "README.md", "changed\n");
  qvtest::write_file(repo / "new.txt", "new\n");
  auto r = sb.qv({"step", "commit", "--dry-run"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The real index is untouched.
  EXPECT_EQ(sb.git({"diff", "--cached", "--name-only"}, repo), "");
  EXPECT_EQ(sb.git({"status", "--porcelain"}, repo), " M README.md\n?? new.txt\n");
  std::string prompt = qvtest::read_file(log / "stdin").value_or("");
  EXPECT_TRUE(prompt.starts_with(kCommitHead)) << prompt;
  EXPECT_NE(prompt.find("+++ b/new.txt\n@@ -0,0 +1 @@\n+new\n"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("+changed\n"), std::string::npos) << prompt;
  EXPECT_EQ(qvtest::read_file(log / "argv"), "--model\nfast\n");
  EXPECT_EQ(r.out, "PROMPT\n" + prompt + "\n\nCOMMAND\n  bash -c 'fake-agent --model fast'\n\nMESSAGE\n  Add greeting\n  \n"
                   "  Explain it.\n");
  // --stage none builds the prompt from what is already staged.
  auto none = sb.qv({"step", "commit", "--dry-run", "--stage", "none"}, repo);
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(qvtest::read_file(log / "stdin").value_or("").find("new.txt"), std::string::npos);
}

TEST_F(PromptPreview, DryRunWithoutACommandShowsTheFallback) {
  for (const std::string config : {"", "[commit.generation]\ncommand = \"   \"\n"}) {
    qvtest::write_file(sb.user_config_path(), config);
    qvtest::write_file(repo / "a.txt", "a\n");
    qvtest::write_file(repo / "docs" / "b.md", "b\n");
    auto r = sb.qv({"step", "commit", "--dry-run"}, repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n\nCOMMAND\n  (LLM not configured — using built-in fallback)\n\nMESSAGE\n  Changes to "
                                "a.txt & b.md\n"))
        << r.out;
    EXPECT_EQ(runs(), 0u);
  }
}

TEST_F(PromptPreview, FailingAgentsAreReported) {
  configure("command = \"fake-agent --model fast\"\n");
  qvtest::write_file(repo / "a.txt", "a\n");
  sb.set_env("AGENT_STDERR", "bad model\\r\\n\\033[31mred\\n");
  sb.set_env("AGENT_EXIT", "1");
  sb.set_env("AGENT_REPLY", "");
  auto failed = sb.qv({"step", "commit", "--dry-run"}, repo);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("✗ Commit generation command failed\n  bad model\n  \n  \\u{1b}[31mred\n"
                            "○ Ran command:\n  qv step commit --show-prompt | fake-agent --model fast"),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(failed.err.find('\x1b'), std::string::npos);

  sb.set_env("AGENT_STDERR", "");
  sb.set_env("AGENT_EXIT", "0");
  sb.set_env("AGENT_REPLY", " \\n\\n ");
  auto blank = sb.qv({"step", "commit", "--dry-run"}, repo);
  EXPECT_EQ(blank.exit_code, 1);
  EXPECT_NE(blank.err.find("✗ Commit generation command failed\n  LLM returned empty message\n"), std::string::npos)
      << blank.err;
}

TEST_F(PromptPreview, TheMessageIsShownEscaped) {
  configure("command = \"fake-agent\"\n");
  qvtest::write_file(repo / "a.txt", "a\n");
  sb.set_env("AGENT_REPLY", "Fix \\033]0;title\\007 bug");
  auto r = sb.qv({"step", "commit", "--dry-run"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("MESSAGE\n  Fix \\u{1b}]0;title\\u{7} bug\n")) << r.out;
}

TEST_F(PromptPreview, LockFilesLeaveALargeDiff) {
  std::string lock;
  for (int i = 0; i < 4000; ++i) lock += "dependency-" + std::to_string(i) + "@^1.0.0:\n  version \"1.0.0\"\n";
  qvtest::write_file(repo / "yarn.lock", lock);
  qvtest::write_file(repo / "src.txt", "code\n");
  sb.git({"add", "."}, repo);
  auto r = sb.qv({"step", "commit", "--show-prompt"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("diff --git a/yarn.lock"), std::string::npos);
  EXPECT_NE(r.out.find("diff --git a/src.txt b/src.txt"), std::string::npos);
  EXPECT_NE(r.out.find(" yarn.lock | 8000 +"), std::string::npos) << r.out.substr(0, 2000);
}

TEST_F(PromptPreview, SquashPromptOfTheBranch) {
  configure("command = \"fake-agent\"\n");
  sb.git({"checkout", "-q", "-b", "feature"}, repo);
  sb.commit_file(repo, "one.txt", "1\n", "Add one");
  sb.commit_file(repo, "two.txt", "2\n", "Add two");
  qvtest::write_file(repo / "three.txt", "3\n");
  sb.git({"add", "three.txt"}, repo);
  std::string base = git_out({"rev-parse", "main"}, repo);
  base.pop_back();
  auto r = sb.qv({"step", "squash", "--show-prompt"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kSquashHead + "\n<commits branch=\"feature\" target=\"main\">\n- Add one\n- Add two\n</commits>\n\n"
                                 "<diffstat>\n" + staged("--stat", base) + "\n</diffstat>\n\n<diff>\n" +
                       staged("--patch", base) + "\n</diff>\n");

  // The dry run shows the agent's message; without a command the fallback lists every commit.
  auto dry = sb.qv({"step", "squash", "--dry-run"}, repo);
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_TRUE(dry.out.ends_with("\n\nCOMMAND\n  bash -c fake-agent\n\nMESSAGE\n  Add greeting\n  \n  Explain it.\n"))
      << dry.out;
  EXPECT_EQ(sb.git({"rev-parse", "HEAD~2"}, repo), base + "\n");
  qvtest::write_file(sb.user_config_path(), "");
  auto fallback = sb.qv({"step", "squash", "--dry-run"}, repo);
  ASSERT_EQ(fallback.exit_code, 0) << fallback.err;
  EXPECT_TRUE(fallback.out.ends_with("MESSAGE\n  Squash commits from feature\n  \n  Combined commits:\n  - Add one\n"
                                     "  - Add two\n"))
      << fallback.out;
}

TEST_F(PromptPreview, SquashPromptsCapTheCommitList) {
  configure("command = \"fake-agent\"\n");
  // 201 commits c1 … c201 on a new branch, written by one git process.
  auto made = sb.run({"bash", "-c",
                      "{ printf 'reset refs/heads/long\\nfrom refs/heads/main\\n\\n'; for i in $(seq 1 201); do "
                      "printf 'commit refs/heads/long\\ncommitter T <t@example.com> 1700000000 +0000\\ndata <<END\\n"
                      "c%d\\nEND\\n\\n' $i; done; } | git fast-import --quiet"},
                     repo);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  sb.git({"checkout", "-q", "long"}, repo);
  auto r = sb.qv({"step", "squash", "--show-prompt", "main"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("target=\"main\">\n- ... (1 earlier commits omitted)\n- c2\n- c3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("- c200\n- c201\n</commits>"), std::string::npos);
  EXPECT_EQ(r.out.find("- c1\n"), std::string::npos);
}

TEST_F(PromptPreview, SquashWithoutACommonAncestor) {
  sb.git({"checkout", "-q", "--orphan", "lonely"}, repo);
  sb.commit_file(repo, "x.txt", "x\n", "unrelated");
  auto r = sb.qv({"step", "squash", "--show-prompt", "main"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Cannot generate squash message: no common ancestor with target branch"), std::string::npos)
      << r.err;
}

TEST_F(PromptPreview, JsonCannotBeCombinedWithAPreview) {
  for (const char* step : {"commit", "squash"}) {
    auto r = sb.qv({"step", step, "--dry-run", "--format", "json"}, repo);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("--show-prompt / --dry-run cannot be combined with --format=json"), std::string::npos) << r.err;
  }
}

}  // namespace
