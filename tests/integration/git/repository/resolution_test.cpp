// Branch shortcuts, command targets and worktree resolution by branch and by path.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app_error/render_style.hpp"
#include "git/error.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "path/canonical.hpp"
#include "path/command.hpp"
#include "path/path.hpp"
#include "support/capture.hpp"
#include "support/sandbox.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using qv::git::ExpandedName;
using qv::git::GitError;
using qv::git::Repository;
using qv::git::ResolvedWorktree;

namespace {

// Yields null both when the error carries no GitError and when the GitError holds another
// alternative, so one EXPECT_TRUE checks both at once. Tests that keep the pointer first store the
// result in a named variable, because the error must outlive it.
template <class V>
const V* variant_of(const qv::Error& e) {
  const GitError* g = e.find<GitError>();
  return g ? g->as<V>() : nullptr;
}

// Each test starts with repo on main, topic checked out in the linked worktree repo.feat, and
// other existing as a branch with no worktree. The current directory is repo, so an argument such
// as ../repo.feat names the linked worktree.
class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = sb.make_repo("repo");
    sb.git({"branch", "topic"}, repo);
    sb.git({"branch", "other"}, repo);
    feat = sb.root() / "repo.feat";
    sb.git({"worktree", "add", "-q", feat.string(), "topic"}, repo);
    fs::current_path(repo);
  }
  // Dereferences without a check, so the path must lie in a repository. Tests reopen after
  // changing HEAD through git, so an expectation doesn't depend on what an earlier Repository has
  // already read.
  Repository open(const fs::path& at) { return *Repository::at(at); }
  qvtest::Sandbox sb;
  fs::path repo, feat;
};

TEST_F(Resolution, ShortcutExpansion) {
  // Only the path half of the history is set here, and that is not enough: "-" below still reports
  // no previous branch until quorvel.history names one.
  sb.git({"config", "quorvel.history-path", feat.string()}, repo);
  Repository r = open(repo);
  struct Row {
    std::string arg, name;
    bool is_argument;
  };
  // "feature/" loses its slash, but "/" and "//" come back whole, since they hold nothing but
  // slashes. The flag tells a literal argument (true) from an expanded shortcut (false); "@" and
  // "^" both give main because repo has the default branch checked out.
  const Row rows[] = {{"feature/", "feature", true}, {"/", "/", true}, {"//", "//", true}, {"x", "x", true},
                      {"@", "main", false},          {"^", "main", false}};
  for (const auto& row : rows) EXPECT_EQ(qv::git::resolve_worktree_name(r, row.arg).value(), (ExpandedName{row.name, row.is_argument})) << row.arg;
  auto missing = qv::git::resolve_worktree_name(r, "-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No previous branch found in history; to see available worktrees, run qv list");
  EXPECT_TRUE(r.set_config_value("quorvel.history", "topic"));
  // The slash goes before the shortcut is looked up, so "-/" is read as "-" and gives topic with
  // the flag false.
  EXPECT_EQ(qv::git::resolve_worktree_name(r, "-/").value(), (ExpandedName{"topic", false}));
  EXPECT_EQ(qv::git::previous_branch(r).value()->first, feat);
  // The previous worktree has switched to another branch since: no previous target.
  sb.git({"switch", "-q", "other"}, feat);
  // feat now has other checked out while the history still says topic. The mismatch is a
  // successful result holding nothing, not an error.
  EXPECT_EQ(qv::git::previous_branch(open(feat)).value(), std::nullopt);

  sb.git({"switch", "-q", "--detach"}, feat);
  auto detached = qv::git::resolve_worktree_name(open(feat), "@");
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().message(), "Cannot resolve @ to current branch: not on a branch (detached HEAD)");
}

