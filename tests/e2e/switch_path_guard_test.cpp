// A computed worktree path never lands on the repository: `--clobber` moves nothing of the
// git directory or a worktree aside, no hint offers to remove them, and a dangling link at
// the path counts as occupied.

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/repo_sandbox.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

// Points the worktree-path template in and around a repository, runs `qv switch --create x`, and
// checks the exit code, the messages and what is left on disk. The sandbox type commits a file
// under src, writes the template, which has to happen before the run, and probes for branches and
// backups. Refusals must leave everything in place; the last two tests also cover runs that
// succeed.
struct GuardSandbox : qvtest::RepoSandbox {
  GuardSandbox() {
    commit_file(repo, "src/main.c", "int main;\n", "source");
  }
  void worktree_path(const std::string& tmpl) {
    // The template goes into a TOML basic string unescaped, so it must hold no double quote or
    // backslash.
    qvtest::write_file(user_config_path(), "worktree-path = \"" + tmpl + "\"\n");
  }
  bool branch_exists(const std::string& name) {
    // The full `refs/heads/` name keeps a tag or remote branch called the same from counting.
    return run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/" + name}, repo).ok();
  }
  // Every entry beside and inside the repository whose name holds ".bak.".
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    // The listing is not recursive: a moved src shows up in `repo`, moved objects in `.git`, and a
    // moved `repo` in the root.
    for (const auto& dir : {root(), repo, repo / ".git"})
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".bak.") != std::string::npos) out.push_back(e.path().string());
    return out;
  }
};

TEST(SwitchPathGuard, TemplatesLandingOnTheRepositoryAreRefusedWithAndWithoutClobber) {
  struct Row {
    const char* tmpl;
    const char* message;
  };
  // No template uses the branch, so the path is fixed: the git directory itself, the directory
  // holding the repository, a directory within `.git`, and one within the main worktree.
  const Row rows[] = {
      {"{{ repo_path }}/.git", "is the repository's git directory; choose a worktree-path outside"},
      {"{{ repo_path }}/..", "contains"},
      {"{{ repo_path }}/.git/objects", "is inside"},
      {"{{ repo_path }}/src", "inside the worktree @"},
  };
  for (const auto& row : rows) {
    for (bool clobber : {false, true}) {
      GuardSandbox sb;
      sb.worktree_path(row.tmpl);
      std::vector<std::string> args{"switch", "--create", "x"};
      if (clobber) args.push_back("--clobber");
      auto r = sb.qv(args, sb.repo);
      std::string shown = std::string(row.tmpl) + (clobber ? " --clobber" : "");
      EXPECT_NE(r.exit_code, 0) << shown << "\n" << r.err;
      EXPECT_NE(r.err.find(row.message), std::string::npos) << shown << "\n" << r.err;
      EXPECT_EQ(r.err.find("rm -rf"), std::string::npos) << shown << "\n" << r.err;
      // The closing parenthesis matches the `(--clobber)` note that a successful clobber prints,
      // as the last test shows.
      EXPECT_EQ(r.err.find("--clobber)"), std::string::npos) << shown << "\n" << r.err;
      EXPECT_TRUE(fs::is_directory(sb.repo / ".git" / "objects")) << shown;
      EXPECT_TRUE(fs::exists(sb.repo / "src" / "main.c")) << shown;
      EXPECT_TRUE(sb.backups().empty()) << shown;
      EXPECT_FALSE(sb.branch_exists("x")) << shown;
      EXPECT_TRUE(sb.run({"git", "status", "--short"}, sb.repo).ok()) << shown;
    }
  }
}

TEST(SwitchPathGuard, WorktreesInsideTheRepositoryStillWork) {
  GuardSandbox sb;
  sb.worktree_path("{{ repo_path }}/.worktrees/{{ branch | sanitize }}");
  auto r = sb.qv({"switch", "--create", "x"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(sb.repo / ".worktrees" / "x" / "src" / "main.c"));
}

TEST(SwitchPathGuard, ADanglingLinkAtThePathIsOccupied) {
  GuardSandbox sb;
  fs::path target = sb.root() / "repo.x";
  // The link's target does not exist, so a check that follows links would find the path free; the
  // link itself has to be seen.
  ASSERT_EQ(::symlink((sb.root() / "nowhere").c_str(), target.c_str()), 0);
  auto refused = sb.qv({"switch", "--create", "x"}, sb.repo);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("Directory already exists"), std::string::npos) << refused.err;
  EXPECT_FALSE(sb.branch_exists("x"));

  auto clobbered = sb.qv({"switch", "--create", "x", "--clobber"}, sb.repo);
  ASSERT_EQ(clobbered.exit_code, 0) << clobbered.err;
  EXPECT_NE(clobbered.err.find("(--clobber)"), std::string::npos) << clobbered.err;
  // `is_directory` follows links, so the second check is needed to tell a real worktree from a
  // link to one.
  EXPECT_TRUE(fs::is_directory(target) && !fs::is_symlink(target));
  EXPECT_EQ(sb.backups().size(), 1u);
}

}  // namespace
