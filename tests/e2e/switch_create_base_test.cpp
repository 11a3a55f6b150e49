// `qv switch --create` without `--base` starts the new branch at the default branch, wherever
// the run stands: from a linked worktree whose branch is ahead of main, the new branch is
// main's commit, not that worktree's HEAD.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/shell_facts.hpp"

namespace {

namespace fs = qvtest::fs;

using qvtest::contains;

TEST(SwitchCreateBase, WithoutABaseTheNewBranchStartsAtTheDefaultBranchNotAtHead) {
  struct Case {
    std::string name;
    std::function<void(qvtest::Sandbox&, const fs::path& repo)> arrange;
    std::string from;  // where the run stands, relative to the linked worktree
  };
  const std::vector<Case> cases = {
      {"default branch stored", [](qvtest::Sandbox& sb, const fs::path& repo) {
         sb.git({"config", "quorvel.default-branch", "main"}, repo);
       }, "."},
      {"default branch worked out", [](qvtest::Sandbox&, const fs::path&) {}, "."},
      {"from a subdirectory", [](qvtest::Sandbox&, const fs::path&) {}, "sub"},
      {"main checked out nowhere", [](qvtest::Sandbox& sb, const fs::path& repo) {
         sb.git({"config", "quorvel.default-branch", "main"}, repo);
         sb.git({"switch", "-q", "-c", "elsewhere"}, repo);
         sb.commit_file(repo, "elsewhere.txt", "elsewhere\n", "on elsewhere");
       }, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::Sandbox sb;
    qvtest::fix_shell_facts(sb);
    sb.set_env("NO_COLOR", "1");
    fs::path repo = fs::canonical(sb.make_repo());
    auto rev = [&](const std::string& what) { return sb.git({"rev-parse", what}, repo); };
    fs::path ahead = repo.parent_path() / "repo.ahead";
    sb.git({"worktree", "add", "-q", "-b", "ahead", ahead.string()}, repo);
    sb.commit_file(ahead, "sub/ahead.txt", "ahead\n", "one commit ahead of main");
    c.arrange(sb, repo);
    ASSERT_NE(rev("ahead"), rev("main"));

    auto r = sb.qv({"switch", "--create", "fresh", "--no-cd", "--no-hooks"}, ahead / c.from);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Created branch fresh from main and worktree")) << r.err;
    EXPECT_EQ(rev("fresh"), rev("main"));
    fs::path fresh = repo.parent_path() / "repo.fresh";
    EXPECT_EQ(sb.git({"rev-parse", "HEAD"}, fresh), rev("main"));
    EXPECT_FALSE(fs::exists(fresh / "sub" / "ahead.txt"));
  }
}

}  // namespace
