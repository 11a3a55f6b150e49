// `qv step prune`: a worktree the removal would refuse is judged before its age, so it is
// never named among the candidates skipped as too young; submodules are judged where they
// are checked out.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "e2e/removal_fixture.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

using qvtest::contains;

class PruneRemovabilityTest : public qvtest::RemovalFixture {
 protected:
  // Integrated candidates, all a moment old: two clean worktrees, a branch without worktree,
  // a worktree with an edited file and one with an untracked file.
  void make_candidates() {
    add_worktree("m1");
    add_worktree("m2");
    sb.git({"branch", "bonly"}, repo);
    dirty = add_worktree("dirty");
    qvtest::write_file(dirty / "README.md", "edited\n");
    untracked = add_worktree("untracked");
    qvtest::write_file(untracked / "notes.txt", "mine\n");
  }

  fs::path dirty, untracked;
};

TEST_F(PruneRemovabilityTest, RefusedWorktreesAreNotNamedAmongTheYoung) {
  make_candidates();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"step", "prune", "--dry-run"}, {"○ Skipped bonly, m1, m2 (younger than 1d)\n"}},
      {{"step", "prune", "--dry-run", "--min-age=3d"}, {"○ Skipped bonly, m1, m2 (younger than 3d)\n"}},
      {{"step", "prune", "--yes"},
       {"○ Skipped m1 (younger than 1d)\n", "○ Skipped m2 (younger than 1d)\n", "○ Skipped bonly (younger than 1d)\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = sb.qv(c.args, repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const auto& line : c.lines) EXPECT_TRUE(contains(r.err, line)) << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "dirty")) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "untracked")) << r.out << r.err;
  }
  EXPECT_TRUE(branch_exists("m1"));
  EXPECT_TRUE(branch_exists("bonly"));

  // Old enough, the clean ones are planned; the refused ones still say nothing.
  sb.set_env("QUORVEL_TEST_EPOCH", std::to_string(std::time(nullptr) + 2 * 86400));
  auto later = sb.qv({"step", "prune", "--dry-run"}, repo);
  ASSERT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(later.out,
            "○ m1 — same commit as main\n○ m2 — same commit as main\n○ bonly (branch only) — same commit as main\n"
            "↳ 2 worktrees & branches, 1 branch would be removed (dry run)\n");
  EXPECT_FALSE(contains(later.err, "Skipped")) << later.err;
  EXPECT_FALSE(contains(later.err, "dirty")) << later.err;
  EXPECT_TRUE(fs::exists(dirty / "README.md"));
  EXPECT_TRUE(fs::exists(untracked / "notes.txt"));
}

}  // namespace

// A submodule is looked into only in the worktrees that check it out (its directory holds a
// `.git`): there its commits on no remote keep the worktree; elsewhere no git runs for it, and
// no `git submodule` script anywhere.
TEST_F(PruneRemovabilityTest, SubmodulesAreJudgedOnlyWhereCheckedOut) {
  fs::path sub = sb.make_repo("sub");
  sb.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "lib"}, repo);
  sb.git({"commit", "-q", "-m", "add lib"}, repo);
  fs::path plain = add_worktree("plain");
  fs::path held = add_worktree("held");
  sb.git({"-c", "protocol.file.allow=always", "submodule", "update", "--init", "-q"}, held);
  sb.commit_file(held / "lib", "local.txt", "only here\n", "submodule work on no remote");
  sb.git({"add", "lib"}, held);
  sb.git({"commit", "-q", "-m", "take the submodule's work"}, held);
  sb.git({"merge", "-q", "--ff-only", "held"}, repo);
  ASSERT_TRUE(fs::exists(held / "lib" / ".git"));
  ASSERT_FALSE(fs::exists(plain / "lib" / ".git"));

  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  auto r = sb.qv({"step", "prune", "--dry-run", "--min-age=0s"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto calls = git.take();
  EXPECT_TRUE(contains(r.out, "○ plain — ")) << r.out;
  EXPECT_FALSE(contains(r.out, "held")) << r.out;
  // The one submodule repository judged: by its commits on no remote, once.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return contains(c, "rev-list --max-count=1 --all --reflog"); }),
            1)
      << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return contains(c, "submodule "); }), 0)
      << qvtest::CountingGit::joined(calls);
}
