// One row filled for the status line against a real repository.

#include "commands/listing/statusline.hpp"

#include <gtest/gtest.h>

#include "commands/listing/model/item.hpp"
#include "git/branch_ref.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "styling/ansi.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace qv::commands::listing;
using model::ListItem;
using model::TaskKind;

// Each test gets a `feature` worktree one commit ahead of the main checkout, with one more line
// uncommitted, so committed and uncommitted changes give different counts.
class StatuslineCollection : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    root = sb.make_repo();
    wt = sb.root() / "repo.feature";
    sb.git({"worktree", "add", "-q", "-b", "feature", wt.string()}, root);
    sb.commit_file(wt, "f.txt", "a\nb\n", "Feature work");
    // Has to follow the commit: this overwrites the committed two-line file, leaving `c` as the
    // only uncommitted line.
    qvtest::write_file(wt / "f.txt", "a\nb\nc\n");
    repo = *qv::git::Repository::at(root);
  }
  // Builds the row from the listed worktree whose branch is `feature`; a detached worktree has no
  // branch and cannot match.
  ListItem feature_row() {
    auto listed = qv::git::list_worktrees(*repo);
    EXPECT_TRUE(listed);
    for (const auto& info : **listed)
      if (info.branch == std::optional<std::string>("feature"))
        return model::worktree_item(info, qv::git::BranchRef::from_worktree(info), std::nullopt, std::nullopt, false,
                                    {});
    ADD_FAILURE() << "no feature worktree";
    // `ADD_FAILURE` does not return, so a placeholder row is still needed here.
    return ListItem::local_branch("feature", std::string(40, '0'));
  }
  qvtest::Sandbox sb;
  qvtest::fs::path root, wt;
  std::optional<qv::git::Repository> repo;
};

TEST_F(StatuslineCollection, FillsAWorktreeRow) {
  ListItem item = feature_row();
  collect::TaskContext context;
  context.task_set = {TaskKind::WorkingTreeDiff, TaskKind::AheadBehind, TaskKind::GitOperation,
                      TaskKind::UserMarker,      TaskKind::Upstream,    TaskKind::BranchDiff};
  ASSERT_TRUE(collect::populate_item(*repo, item, context));
  EXPECT_FALSE(item.short_commit.empty());
  ASSERT_TRUE(item.commit_details);
  EXPECT_EQ(item.commit_details->subject, "Feature work");
  ASSERT_TRUE(item.worktree()->working_diff);
  EXPECT_EQ(item.worktree()->working_diff->added, 1u);
  ASSERT_TRUE(item.ahead_behind);
  // Ahead 1, behind 0: `feature` has its own commit and the main checkout has not moved since.
  EXPECT_EQ(*item.ahead_behind, (std::pair<uint64_t, uint64_t>{1, 0}));
  ASSERT_TRUE(item.statusline);
  // Colours are stripped first. `@+1` is the uncommitted `c`, `↑1` the commit, and `^+2` the
  // committed lines `a` and `b`.
  EXPECT_EQ(qv::styling::ansi::strip(*item.statusline), "feature  !↑  @+1  ↑1  ^+2");
}

TEST_F(StatuslineCollection, BranchRowGetsOnlyItsCommit) {
  // Keeps the 40 hex digits of the hash and drops git's trailing newline.
  const std::string head = sb.git({"rev-parse", "HEAD"}, root).substr(0, 40);
  ListItem item = ListItem::local_branch("main", head);
  collect::TaskContext context;
  context.task_set = {TaskKind::AheadBehind};
  ASSERT_TRUE(collect::populate_item(*repo, item, context));
  EXPECT_EQ(item.short_commit, head.substr(0, item.short_commit.size()));
  EXPECT_TRUE(item.commit_details);
  // Ahead/behind was requested in the task set, yet stays empty for a row without a worktree.
  EXPECT_FALSE(item.ahead_behind);
  EXPECT_FALSE(item.statusline);
}

}  // namespace
