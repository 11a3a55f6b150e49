// Integrated branches without a worktree, deleted together in one ref transaction.

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/removal/output.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using qv::commands::removal::BranchDeletionOutcome;
using qv::commands::removal::BranchDeletionMode;
using qv::commands::removal::RemovalPlan;

class PlainBranchRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = fs::canonical(sb.make_repo("repo"));
    fs::current_path(repo);
  }
  bool has_branch(const std::string& branch) {
    return sb.run({"git", "rev-parse", "--verify", "-q", "refs/heads/" + branch}, repo).exit_code == 0;
  }
  static RemovalPlan::BranchOnly integrated(const std::string& branch) {
    RemovalPlan::BranchOnly b;
    b.branch = branch;
    b.integration_target = "main";
    b.deletion_mode = BranchDeletionMode::Safe;
    b.integration = qv::git::IntegrationReason::SameCommit;
    return b;
  }

  qvtest::Sandbox sb;
  fs::path repo;
};

// A branch another process deleted after planning (a previous prune's detached child) is
// neither a failure nor reported; the others of the transaction still go.
TEST_F(PlainBranchRemoval, ABranchGoneSincePlanningIsNotAttempted) {
  sb.git({"branch", "done1"}, repo);
  sb.git({"branch", "done2"}, repo);
  RemovalPlan::BranchOnly first = integrated("done1"), gone = integrated("gone"), second = integrated("done2");
  auto reports = qv::commands::removal::remove_plain_branches({&first, &gone, &second}, {});
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& r : reports) EXPECT_FALSE(r.error) << r.error->full_message();
  EXPECT_EQ(reports[0].outcome, BranchDeletionOutcome::Deleted);
  EXPECT_EQ(reports[1].outcome, BranchDeletionOutcome::NotAttempted);
  EXPECT_EQ(reports[2].outcome, BranchDeletionOutcome::Deleted);
  EXPECT_FALSE(has_branch("done1"));
  EXPECT_FALSE(has_branch("done2"));
  EXPECT_TRUE(has_branch("main"));
}

}  // namespace
