// Branch summaries in `qv list --full` with `[list] summary = true`, written by a fake agent
// that names the file of the diff it was given: cached per diff, one file per branch, and
// at most eight agents at once.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fake_agent.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

// Drives the real `qv list` in a sandbox repository and judges it by its output, by how often the
// agent script ran and by the files left in the summary cache. SetUp installs the script, then
// makes the repository and the user config that names the script as its command; each test adds
// its branches before listing. Script and tests share state through the log directory, where the
// script records its runs and the highest number active together.
class ListSummary : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    sb.set_env("COLUMNS", "200");
    // Counts the agents running at once and keeps the largest count; each waits (a few
    // seconds at most) until eight have been seen together, so that a missing limit shows.
    agent.emplace(sb, "summary-agent",
                  "d=\"$AGENT_LOG\"\n"
                  "input=$(cat)\n"
                  "exec 9>\"$d/lock\"\n"
                  "flock 9\n"
                  "n=$(( $(cat \"$d/active\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$d/active\"\n"
                  "m=$(cat \"$d/max\" 2>/dev/null || echo 0); [ $n -gt $m ] && echo $n > \"$d/max\"\n"
                  "[ $n -ge 8 ] && touch \"$d/full\"\n"
                  "echo run >> \"$d/runs\"\n"
                  "flock -u 9\n"
                  "for i in $(seq 1 ${AGENT_WAIT_STEPS-0}); do [ -e \"$d/full\" ] && break; sleep 0.05; done\n"
                  "flock 9; echo $(( $(cat \"$d/active\") - 1 )) > \"$d/active\"; flock -u 9\n"
                  "name=$(grep -m1 '^+++ b/' <<<\"$input\" | cut -c7-)\n"
                  "printf '\\n  Summarize %s\\n\\nWith a body.\\n' \"$name\"\n");
    log = agent->log();
    repo = sb.make_repo("app");
    qvtest::write_file(sb.user_config_path(),
                  "[list]\nsummary = true\n\n[commit.generation]\ncommand = \"summary-agent\"\n");
  }
  // `-B` starts the branch at main, so its diff holds just this one file. Going back to main lets
  // the next call and the listing start from the same checkout.
  void branch_with_file(const std::string& branch, const std::string& file) {
    sb.git({"checkout", "-q", "-B", branch, "main"}, repo);
    sb.commit_file(repo, file, file + "\n", "add " + file);
    sb.git({"checkout", "-q", "main"}, repo);
  }
  size_t runs() const { return agent->runs(); }
  size_t cached_files(const std::string& branch) {
    size_t n = 0;
    // With an error code, a cache directory that does not exist counts as 0 files instead of
    // throwing.
    std::error_code ec;
    for (auto it = fs::directory_iterator(repo / ".git" / "qv" / "cache" / "summary" / branch, ec);
         !ec && it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  }
  qvtest::Sandbox sb;
  // Built in SetUp because it needs the sandbox; declared after `sb`, so it is destroyed first.
  std::optional<qvtest::FakeAgent> agent;
  fs::path repo, log;
};

TEST_F(ListSummary, CachedPerDiffAndRenewedAfterAChange) {
  branch_with_file("feature", "feature.txt");
  auto first = sb.qv({"list", "--full", "--branches"}, repo);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("Summarize feature.txt"), std::string::npos) << first.out;
  // The agent answers with a blank line, an indented subject and a body; only the subject may
  // reach the table.
  EXPECT_EQ(first.out.find("With a body"), std::string::npos) << first.out;
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(cached_files("feature"), 1u);

  auto again = sb.qv({"list", "--full", "--branches"}, repo);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("Summarize feature.txt"), std::string::npos) << again.out;
  EXPECT_EQ(runs(), 1u);

  // A new commit changes the branch's diff, so the agent runs a second time, yet the count of
  // cached files stays at 1.
  sb.git({"checkout", "-q", "feature"}, repo);
  sb.commit_file(repo, "later.txt", "later\n", "add later");
  sb.git({"checkout", "-q", "main"}, repo);
  auto changed = sb.qv({"list", "--full", "--branches"}, repo);
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(cached_files("feature"), 1u);
  // Without --full, or without a command, nothing runs.
  EXPECT_EQ(sb.qv({"list", "--branches"}, repo).exit_code, 0);
  qvtest::write_file(sb.user_config_path(), "[list]\nsummary = true\n\n[commit.generation]\ncommand = \" \"\n");
  // Another commit makes the cached summary outdated, so an unchanged count of 2 shows that the
  // blank command kept the agent from running, not that the cache answered.
  sb.git({"checkout", "-q", "feature"}, repo);
  sb.commit_file(repo, "third.txt", "3\n", "add third");
  sb.git({"checkout", "-q", "main"}, repo);
  EXPECT_EQ(sb.qv({"list", "--full", "--branches"}, repo).exit_code, 0);
  EXPECT_EQ(runs(), 2u);
}

TEST_F(ListSummary, NineRowsRunAtMostEightAgentsAtOnce) {
  // 100 steps of 0.05 s let each agent wait up to 5 s; unset, the default of 0 steps means no
  // wait.
  sb.set_env("AGENT_WAIT_STEPS", "100");
  for (int i = 1; i <= 9; ++i) branch_with_file("b" + std::to_string(i), "file" + std::to_string(i) + ".txt");
  auto r = sb.qv({"list", "--full", "--branches"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (int i = 1; i <= 9; ++i)
    EXPECT_NE(r.out.find("Summarize file" + std::to_string(i) + ".txt"), std::string::npos) << r.out;
  EXPECT_EQ(runs(), 9u);
  // A missing file reads as 0, which the lower bound rejects; the upper bound alone would pass.
  auto max = std::stoi(qvtest::read_file(log / "max").value_or("0"));
  EXPECT_GE(max, 1);
  EXPECT_LE(max, 8);
}

}  // namespace