// The base of a new branch: the argument expanded, the default branch without one, and
// nothing checked to exist.
TEST_F(Resolution, BranchNamesFallBackToTheDefaultBranch) {
  Repository r = open(repo);
  EXPECT_TRUE(r.set_config_value("quorvel.history", "topic"));
  const std::pair<std::optional<std::string>, std::string> rows[] = {
      {std::nullopt, "main"}, {"^", "main"}, {"@", "main"}, {"-", "topic"}, {"feature/", "feature"}, {"nosuch", "nosuch"}};
  for (const auto& [arg, name] : rows) EXPECT_EQ(qv::git::resolve_branch_name(r, arg).value(), name) << arg.value_or("<none>");

  fs::path none = sb.make_repo("none");
  // Renaming main to x and adding y leaves two branches, neither called main, and no configured
  // default to settle it. An explicit y still works below, since it doesn't need the default.
  sb.git({"branch", "-m", "main", "x"}, none);
  sb.git({"branch", "y"}, none);
  auto missing = qv::git::resolve_branch_name(open(none), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Cannot determine default branch; specify the target explicitly, or to configure one, run qv config "
            "state default-branch set BRANCH");
  EXPECT_EQ(qv::git::resolve_branch_name(open(none), std::string("y")).value(), "y");
}

TEST_F(Resolution, TargetsOfStepsAndOfMerge) {
  sb.commit_file(repo, "a", "a", "a");
  sb.commit_file(repo, "b", "b", "b");
  Repository r = open(repo);
  // resolve_target_branch takes a revision expression such as HEAD~2 and hands back its text,
  // while resolve_target_ref insists on a branch. An unknown name therefore has two errors:
  // ReferenceNotFound for "nope" here, BranchNotFound for "feature-x" there.
  EXPECT_EQ(qv::git::resolve_target_branch(r, std::string("HEAD~2")).value(), "HEAD~2");
  EXPECT_TRUE(variant_of<GitError::BranchNotFound>(qv::git::resolve_target_ref(r, std::string("HEAD~2")).error()));
  EXPECT_TRUE(variant_of<GitError::ReferenceNotFound>(qv::git::resolve_target_branch(r, std::string("nope")).error()));
  EXPECT_EQ(qv::git::resolve_target_ref(r, std::string("../repo.feat")).value(), "topic");
  EXPECT_EQ(qv::git::resolve_target_branch(r, std::string("../repo.feat/")).value(), "topic");
  EXPECT_EQ(qv::git::resolve_target_ref(r, std::nullopt).value(), "main");
  auto bnf = qv::git::resolve_target_ref(r, std::string("feature-x"));
  ASSERT_TRUE(variant_of<GitError::BranchNotFound>(bnf.error()));
  EXPECT_TRUE(variant_of<GitError::BranchNotFound>(bnf.error())->show_create_hint);
  fs::create_directories(sb.root() / "plain dir");
  EXPECT_TRUE(variant_of<GitError::WorktreeNotFoundAtPath>(qv::git::resolve_target_ref(r, std::string("../plain dir")).error()));

  sb.git({"switch", "-q", "--detach"}, feat);
  Repository fresh = open(repo);
  auto detached = qv::git::resolve_target_ref(fresh, std::string("../repo.feat"));
  const auto* dh = variant_of<GitError::DetachedHead>(detached.error());
  ASSERT_TRUE(dh);
  EXPECT_EQ(qv::app_error::style::strip_ansi(*dh->action), "use " + qv::path::format_path_for_display(feat) + " as a target");
  EXPECT_EQ(dh->worktree, feat);

  // "^" is the default branch even when no such local branch exists.
  fs::path gone = sb.make_repo("gone");
  // release is configured but never created in gone. Asked for by "^" it fails as a missing
  // branch, but with no argument the failure is blamed on the configured default, as
  // StaleDefaultBranch.
  sb.git({"config", "quorvel.default-branch", "release"}, gone);
  EXPECT_TRUE(variant_of<GitError::BranchNotFound>(qv::git::resolve_target_ref(open(gone), std::string("^")).error()));
  EXPECT_TRUE(variant_of<GitError::StaleDefaultBranch>(qv::git::resolve_target_ref(open(gone), std::nullopt).error()));
  fs::path unborn = sb.root() / "unborn";
  // main is named by HEAD but has no commit yet, which is told apart from a default that doesn't
  // exist.
  sb.git({"init", "-q", "-b", "main", unborn.string()}, sb.root());
  EXPECT_TRUE(variant_of<GitError::UnbornDefaultBranch>(qv::git::resolve_target_branch(open(unborn), std::nullopt).error()));
}

