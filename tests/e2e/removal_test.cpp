// The hidden trash-draining command and the hint after a failure in a removed directory,
// through the built program.

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

TEST(DrainTrash, DeletesStagedEntriesOfTheRepository) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  fs::path trash = repo / ".git" / "qv" / "trash";
  qvtest::write_file(trash / "old.feature-1700000000" / "a.txt", "a");
  qvtest::write_file(trash / "notes", "not an entry");
  auto r = sb.qv({"_drain-trash"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(trash / "old.feature-1700000000"));
  EXPECT_TRUE(fs::exists(trash / "notes"));
  // From another directory through -C, as the detached child is started.
  qvtest::write_file(trash / "again-1" / "b.txt", "b");
  auto c = sb.qv({"-C", repo.string(), "_drain-trash"}, sb.root());
  EXPECT_EQ(c.exit_code, 0) << c.err;
  EXPECT_FALSE(fs::exists(trash / "again-1"));
}

TEST(RemovedDirectory, FailureEndsWithAHintWhereToGo) {
  qvtest::Sandbox sb;
  sb.set_env("NO_COLOR", "1");
  auto repo = sb.make_repo();
  fs::path wt = sb.root() / "repo.feature";
  sb.git({"worktree", "add", "-q", "-b", "feature", wt.string()}, repo);
  // A default branch without a worktree: only the list can help.
  sb.git({"config", "quorvel.default-branch", "nowhere"}, repo);
  auto r = sb.run({"sh", "-c", "cd '" + wt.string() + "' && rm -rf '" + wt.string() + "' && exec '" +
                                   QV_BINARY_PATH + "' list"},
                  sb.root());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("↳ Current directory was removed; to see worktrees, run qv list"), std::string::npos) << r.err;

  sb.git({"config", "quorvel.default-branch", "main"}, repo);
  auto s = sb.run({"sh", "-c", "mkdir -p '" + wt.string() + "' && cd '" + wt.string() + "' && rmdir '" + wt.string() +
                                   "' && exec '" + QV_BINARY_PATH + "' list"},
                  sb.root());
  EXPECT_NE(s.err.find("↳ Current directory was removed; to switch to the default branch, run qv switch ^"),
            std::string::npos)
      << s.err;
}

}  // namespace
