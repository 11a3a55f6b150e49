#pragma once
// The sandbox of the remove and prune tests: plain output, a repository on main, and
// worktrees of new branches at the default template's places ("repo.<branch>").

#include <gtest/gtest.h>

#include <string>

#include "support/sandbox.hpp"

namespace qvtest {

class RemovalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    repo = sb.make_repo();
  }
  // A new branch and its worktree at `where`, or at "repo.<branch>" when it is empty.
  fs::path add_worktree(const std::string& branch, const fs::path& where = {}) {
    fs::path wt = where.empty() ? sb.root() / ("repo." + branch) : where;
    sb.git({"worktree", "add", "-q", "-b", branch, wt.string()}, repo);
    return wt;
  }
  bool branch_exists(const std::string& branch) {
    return sb.run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/" + branch}, repo).exit_code == 0;
  }

  Sandbox sb;
  fs::path repo;
};

}  // namespace qvtest