TEST_F(Resolution, WorktreesByBranchThenPath) {
  sb.git({"worktree", "add", "-q", "--detach", (sb.root() / "repo.det").string()}, repo);
  fs::create_directories(sb.root() / "empty");
  // foreign holds an empty .git directory: it looks like a repository of its own but is not a
  // worktree of repo, unlike the plain directory empty.
  fs::create_directories(sb.root() / "foreign" / ".git");
  Repository r = open(repo);
  using W = ResolvedWorktree::Worktree;
  auto wt = [](const fs::path& p, std::optional<std::string> b) {
    return ResolvedWorktree{W{p, std::move(b), *qv::path::canonicalize(p)}};
  };
  EXPECT_EQ(qv::git::resolve_worktree_arg(r, "topic/").value(), wt(feat, "topic"));
  EXPECT_EQ(qv::git::resolve_worktree_arg(r, "@").value(), (ResolvedWorktree{W{repo, "main", repo}}));
  EXPECT_EQ(qv::git::resolve_worktree_arg(r, "../repo.det").value(), wt(sb.root() / "repo.det", std::nullopt));
  EXPECT_EQ(qv::git::resolve_worktree_arg(r, "../empty").value(), (ResolvedWorktree{ResolvedWorktree::Directory{"../empty"}}));  // as the user path resolves
  EXPECT_EQ(qv::git::resolve_worktree_arg(r, sb.root().string() + "/empty").value(),
            (ResolvedWorktree{ResolvedWorktree::Directory{sb.root() / "empty"}}));
  // The .git entry keeps foreign from counting as a Directory, so the argument falls through to
  // BranchOnly with its text unchanged. BranchOnly thus doesn't mean that such a branch exists.
  EXPECT_EQ(qv::git::resolve_worktree_arg(r, "../foreign").value(), (ResolvedWorktree{ResolvedWorktree::BranchOnly{"../foreign"}}));
  EXPECT_EQ(qv::git::resolve_worktree_arg(r, "other").value(), (ResolvedWorktree{ResolvedWorktree::BranchOnly{"other"}}));
  EXPECT_EQ(qv::git::resolve_worktree_arg(r, "^").value(), (ResolvedWorktree{W{repo, "main", repo}}));
  // A directory named like a branch never shadows it.
  fs::create_directories(repo / "other");
  EXPECT_EQ(qv::git::resolve_worktree_arg(r, "other").value(), (ResolvedWorktree{ResolvedWorktree::BranchOnly{"other"}}));

  // other is a real branch without a worktree, nosuch is neither branch nor path, and the two
  // failures get different errors.
  EXPECT_TRUE(variant_of<GitError::WorktreeNotFound>(qv::git::resolve_worktree_or_branch(r, "other").error()));
  EXPECT_TRUE(variant_of<GitError::WorktreeSelectorNotFound>(qv::git::resolve_worktree_or_branch(r, "nosuch").error()));
  EXPECT_EQ(qv::git::resolve_branch_arg(r, "topic", "get marker").value(), "topic");
  // The last argument is wording for the error only: "get marker" opens the action text when the
  // path leads to a detached worktree, and has no effect on the successful lookup of topic above.
  auto det = qv::git::resolve_branch_arg(r, "../repo.det", "get marker");
  const auto* dh = variant_of<GitError::DetachedHead>(det.error());
  ASSERT_TRUE(dh);
  EXPECT_EQ(qv::app_error::style::strip_ansi(*dh->action), "get marker — " + qv::path::format_path_for_display(sb.root() / "repo.det") + " is detached");
  auto here = qv::git::resolve_branch_arg(open(sb.root() / "repo.det"), "@", "get marker");
  ASSERT_TRUE(variant_of<GitError::DetachedHead>(here.error()));
  EXPECT_EQ(variant_of<GitError::DetachedHead>(here.error())->worktree, std::nullopt);

  EXPECT_TRUE(qv::git::is_stale_worktree_path(r, sb.root() / "gone").value());
  EXPECT_FALSE(qv::git::is_stale_worktree_path(r, feat).value());
  EXPECT_EQ(qv::git::primary_worktree(r).value(), repo);
}

