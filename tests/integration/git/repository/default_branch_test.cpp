// Default-branch detection: the stored value, the remote's HEAD, ls-remote against a local
// bare remote, remotes that do not answer, and each rule of local inference.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "git/error.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/repository.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using qv::git::Repository;

namespace {

// Each test builds a repository in which one source decides the default branch, then checks the
// name returned and, in most cases, what was left in quorvel.default-branch. detect opens a new
// handle per call, so answers kept by an earlier handle do not interfere, and stored reads the key
// back with a separate git command. A detected answer is written to that key unless the remote
// failed to reply, in which case a later run can ask again.
class DefaultBranch : public ::testing::Test {
 protected:
  void SetUp() override { sb.enter(); }
  std::string stored(const fs::path& repo) {
    // git config --get exits with an error code for a missing key, which is an expected outcome
    // here and becomes "<unset>".
    auto r = sb.run({"git", "config", "--get", "quorvel.default-branch"}, repo);
    return r.ok() ? std::string(qv::utils::trim(r.out)) : "<unset>";
  }
  std::optional<std::string> detect(const fs::path& repo) { return Repository::at(repo)->default_branch(); }
  qvtest::Sandbox sb;
};

TEST_F(DefaultBranch, StoredValueIsTrimmedAndUsedWithoutGit) {
  fs::path repo = sb.make_repo();
  sb.git({"config", "quorvel.default-branch", "  nosuch "}, repo);
  Repository r = *Repository::at(repo);
  // Loads the configuration snapshot before counting starts, so the zero below covers
  // default_branch alone.
  ASSERT_TRUE(r.config_value("core.bare"));
  qvtest::CountingGit git(sb);
  // The repository has no branch of this name: a stored value is taken without checking that the
  // branch exists.
  EXPECT_EQ(r.default_branch(), "nosuch");
  EXPECT_EQ(git.count(), 0u);
  fs::path other = sb.make_repo("other");
  sb.git({"config", "quorvel.default-branch", " "}, other);  // blank: detection runs
  EXPECT_EQ(detect(other), "main");
}

TEST_F(DefaultBranch, FromTheRemoteHeadRefOrLsRemote) {
  fs::path upstream = sb.make_repo("upstream");
  sb.git({"branch", "develop"}, upstream);
  sb.git({"clone", "-q", upstream.string(), (sb.root() / "clone").string()}, sb.root());
  fs::path clone = sb.root() / "clone";
  // Only the clone's own origin/HEAD moves to develop; the upstream's HEAD still names main, so
  // "develop" proves that the local ref was read.
  sb.git({"remote", "set-head", "origin", "develop"}, clone);
  EXPECT_EQ(detect(clone), "develop");
  EXPECT_EQ(stored(clone), "develop");

  // Without a local origin/HEAD the remote is asked.
  fs::path bare = sb.root() / "remote.git";
  sb.git({"init", "-q", "--bare", "-b", "trunk", bare.string()}, sb.root());
  fs::path repo = sb.make_repo("repo");
  // The push gives the remote's HEAD branch a commit. No fetch follows and the repository itself
  // has only main, so "trunk" can come only from asking the remote.
  sb.git({"push", "-q", bare.string(), "main:trunk"}, repo);
  sb.git({"remote", "add", "origin", bare.string()}, repo);
  EXPECT_EQ(detect(repo), "trunk");
  EXPECT_EQ(stored(repo), "trunk");
}

TEST_F(DefaultBranch, AnEmptyAnswerIsStoredAFailedQueryIsNot) {
  // A remote that answers without a symbolic HEAD (an empty repository): local inference
  // is final and stored.
  fs::path empty = sb.root() / "empty.git";
  sb.git({"init", "-q", "--bare", empty.string()}, sb.root());
  fs::path answered = sb.make_repo("answered");
  sb.git({"remote", "add", "origin", empty.string()}, answered);
  EXPECT_EQ(detect(answered), "main");
  EXPECT_EQ(stored(answered), "main");
  // A remote that cannot be reached: the local guess holds for this run only.
  fs::path failed = sb.make_repo("failed");
  sb.git({"remote", "add", "origin", (sb.root() / "missing.git").string()}, failed);
  EXPECT_EQ(detect(failed), "main");
  EXPECT_EQ(stored(failed), "<unset>");
}

TEST_F(DefaultBranch, ASilentRemoteIsAbandonedAfterTheLimitAndItsGuessNotStored) {
  fs::path repo = sb.make_repo();
  // A second branch keeps the rule for a single branch from deciding.
  sb.git({"branch", "topic"}, repo);
  sb.git({"remote", "add", "origin", "ssh://example.invalid/x.git"}, repo);
  fs::path ssh = sb.root() / "slow-ssh";
  // Takes the place of ssh and stays silent for longer than the upper bound checked below.
  qvtest::write_file(ssh, "#!/bin/sh\nsleep 60\n");
  fs::permissions(ssh, fs::perms::owner_all);
  // Git hands this variable to a shell, so the path has to be quoted.
  setenv("GIT_SSH_COMMAND", qvtest::sh_quote(ssh.string()).c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(detect(repo), "main");
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the remote was waited for, the upper one that the 60-second sleep
  // was cut short.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(stored(repo), "<unset>");
}

TEST_F(DefaultBranch, LocalInferenceRules) {
  fs::path only = sb.make_repo("only");
  // A single local branch is the answer whatever its name.
  sb.git({"branch", "-m", "main", "topic"}, only);
  EXPECT_EQ(detect(only), "topic");
  EXPECT_EQ(stored(only), "topic");

  fs::path empty = sb.root() / "empty";
  // Without a commit there is no branch ref to list; the name comes from the unborn branch that
  // HEAD points to.
  sb.git({"init", "-q", "-b", "trunk", empty.string()}, sb.root());
  EXPECT_EQ(detect(empty), "trunk");

  fs::path order = sb.make_repo("order");
  sb.git({"branch", "develop"}, order);
  sb.git({"branch", "-m", "main", "master"}, order);
  sb.git({"config", "init.defaultBranch", "absent"}, order);
  EXPECT_EQ(detect(order), "master");  // master precedes develop; a missing init.defaultBranch is skipped

  fs::path configured = sb.make_repo("configured");
  sb.git({"branch", "-m", "main", "x"}, configured);
  sb.git({"branch", "y"}, configured);
  // Neither x nor y is a customary name, so this setting decides, and its blanks are trimmed
  // before the branch is looked up.
  sb.git({"config", "init.defaultBranch", " y "}, configured);
  EXPECT_EQ(detect(configured), "y");

  fs::path none = sb.make_repo("none");
  // Two branches with no customary name: the checked-out x is not taken as a guess, and nothing is
  // stored.
  sb.git({"branch", "-m", "main", "x"}, none);
  sb.git({"branch", "y"}, none);
  Repository r = *Repository::at(none);
  EXPECT_EQ(r.default_branch(), std::nullopt);
  EXPECT_EQ(stored(none), "<unset>");
  // No explicit target means the default branch, so an undecided one becomes an error that tells
  // the user how to set it.
  auto target = qv::git::resolve_target_ref(r, std::nullopt);
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().message(),
            "Cannot determine default branch; specify the target explicitly, or to configure one, run qv config "
            "state default-branch set BRANCH");
}

}  // namespace
