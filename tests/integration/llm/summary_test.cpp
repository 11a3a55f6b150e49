// Branch summaries against real repositories and a fake agent that counts its runs.

#include "llm/summary.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "cache/kinds.hpp"
#include "git/repository/repository.hpp"
#include "llm/templates.hpp"
#include "support/fake_agent.hpp"
#include "support/sandbox.hpp"

namespace qv::llm {
namespace {

namespace fs = std::filesystem;

// Asks generate_summary for summaries of branches in a real repository while a fake agent logs its
// runs and its last prompt. Tests vary the repository or the agent's reply, call summarize(), and
// then use the run count and the number of cache files to tell a cached answer from a fresh one. A
// result is an error, a success without text when there is nothing to summarise, or the text.
struct SummaryFixture : ::testing::Test {
  qvtest::Sandbox sb;
  // Optional because the agent needs the sandbox and is only built in SetUp, after the repository.
  std::optional<qvtest::FakeAgent> agent;
  fs::path repo_dir, log_dir;
  void SetUp() override {
    repo_dir = sb.make_repo("app");
    // runs grows by a line per call, while prompt is overwritten and holds only the latest. The
    // built-in reply applies only while AGENT_REPLY is unset, and printf turns its \n into
    // newlines.
    agent.emplace(sb, "agent",
                  "echo run >> \"$AGENT_LOG/runs\"\ncat > \"$AGENT_LOG/prompt\"\n"
                  "printf \"${AGENT_REPLY-Add the feature\\n\\nBody}\"\n");
    log_dir = agent->log();
    sb.enter();
  }
  size_t runs() const { return agent->runs(); }
  std::string head(const std::string& rev) {
    std::string sha = sb.git({"rev-parse", rev}, repo_dir);
    // Cuts the newline that git prints after the hash.
    return sha.substr(0, sha.find('\n'));
  }
  // "(detached)" is a label and not a revision git could resolve, so its head is taken from HEAD.
  Result<std::optional<std::string>> summarize(const git::Repository& repo, const std::string& branch,
                                               std::optional<fs::path> worktree) {
    return generate_summary({.branch = branch,
                             .head = head(branch == "(detached)" ? "HEAD" : branch),
                             .worktree_path = std::move(worktree),
                             .command = "agent",
                             .repo = repo});
  }
  // A directory that cannot be opened, such as one not yet created, sets ec and counts as 0 files.
  size_t files_in(const fs::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

TEST_F(SummaryFixture, ABranchIsSummarisedOncePerDiff) {
  sb.git({"checkout", "-q", "-b", "feature"}, repo_dir);
  sb.commit_file(repo_dir, "feature.txt", "one\n", "add feature");
  // Back on main, the feature branch is checked out nowhere, so it is summarised without a
  // worktree and from its commits alone.
  sb.git({"checkout", "-q", "main"}, repo_dir);
  auto repo = git::Repository::at(repo_dir).value();

  auto first = summarize(repo, "feature", std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().full_message();
  EXPECT_EQ(*first, "Add the feature\n\nBody");
  EXPECT_EQ(runs(), 1u);
  std::string prompt = qvtest::read_file(log_dir / "prompt").value_or("");
  // The template's text before its first "{{" holds no placeholder, so it must open the prompt
  // unchanged.
  std::string_view summary_head = DEFAULT_SUMMARY_TEMPLATE.substr(0, DEFAULT_SUMMARY_TEMPLATE.find("{{"));
  EXPECT_TRUE(prompt.starts_with(summary_head)) << prompt;
  EXPECT_NE(prompt.find(" feature.txt | 1 +\n 1 file changed, 1 insertion(+)\n\n</diffstat>"), std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("+++ b/feature.txt\n@@ -0,0 +1 @@\n+one\n\n</diff>"), std::string::npos) << prompt;

  // The same diff again: the cached text, without the agent, even with another reply.
  sb.set_env("AGENT_REPLY", "Other");
  sb.enter();
  EXPECT_EQ(*summarize(repo, "feature", std::nullopt).value(), "Add the feature\n\nBody");
  EXPECT_EQ(runs(), 1u);

  // A new commit is a new diff: the agent runs again and the branch keeps one entry.
  sb.git({"checkout", "-q", "feature"}, repo_dir);
  sb.commit_file(repo_dir, "feature.txt", "two\n", "change feature");
  sb.git({"checkout", "-q", "main"}, repo_dir);
  EXPECT_EQ(*summarize(repo, "feature", std::nullopt).value(), "Other");
  EXPECT_EQ(runs(), 2u);
  // Only the directory is wanted, and parent_path() drops the last part. One file there after two
  // summaries means that the new entry replaced the old one.
  fs::path dir = cache::summary_cache_path(repo.git_common_dir(), "feature", "x").parent_path();
  EXPECT_EQ(files_in(dir), 1u);
}

TEST_F(SummaryFixture, TheDefaultBranchSummarisesOnlyItsWorktree) {
  auto repo = git::Repository::at(repo_dir).value();
  // main with a clean worktree has no diff: the call succeeds without text, and the agent is not
  // started.
  auto clean = summarize(repo, "main", repo_dir);
  ASSERT_TRUE(clean.ok()) << clean.error().full_message();
  EXPECT_FALSE(clean->has_value());
  EXPECT_EQ(runs(), 0u);

  qvtest::write_file(repo_dir / "README.md", "changed\n");
  // The untracked file must stay out of the prompt, while the edit to README.md must appear in it.
  qvtest::write_file(repo_dir / "untracked.txt", "not part of it\n");
  auto dirty = summarize(repo, "main", repo_dir);
  ASSERT_TRUE(dirty.ok()) << dirty.error().full_message();
  EXPECT_TRUE(dirty->has_value());
  std::string prompt = qvtest::read_file(log_dir / "prompt").value_or("");
  EXPECT_NE(prompt.find("+changed"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("untracked.txt"), std::string::npos) << prompt;
}

TEST_F(SummaryFixture, AnEmptyReplyIsAnErrorAndNothingIsCached) {
  sb.set_env("AGENT_REPLY", "  \n");
  sb.enter();
  // The edit gives the detached worktree something to summarise, since its commit is still main's.
  // Detaching at the same commit leaves the edit in place.
  qvtest::write_file(repo_dir / "README.md", "changed\n");
  sb.git({"checkout", "-q", "--detach"}, repo_dir);
  auto repo = git::Repository::at(repo_dir).value();
  auto failed = summarize(repo, "(detached)", repo_dir);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_message(), "LLM returned empty message");
  fs::path dir = cache::summary_cache_path(repo.git_common_dir(), "(detached)", "x").parent_path();
  EXPECT_EQ(files_in(dir), 0u);

  // A detached worktree is cached under its label.
  sb.set_env("AGENT_REPLY", "Detached work");
  sb.enter();
  // The diff is the one that failed before. Getting the new reply shows that the empty answer left
  // nothing behind to be reused.
  EXPECT_EQ(*summarize(repo, "(detached)", repo_dir).value(), "Detached work");
  EXPECT_EQ(files_in(dir), 1u);
}

}  // namespace
}  // namespace qv::llm