TEST_F(Resolution, ABranchCheckedOutTwiceIsWarnedAboutOnce) {
  fs::path second = sb.root() / "second";
  // -f is needed because git refuses to check out a branch that another worktree already has.
  sb.git({"worktree", "add", "-q", "-f", second.string(), "topic"}, repo);
  Repository r = open(repo);
  std::optional<fs::path> found;
  std::string err = qvtest::capture_fd(2, [&] { found = qv::git::worktree_for_branch(r, "topic").value(); });
  EXPECT_EQ(found, feat);
  EXPECT_EQ(qv::app_error::style::strip_ansi(err),
            "▲ Branch topic is checked out in 2 worktrees; qv uses the first:\n"
            "  " + qv::path::format_path_for_display(feat) + "\n  " + qv::path::format_path_for_display(second) + "\n"
            "↳ To drop a duplicate, run " + qv::path::ShellCommand::qv().arg("remove").path(second).text() + "\n");
  err = qvtest::capture_fd(2, [&] { (void)qv::git::worktree_for_branch(r, "topic"); });
  EXPECT_EQ(err, "");
}

TEST_F(Resolution, BareRepositoryPrimaryWorktreeAndProjectConfig) {
  fs::path bare = sb.root() / "bare.git";
  sb.git({"clone", "-q", "--bare", repo.string(), bare.string()}, sb.root());
  sb.git({"config", "quorvel.default-branch", "main"}, bare);
  Repository r = open(bare);
  EXPECT_EQ(qv::git::primary_worktree(r).value(), std::nullopt);
  EXPECT_EQ(qv::git::primary_worktree_or_root(r).value(), r.worktree_root().value());
  EXPECT_EQ(qv::git::project_config_path(r).value(), std::nullopt);
  EXPECT_EQ(qv::git::project_config_from_bare(r), std::nullopt);  // the tree has no .config/qv.toml

  // Committed after the first clone, so bare lacks the file and a second clone is needed to have
  // it in a bare tree.
  sb.commit_file(repo, ".config/qv.toml", "[list]\n", "config");
  fs::path bare2 = sb.root() / "bare2.git";
  sb.git({"clone", "-q", "--bare", repo.string(), bare2.string()}, sb.root());
  sb.git({"config", "quorvel.default-branch", "main"}, bare2);
  auto copy = qv::git::project_config_from_bare(open(bare2));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->first, "[list]\n");
  EXPECT_EQ(copy->second, "main:.config/qv.toml");

  // topic was branched before the config was committed to main, so feat has no such file: the path
  // is computed, not checked for existence.
  EXPECT_EQ(qv::git::project_config_path(open(feat)).value(), *qv::path::canonicalize(feat) / ".config" / "qv.toml");
  setenv("QUORVEL_PROJECT_CONFIG_PATH", "conf/qv.toml", 1);
  // A relative override is joined to the worktree root, not to the current directory, which is
  // repo here.
  EXPECT_EQ(qv::git::project_config_path(open(feat)).value(), *qv::path::canonicalize(feat) / "conf" / "qv.toml");
  EXPECT_EQ(qv::git::project_config_from_bare(open(bare2)), std::nullopt);
  setenv("QUORVEL_PROJECT_CONFIG_PATH", "", 1);
  EXPECT_EQ(qv::git::project_config_path(open(feat)).value(), std::nullopt);
  // The C++ literal holds a single leading backslash. Such a value makes the call fail rather than
  // return an empty success.
  setenv("QUORVEL_PROJECT_CONFIG_PATH", "\\conf.toml", 1);
  EXPECT_FALSE(qv::git::project_config_path(open(feat)));
}

}  // namespace
