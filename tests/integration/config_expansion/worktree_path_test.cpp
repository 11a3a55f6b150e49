// Where a branch's worktree lives, and the template functions that tell it inside hooks.

#include <gtest/gtest.h>

#include <filesystem>

#include "config_expansion/expand.hpp"
#include "config_expansion/worktree_path.hpp"
#include "git/repository/repository.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"
#include "utils/test_reset.hpp"

namespace fs = std::filesystem;
using namespace qv::config_expansion;
using qv::git::Repository;

namespace {

class WorktreePath : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = fs::canonical(sb.make_repo("my repo"));
  }
  Repository open() { return *Repository::at(repo); }
  std::string path_of(const std::string& tmpl, const std::string& branch) {
    auto p = format_worktree_path(tmpl, open(), branch);
    return p ? p->string() : "ERROR " + p.error().full_message();
  }

  qvtest::Sandbox sb;
  fs::path repo;
};

TEST_F(WorktreePath, DefaultAndCustomTemplates) {
  std::string parent = repo.parent_path().string();
  EXPECT_EQ(path_of(std::string(kDefaultWorktreePathTemplate), "feature/auth"), parent + "/my repo.feature-auth");
  EXPECT_EQ(path_of("wt/{{ branch | sanitize }}", "a/b"), repo.string() + "/wt/a-b");
  EXPECT_EQ(path_of("../../x/./{{ branch }}", "b"), repo.parent_path().parent_path().string() + "/x/b");
  EXPECT_EQ(path_of("/abs/{{ repo }}/{{ branch }}", "b"), "/abs/my repo/b");
  EXPECT_EQ(path_of("~/trees/{{ branch }}", "b"), qv::path::home_dir()->string() + "/trees/b");
  // "~user" is no home directory: it stays a name under the root.
  EXPECT_EQ(path_of("~other/{{ branch }}", "b"), repo.string() + "/~other/b");
}

TEST_F(WorktreePath, DefaultBranchIsTheRootUnlessBare) {
  sb.git({"config", "quorvel.default-branch", "main"}, repo);
  EXPECT_EQ(path_of("/elsewhere/{{ branch }}", "main"), repo.string());
  EXPECT_EQ(path_of("/elsewhere/{{ branch }}", "mainline"), "/elsewhere/mainline");

  fs::path bare = sb.root() / "bare.git";
  sb.git({"clone", "-q", "--bare", repo.string(), bare.string()}, sb.root());
  sb.git({"config", "quorvel.default-branch", "main"}, bare);
  auto r = Repository::at(bare);
  ASSERT_TRUE(r) << r.error().full_message();
  auto p = format_worktree_path("{{ repo_path }}/{{ branch }}", *r, "main");
  ASSERT_TRUE(p) << p.error().full_message();
  EXPECT_EQ(p->filename(), "main");
}

TEST_F(WorktreePath, RemoteNamesOnlyWithAParsableRemote) {
  auto without = format_worktree_path("/t/{{ owner }}/{{ branch }}", open(), "b");
  ASSERT_FALSE(without);
  const auto* e = without.error().find<TemplateExpandError>();
  ASSERT_TRUE(e) << without.error().full_message();
  EXPECT_EQ(e->headline, "Failed to expand worktree-path: undefined variable owner @ line 1");
  EXPECT_EQ(e->available_vars, (std::vector<std::string>{"branch", "repo", "repo_path"}));

  sb.git({"remote", "add", "origin", "git@forge.example:acme/sub/tools.git"}, repo);
  EXPECT_EQ(path_of("/t/{{ owner }}/{{ remote_repo }}/{{ branch }}", "b"), "/t/acme/sub/tools/b");
}

TEST_F(WorktreePath, TemplateFunctions) {
  sb.git({"worktree", "add", "-q", "-b", "side", (sb.root() / "side-wt").string()}, repo);
  TemplateContext vars;
  auto eval = [&](const std::string& source) {
    auto out = expand_template(source, vars, ExpandMode{.name = "eval"}, open());
    return out ? *out : "ERROR " + out.error().full_message();
  };
  EXPECT_EQ(eval("{{ worktree_path_of_branch('side') }}"), fs::canonical(sb.root() / "side-wt").string());
  EXPECT_EQ(eval("[{{ worktree_path_of_branch('nobody') }}]"), "[]");
  EXPECT_EQ(eval("{{ expected_worktree_path_of_branch('feature/x') }}"), repo.parent_path().string() + "/my repo.feature-x");
  sb.git({"config", "quorvel.default-branch", "main"}, repo);
  EXPECT_EQ(eval("{{ expected_worktree_path_of_branch('main') }}"), repo.string());
  // The guard is cleared after each call.
  EXPECT_EQ(eval("{{ expected_worktree_path_of_branch('main') }}"), repo.string());
}

TEST_F(WorktreePath, TemplateChoice) {
  qv::config::UserConfig config;
  EXPECT_EQ(worktree_path_template(config, {}), kDefaultWorktreePathTemplate);
  config.worktree_path = "global";
  qv::config::UserProjectOverrides broad, narrow, silent;
  broad.worktree_path = "broad";
  narrow.worktree_path = "narrow";
  EXPECT_EQ(worktree_path_template(config, {}), "global");
  EXPECT_EQ(worktree_path_template(config, {&broad, &narrow, &silent}), "narrow");
  EXPECT_EQ(worktree_path_template(config, {&silent}), "global");
}

}  // namespace

namespace {

// The function renders the template the user's configuration gives, a matching project
// entry first; a template that asks for itself fails instead of recursing.
TEST_F(WorktreePath, ExpectedPathFollowsTheUserConfiguration) {
  auto eval = [&](const std::string& source) {
    auto out = expand_template(source, {}, ExpandMode{.name = "eval"}, open());
    return out ? *out : "ERROR " + out.error().full_message();
  };
  qvtest::write_file(sb.user_config_path(), "worktree-path = \"/global/{{ branch | sanitize }}\"\n");
  EXPECT_EQ(eval("{{ expected_worktree_path_of_branch('a/b') }}"), "/global/a-b");

  qvtest::write_file(sb.user_config_path(),
                     "worktree-path = \"/global/{{ branch }}\"\n[projects.\"*\"]\nworktree-path = \"/any/{{ branch }}\"\n");
  qv::utils::reset_for_tests();
  EXPECT_EQ(eval("{{ expected_worktree_path_of_branch('b') }}"), "/any/b");

  qvtest::write_file(sb.user_config_path(), "worktree-path = \"/x/{{ expected_worktree_path_of_branch('b') }}\"\n");
  qv::utils::reset_for_tests();
  EXPECT_NE(eval("{{ expected_worktree_path_of_branch('b') }}")
                .find("expected_worktree_path_of_branch cannot be used in the worktree-path template"),
            std::string::npos);
}

}  // namespace
