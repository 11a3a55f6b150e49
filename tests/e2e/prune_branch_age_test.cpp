// The age of a branch without a worktree is the time of its first reflog entry, when it was
// created: a later update of the branch leaves it as old as it was.

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/counting_git.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

using qvtest::contains;

class PruneBranchAge : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    sb.unset_env("QV_LOG");
    sb.unset_env("QUORVEL_VERBOSE");
    repo = fs::canonical(sb.make_repo());
    first = rev("HEAD");
    sb.commit_file(repo, "second.txt", "second\n", "second");
    tip = rev("HEAD");
  }
  // Points `branch` at `commit` with a reflog entry stamped `ago` seconds before now.
  void set_branch(const std::string& branch, const std::string& commit, long ago) {
    const long when = static_cast<long>(std::time(nullptr)) - ago;
    auto r = sb.run({"env", "GIT_COMMITTER_DATE=@" + std::to_string(when) + " +0000", "git", "branch", "-f", branch,
                     commit},
                    repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string rev(const std::string& what) { return qvtest::split_lines(sb.git({"rev-parse", what}, repo)).at(0); }
  size_t reflog_entries(const std::string& branch) {
    return qvtest::split_lines(sb.git({"reflog", "show", "--format=%gd", "refs/heads/" + branch, "--"}, repo)).size();
  }
  bool has_branch(const std::string& branch) {
    return sb.run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/" + branch}, repo).exit_code == 0;
  }

  qvtest::Sandbox sb;
  fs::path repo;
  std::string first, tip;
};

TEST_F(PruneBranchAge, AMergedBranchCreatedLongAgoAndUpdatedSinceIsOldEnough) {
  constexpr long kHour = 3600, kDay = 86400;
  struct Case {
    std::string branch;
    long created;                 // seconds ago, at the first commit (or the tip when never moved)
    std::optional<long> updated;  // seconds ago, moved to main's tip
    bool pruned;
  };
  const std::vector<Case> cases = {
      {"created-early-moved-lately", 3 * kDay, kHour, true},
      {"created-early", 3 * kDay, std::nullopt, true},
      {"created-lately", kHour, std::nullopt, false},
      {"created-lately-moved-lately", 2 * kHour, kHour, false},
  };
  // All are read together, their entries interleaved by time in one git process.
  for (const auto& c : cases) set_branch(c.branch, c.updated ? first : tip, c.created);
  for (const auto& c : cases)
    if (c.updated) set_branch(c.branch, tip, *c.updated);
  for (const auto& c : cases) ASSERT_EQ(reflog_entries(c.branch), c.updated ? 2u : 1u) << c.branch;

  // Read in one git process, and each branch alone when that one fails.
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  for (bool batch_fails : {false, true}) {
    SCOPED_TRACE(batch_fails ? "each branch alone" : "one batch");
    if (batch_fails) git.fail("log");
    auto dry = sb.qv({"step", "prune", "--dry-run", "--min-age=1d"}, repo);
    git.heal();
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    for (const auto& c : cases)
      EXPECT_EQ(contains(dry.out, "○ " + c.branch + " (branch only) — same commit as main\n"), c.pruned)
          << c.branch << "\n" << dry.out << dry.err;
    EXPECT_TRUE(contains(dry.err, "○ Skipped created-lately, created-lately-moved-lately (younger than 1d)"))
        << dry.err;
  }

  auto live = sb.qv({"--yes", "step", "prune", "--min-age=1d"}, repo);
  ASSERT_EQ(live.exit_code, 0) << live.err;
  for (const auto& c : cases) {
    EXPECT_EQ(has_branch(c.branch), !c.pruned) << c.branch << "\n" << live.err;
    EXPECT_EQ(contains(live.err, "✓ Removed branch " + c.branch + " (same commit as main"), c.pruned)
        << c.branch << "\n" << live.err;
  }
}

}  // namespace
