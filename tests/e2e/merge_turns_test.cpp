// Merges into one target at the same time: they take turns at moving it, so disjoint changes
// all land, a real conflict is reported as such, and a merge that waits says so.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "e2e/step_fixture.hpp"
#include "support/background_qv.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;

class MergeTurns : public qvtest::StepFixture {
 protected:
  // The worktree of a new branch with one commit of `content` in `file`.
  fs::path branch_with(const std::string& branch, const std::string& file, const std::string& content) {
    fs::path wt = add_worktree(branch);
    sb.commit_file(wt, file, content, "work on " + branch);
    return wt;
  }
  std::unique_ptr<qvtest::BackgroundQv> start_merge(const std::string& branch, const fs::path& wt) {
    return std::make_unique<qvtest::BackgroundQv>(sb, std::vector<std::string>{"merge", "-y"}, wt, "merge-" + branch);
  }
  std::string files_of_main() { return git({"ls-tree", "--name-only", "main"}, repo); }
  void expect_fsck_clean() {
    auto fsck = sb.run({"git", "fsck", "--no-progress"}, repo);
    EXPECT_EQ(fsck.exit_code, 0) << fsck.out << fsck.err;
  }
};

TEST_F(MergeTurns, FiveMergesOfDisjointChangesAllLand) {
  std::vector<std::string> branches{"b0", "b1", "b2", "b3", "b4"};
  std::vector<fs::path> worktrees;
  for (const auto& b : branches) worktrees.push_back(branch_with(b, b + ".txt", b + "\n"));
  qvtest::write_file(repo / "README.md", "the user's own change\n");

  std::vector<std::unique_ptr<qvtest::BackgroundQv>> merges;
  for (size_t i = 0; i < branches.size(); ++i) merges.push_back(start_merge(branches[i], worktrees[i]));
  for (size_t i = 0; i < merges.size(); ++i) {
    auto st = merges[i]->wait();
    std::string err = merges[i]->err();
    EXPECT_TRUE(qvtest::exited_with(st, 0)) << branches[i] << ": " << qvtest::describe_status(st) << "\n" << err;
    EXPECT_TRUE(contains(err, "✓ Merged to main")) << err;
    EXPECT_FALSE(contains(err, "\\u{")) << err;  // no escape written out as characters
    EXPECT_FALSE(contains(err, "index.lock")) << err;
  }
  std::string files = files_of_main();
  for (const auto& b : branches) EXPECT_TRUE(contains(files, b + ".txt\n")) << files;
  EXPECT_EQ(count("HEAD..main", repo), 0) << "the main worktree follows main";
  EXPECT_EQ(status(repo), " M README.md\n");
  for (const auto& b : branches) EXPECT_EQ(qvtest::read_file(repo / (b + ".txt")), b + "\n");
  expect_fsck_clean();
}

// Both change the same line: one lands, the other stops at its rebase with the conflict,
// main and its worktree as the first merge left them.
TEST_F(MergeTurns, ARealConflictIsReportedAsOne) {
  fs::path one = branch_with("one", "README.md", "one\n");
  fs::path two = branch_with("two", "README.md", "two\n");
  auto first = start_merge("one", one);
  auto second = start_merge("two", two);
  auto st1 = first->wait(), st2 = second->wait();
  bool one_landed = qvtest::exited_with(st1, 0);
  bool two_landed = qvtest::exited_with(st2, 0);
  ASSERT_NE(one_landed, two_landed) << first->err() << second->err();
  std::string loser = one_landed ? second->err() : first->err();
  EXPECT_TRUE(contains(loser, "✗ Rebase onto main incomplete")) << loser;
  EXPECT_FALSE(contains(loser, "uncommitted changes")) << loser;
  EXPECT_EQ(qvtest::read_file(repo / "README.md"), one_landed ? "one\n" : "two\n");
  EXPECT_EQ(status(repo), "");
  expect_fsck_clean();
}

// The first merge holds its turn in a pre-merge hook until the test lets it go; the second
// says that it waits, and lands after the first.
TEST_F(MergeTurns, AMergeWaitsForTheOneBeforeIt) {
  fs::path gate = at("gate");
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  user_config("pre-merge = \"test {{ branch }} != first || read line < ../gate\"\n");
  fs::path first_wt = branch_with("first", "first.txt", "1\n");
  fs::path second_wt = branch_with("second", "second.txt", "2\n");
  auto first = start_merge("first", first_wt);
  ASSERT_TRUE(qvtest::eventually([&] { return contains(first->err(), "Running pre-merge"); })) << first->err();
  auto second = start_merge("second", second_wt);
  ASSERT_TRUE(qvtest::eventually([&] { return contains(second->err(), "waiting for its turn"); })) << second->err();
  EXPECT_TRUE(contains(second->err(), "○ Another qv (pid " + std::to_string(first->pid()) +
                                          ") is moving main; waiting for its turn\n"))
      << second->err();
  { std::ofstream(gate) << "go\n"; }
  EXPECT_TRUE(qvtest::exited_with(first->wait(), 0)) << first->err();
  EXPECT_TRUE(qvtest::exited_with(second->wait(), 0)) << second->err();
  EXPECT_TRUE(contains(second->err(), "◎ Rebasing onto main")) << second->err();
  std::string files = files_of_main();
  EXPECT_TRUE(contains(files, "first.txt\n") && contains(files, "second.txt\n")) << files;
  EXPECT_EQ(status(repo), "");
}

}  // namespace
