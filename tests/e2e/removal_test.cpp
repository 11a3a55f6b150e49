// The hidden trash-draining command and the hint after a failure in a removed directory,
// through the built program.

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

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
  // A command that fails there for a reason of its own.
  auto r = sb.run({"sh", "-c", "cd " + qvtest::sh_quote(wt.string()) + " && rm -rf " + qvtest::sh_quote(wt.string()) + " && exec " +
                                   qvtest::sh_quote(QV_BINARY_PATH) + " step eval '{{ nope }}'"},
                  sb.root());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("↳ Current directory was removed; to see worktrees, run qv list"), std::string::npos) << r.err;

  sb.git({"config", "quorvel.default-branch", "main"}, repo);
  auto s = sb.run({"sh", "-c", "mkdir -p " + qvtest::sh_quote(wt.string()) + " && cd " + qvtest::sh_quote(wt.string()) + " && rmdir " + qvtest::sh_quote(wt.string()) +
                                   " && exec " + qvtest::sh_quote(QV_BINARY_PATH) + " step eval '{{ nope }}'"},
                  sb.root());
  EXPECT_NE(s.err.find("↳ Current directory was removed; to switch to the default branch, run qv switch ^"),
            std::string::npos)
      << s.err;
}

// Every command that needs a repository goes on from the main worktree when run in a
// worktree whose directory was deleted, after one info line.
TEST(RemovedDirectory, CommandsRecoverTheRepository) {
  qvtest::Sandbox sb;
  sb.set_env("NO_COLOR", "1");
  auto repo = sb.make_repo();
  for (const char* name : {"f1", "f2", "f3"})
    sb.git({"worktree", "add", "-q", "-b", name, (sb.root() / (std::string("repo.") + name)).string()}, repo);
  const fs::path gone = sb.root() / "repo.f1";
  fs::remove_all(gone);  // deleted by hand: git still lists it
  auto in_removed = [&](const std::string& args) {
    return sb.run({"sh", "-c", "mkdir -p " + qvtest::sh_quote(gone.string()) + " && cd " + qvtest::sh_quote(gone.string()) + " && rmdir " +
                                   qvtest::sh_quote(gone.string()) + " && exec " + qvtest::sh_quote(QV_BINARY_PATH) + " " + args},
                  sb.root());
  };
  const std::string recovering = "○ Current worktree was removed, recovering...\n";
  auto count = [](const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  };

  auto list = in_removed("list");
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(count(list.err, recovering), 1u) << list.err;
  EXPECT_NE(list.out.find("f2"), std::string::npos) << list.out;
  EXPECT_EQ(list.err.find("Unable to read current working directory"), std::string::npos) << list.err;

  auto eval = in_removed("step eval '{{ repo }}'");
  EXPECT_EQ(eval.exit_code, 0) << eval.err;
  EXPECT_EQ(eval.out, "repo\n");
  EXPECT_EQ(count(eval.err, recovering), 1u) << eval.err;

  auto prune = in_removed("step prune --dry-run");
  EXPECT_EQ(prune.exit_code, 0) << prune.err;
  EXPECT_EQ(count(prune.err, recovering), 1u) << prune.err;

  auto remove = in_removed("remove f2 --yes");
  EXPECT_EQ(remove.exit_code, 0) << remove.err;
  EXPECT_EQ(count(remove.err, recovering), 1u) << remove.err;
  EXPECT_FALSE(fs::exists(sb.root() / "repo.f2"));
}

}  // namespace
