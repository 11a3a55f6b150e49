#pragma once
// The sandbox of the tests that run qv across several repositories: plain output, and
// repositories made in the sandbox with their worktrees beside them ("<name>.<branch>").

#include <gtest/gtest.h>

#include <string>

#include "support/sandbox.hpp"

namespace qvtest {

class RepositoriesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    sb.unset_env("QV_LOG");
    sb.unset_env("QUORVEL_VERBOSE");
  }
  // A new repository `name` on main, by its canonical path.
  fs::path repo(const std::string& name) { return fs::canonical(sb.make_repo(name)); }
  // A new branch and its worktree at "<repo>.<branch>", by its canonical path.
  fs::path worktree(const fs::path& repo, const std::string& branch) {
    fs::path dir = repo.parent_path() / (repo.filename().string() + "." + branch);
    sb.git({"worktree", "add", "-q", "-b", branch, dir.string()}, repo);
    return fs::canonical(dir);
  }
  // Any command run in `dir` records its repository.
  void touch(const fs::path& dir) {
    auto r = sb.qv({"config", "state", "default-branch"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  Sandbox sb;
};

}  // namespace qvtest
