// The repository layer against real temporary repositories, counting the git processes
// each query starts through a wrapper placed first on PATH.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <latch>
#include <map>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>

#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/worktrees.hpp"
#include "shell_exec/command_error.hpp"
#include "git/error.hpp"
#include "git/git.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/registry.hpp"
#include "git/tracking.hpp"
#include "path/canonical.hpp"
#include "path/base_directory.hpp"
#include "utils/test_reset.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "utils/io_error.hpp"

namespace fs = std::filesystem;
using qv::git::Repository;

namespace {

// Each test sets up repositories with the sandbox, lets the library query them, and checks the
// answers and often how many git processes they took. Two kinds of memory are told apart:
// process-wide tables keyed by directory, which outlive a handle, and the cells of one handle,
// shared with its copies. calls() hands over the recorded command lines and empties the record, so
// each count covers the stretch since the previous one; the sandbox's own git commands are not in
// it. A change made outside the library is seen through a new handle, or through a reader that
// asks git afresh.
class GitRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    git_.emplace(sb);
  }
  // The git command lines run by the library since the last call.
  std::vector<std::string> calls() { return git_->take(); }
  static std::string joined(const std::vector<std::string>& v) { return qvtest::CountingGit::joined(v); }

  qvtest::Sandbox sb;
  // Filled in SetUp, because the wrapper needs a sandbox that has already been entered.
  std::optional<qvtest::CountingGit> git_;
};

// The record is taken once into c_, since a second calls() for the failure message would come back
// empty.
#define EXPECT_GIT_CALLS(n)                 \
  do {                                      \
    auto c_ = calls();                      \
    EXPECT_EQ(c_.size(), size_t(n)) << joined(c_); \
  } while (0)

// The library answers with canonical paths, while the temporary directory may be reached through a
// symlink. The result is dereferenced unchecked, so use it only on paths that resolve.
fs::path canon(const fs::path& p) { return *qv::path::canonicalize(p); }

TEST_F(GitRepo, OpenRunsRevParseOncePerDirectory) {
  fs::path repo = sb.make_repo();
  auto a = Repository::at(repo);
  ASSERT_TRUE(a) << a.error().full_message();
  EXPECT_EQ(a->git_common_dir(), canon(repo / ".git"));
  // Served from the process-wide table: the common directory found by the first open is remembered
  // for this path, although each open gets its own cells.
  auto b = Repository::at(repo);
  ASSERT_TRUE(b);
  EXPECT_GIT_CALLS(1);
  // Separate cells.
  EXPECT_NE(&a->cache(), &b->cache());
  EXPECT_EQ(a->logs_dir(), canon(repo / ".git") / "qv" / "logs");
  EXPECT_EQ(a->current_worktree().path(), canon(repo));
  // A clone shares the cells.
  Repository c = *a;
  EXPECT_EQ(&c.cache(), &a->cache());
}

TEST_F(GitRepo, OpenOutsideRepositoryFailsWithGitsMessage) {
  fs::path plain = sb.root() / "plain";
  fs::create_directories(plain);
  auto r = Repository::at(plain);
  ASSERT_FALSE(r);
  // Said in words, over the failed command; git's own message is in its report.
  EXPECT_EQ(r.error().full_message(), "Not in a git repository: git rev-parse --git-common-dir failed (exit code 128)");
  EXPECT_TRUE(qv::git::repository::outside_repository(r.error()));
  auto report = qv::git::error::first_in_chain(r.error());
  ASSERT_TRUE(report);
  EXPECT_NE(report->find("not a git repository"), std::string::npos) << *report;
  // A directory that does not exist fails earlier, when the child process is started, so the error
  // speaks of executing and not of a missing repository.
  auto missing = Repository::at(sb.root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to execute: git rev-parse --git-common-dir");
  // Failures are not remembered.
  sb.git({"init", "-q"}, plain);
  EXPECT_TRUE(Repository::at(plain));
}

TEST_F(GitRepo, PrewarmFillsTablesAndFirstOpenStartsNoChild) {
  fs::path repo = sb.make_repo();
  // prewarm works on the base directory, so this has to come first.
  qv::path::set_base_directory(repo);
  qv::git::prewarm();
  EXPECT_GIT_CALLS(2);  // the rev-parse batch and the config snapshot
  EXPECT_EQ(qv::git::worktree_branch_cache().get(canon(repo)), std::optional<std::string>("main"));
  EXPECT_EQ(qv::git::worktree_root_cache().get(canon(repo)), canon(repo));
  EXPECT_EQ(qv::git::worktree_git_dir_cache().get(canon(repo)), canon(repo / ".git"));
  // Both the open and the configuration read below are answered from what prewarm stored, hence no
  // child process.
  auto r = Repository::current();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->config_value("user.name").value(), "Test User");
  EXPECT_GIT_CALLS(0);
  qv::git::prewarm();  // a second call does nothing
  EXPECT_GIT_CALLS(0);
}

TEST_F(GitRepo, PrewarmInBareRepositoryAndUnbornBranch) {
  fs::path bare = sb.root() / "bare.git";
  sb.git({"init", "-q", "--bare", bare.string()}, sb.root());
  qv::path::set_base_directory(bare);
  qv::git::prewarm();
  // This table is asked with the directory as it was given, the worktree tables with the canonical
  // path.
  EXPECT_EQ(qv::git::git_common_dir_cache().get(bare), canon(bare));
  // A bare repository has no worktree top directory, so no root may be recorded for it.
  EXPECT_FALSE(qv::git::worktree_root_cache().contains(canon(bare)));

  fs::path empty = sb.root() / "empty";
  sb.git({"init", "-q", empty.string()}, sb.root());
  qv::utils::reset_for_tests();  // the -C directory is set once per run
  qv::path::set_base_directory(empty);
  qv::git::prewarm();
  EXPECT_EQ(qv::git::git_common_dir_cache().get(empty), canon(empty / ".git"));
  EXPECT_TRUE(qv::git::worktree_root_cache().contains(canon(empty)));
  // An unborn branch leaves no entry at all, so the table claims nothing about it.
  EXPECT_FALSE(qv::git::worktree_branch_cache().contains(canon(empty)));

  fs::path detached = sb.make_repo("detached");
  sb.git({"checkout", "-q", "--detach"}, detached);
  qv::utils::reset_for_tests();  // the -C directory is set once per run
  qv::path::set_base_directory(detached);
  qv::git::prewarm();
  // Two layers: the outer optional tells whether there is an entry, the inner one holds the
  // branch. A detached HEAD is a known fact, so it has an entry without a name, unlike the unborn
  // branch above.
  auto branch = qv::git::worktree_branch_cache().get(canon(detached));
  ASSERT_TRUE(branch);
  EXPECT_EQ(*branch, std::nullopt);
}

TEST_F(GitRepo, PrewarmWithWorktreeConfigKeepsCommonDirSnapshot) {
  fs::path repo = sb.make_repo();
  fs::path wt = sb.root() / "wt";
  sb.git({"worktree", "add", "-q", "-b", "f", wt.string()}, repo);
  // With this extension on, config --worktree writes to a file that belongs to one worktree. It
  // has to be enabled before the next command.
  sb.git({"config", "extensions.worktreeConfig", "true"}, repo);
  sb.git({"config", "--worktree", "qv.only-here", "yes"}, wt);
  qv::path::set_base_directory(wt);
  qv::git::prewarm();
  EXPECT_EQ(qv::git::git_common_dir_cache().get(wt), canon(repo / ".git"));
  // The snapshot stands for the common directory, which all worktrees share, so the value set for
  // wt alone must not appear in it.
  auto snap = qv::git::config_snapshot_cache().get(wt);
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)->last("extensions.worktreeconfig"), "true");
  EXPECT_EQ((*snap)->last("qv.only-here"), std::nullopt);
}

TEST_F(GitRepo, ConfigSnapshotIsReadOnceAndSeesOwnWrites) {
  fs::path repo = sb.make_repo();
  sb.git({"config", "branch.Main.remote", "origin"}, repo);
  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  calls();
  // Section and variable names ignore case, the middle part does not: BRANCH.Main.REMOTE finds
  // branch.Main.remote, and branch.main.remote does not.
  EXPECT_EQ(r->config_value("BRANCH.Main.REMOTE").value(), "origin");
  EXPECT_EQ(r->config_value("branch.main.remote").value(), std::nullopt);
  EXPECT_EQ(r->config_value("core.bare").value(), "false");
  EXPECT_GIT_CALLS(1);
  ASSERT_TRUE(r->set_config_value("quorvel.default-branch", "trunk"));
  // The write also updates the snapshot in memory, so this read and default_branch see "trunk"
  // without running git again.
  EXPECT_EQ(r->config_value("quorvel.default-branch").value(), "trunk");
  EXPECT_EQ(r->default_branch(), "trunk");
  EXPECT_GIT_CALLS(1);  // only the write
  EXPECT_TRUE(r->unset_config_value("quorvel.default-branch").value());
  // Git exits with 5 when the key to unset is absent. That is reported as false, meaning nothing
  // was removed, and not as an error.
  EXPECT_FALSE(r->unset_config_value("quorvel.default-branch").value());  // exit 5 is success
  EXPECT_EQ(r->config_value("quorvel.default-branch").value(), std::nullopt);
  // One run for each unset; the read between them and this line was answered from memory.
  EXPECT_GIT_CALLS(2);
  // A fresh handle reads git again and agrees.
  auto fresh = Repository::at(repo);
  EXPECT_EQ(fresh->config_value("quorvel.default-branch").value(), std::nullopt);
}

TEST_F(GitRepo, RunnersReportExitCodes) {
  fs::path repo = sb.make_repo();
  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->run_git_check({"merge-base", "--is-ancestor", "HEAD", "HEAD"}).value());
  // The second commit makes HEAD~1 exist and gives the next check a commit that is no ancestor.
  sb.commit_file(repo, "b.txt", "b", "second");
  EXPECT_FALSE(r->run_git_check({"merge-base", "--is-ancestor", "HEAD", "HEAD~1"}).value());
  // Exit code 1 is the answer "no" and becomes false; an unknown revision makes git exit with
  // another code, which has to stay an error.
  auto bad = r->run_git_check({"merge-base", "--is-ancestor", "nope", "HEAD"});
  EXPECT_FALSE(bad);
  // This runner hands the exit code to the caller, so a nonzero code is still a successful result.
  auto unset = r->run_git_output({"config", "--unset-all", "no.such"});
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->status.code, 5);
  EXPECT_TRUE(qv::git::rev_parse_commit(*r, "HEAD~1").value());
  // A revision that starts with a dash is looked up like any other name; not finding it is false,
  // not an error.
  EXPECT_FALSE(qv::git::rev_parse_commit(*r, "-no-such").value());
  EXPECT_FALSE(qv::git::rev_parse_commit(*r, "nope").value());
  // Invalid UTF-8 in output is replaced in text, kept in bytes.
  qvtest::write_file(repo / "caf\xe9", "x");
  // The lone byte E9 is not valid UTF-8 and turns into U+FFFD, which is EF BF BD in bytes. With -z
  // git prints the name unquoted, so the byte reaches the reader as it is.
  EXPECT_NE(r->run_git({"ls-files", "-z", "--others"})->find("caf\xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(r->run_git_bytes({"ls-files", "-z", "--others"})->find("caf\xe9"), std::string::npos);
}

TEST_F(GitRepo, WorktreeListWithLinkedLockedPrunableAndRebasing) {
  fs::path repo = sb.make_repo();
  sb.git({"worktree", "add", "-q", "-b", "feature", (sb.root() / "wt-feature").string()}, repo);
  sb.git({"worktree", "add", "-q", "-b", "locked", (sb.root() / "wt-locked").string()}, repo);
  sb.git({"worktree", "lock", "--reason", "on a usb disk", (sb.root() / "wt-locked").string()}, repo);
  sb.git({"worktree", "add", "-q", "-b", "gone", (sb.root() / "wt-gone").string()}, repo);
  // Deleting the directory without git leaves its administrative entry behind, and git then lists
  // the worktree as prunable.
  fs::remove_all(sb.root() / "wt-gone");
  // A detached worktree stopped in the middle of a rebase of branch "rebasing".
  fs::path rb = sb.root() / "wt-rebase";
  sb.git({"worktree", "add", "-q", "-b", "rebasing", rb.string()}, repo);
  sb.commit_file(rb, "conflict.txt", "theirs\n", "on rebasing");
  sb.commit_file(repo, "conflict.txt", "ours\n", "on main");
  // Both branches add conflict.txt with different content, so the rebase must stop halfway and
  // leave HEAD detached.
  EXPECT_FALSE(sb.run({"git", "rebase", "main"}, rb).ok());

  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  calls();
  auto list = qv::git::list_worktrees(*r);
  ASSERT_TRUE(list) << list.error().full_message();
  // The main worktree and the four linked ones; the deleted wt-gone is still listed.
  ASSERT_EQ((*list)->size(), 5u);
  const auto& wts = **list;
  // After a miss the first entry is returned, only to have something to refer to; ADD_FAILURE has
  // already failed the test.
  auto at = [&](const char* name) -> const qv::git::WorktreeInfo& {
    for (const auto& w : wts)
      if (w.path.filename() == name) return w;
    ADD_FAILURE() << name;
    return wts[0];
  };
  EXPECT_EQ(wts[0].path, repo);
  EXPECT_EQ(wts[0].branch, "main");
  EXPECT_EQ(at("wt-feature").branch, "feature");
  EXPECT_EQ(at("wt-locked").locked, "on a usb disk");
  EXPECT_TRUE(at("wt-gone").prunable.has_value());
  EXPECT_FALSE(at("wt-feature").prunable.has_value());
  // Git lists a worktree in the middle of a rebase as detached. The branch name is recovered from
  // the rebase state in its git directory, and detached stays true beside it.
  EXPECT_EQ(at("wt-rebase").branch, "rebasing");
  EXPECT_TRUE(at("wt-rebase").detached);
  // The listing plus one git-dir query for the rebasing worktree.
  EXPECT_GIT_CALLS(2);
  ASSERT_TRUE(qv::git::list_worktrees(*r));
  EXPECT_GIT_CALLS(0);

  // Prefilled worktree facts spare the git-dir query on a fresh handle.
  qv::git::prefill_worktree_facts(wts);
  EXPECT_EQ(qv::git::worktree_git_dir_cache().get(canon(rb)), canon(repo / ".git" / "worktrees" / "wt-rebase"));
  // No root is recorded for a worktree whose directory is gone.
  EXPECT_FALSE(qv::git::worktree_root_cache().contains(sb.root() / "wt-gone"));
  auto again = Repository::at(rb);
  ASSERT_TRUE(again);
  calls();
  ASSERT_TRUE(qv::git::list_worktrees(*again));
  // Only the listing runs: the git directory of wt-rebase, which cost a second run before, now
  // comes from the prefilled table.
  EXPECT_GIT_CALLS(1);
  EXPECT_EQ(again->git_common_dir(), r->git_common_dir());
}

// Inside a git hook GIT_DIR names the hook's repository; the git-dir query of a rebasing
// worktree must still answer for that worktree.
TEST_F(GitRepo, RebasingWorktreeKeepsItsBranchWithGitDirSet) {
  fs::path repo = sb.make_repo();
  fs::path rb = sb.root() / "wt-rebase";
  sb.git({"worktree", "add", "-q", "-b", "rebasing", rb.string()}, repo);
  sb.commit_file(rb, "conflict.txt", "theirs\n", "on rebasing");
  sb.commit_file(repo, "conflict.txt", "ours\n", "on main");
  EXPECT_FALSE(sb.run({"git", "rebase", "main"}, rb).ok());

  // GIT_DIR overrides git's search from the current directory, so a child that inherits it would
  // answer for the main repository even when started inside wt-rebase.
  setenv("GIT_DIR", canon(repo / ".git").c_str(), 1);
  auto r = Repository::at(repo);
  ASSERT_TRUE(r) << r.error().full_message();
  auto list = qv::git::list_worktrees(*r);
  ASSERT_TRUE(list) << list.error().full_message();
  ASSERT_EQ((*list)->size(), 2u);
  const auto& w = (**list)[1];
  EXPECT_EQ(w.path.filename(), "wt-rebase");
  EXPECT_TRUE(w.detached);
  EXPECT_EQ(w.branch, "rebasing");
  // Had the variable leaked into the query, this entry would hold repo/.git and stay wrong for
  // later readers of the table.
  EXPECT_EQ(qv::git::worktree_git_dir_cache().get(canon(rb)), canon(repo / ".git" / "worktrees" / "wt-rebase"));
}

// Eight threads asking the same fact of one new directory share one git run: the others
// wait for its answer instead of starting their own.
TEST_F(GitRepo, ConcurrentCallersForOneNewDirectoryShareOneGitRun) {
  fs::path repo = sb.make_repo();
  fs::path wt = sb.root() / "wt";
  sb.git({"worktree", "add", "-q", "-b", "feat", wt.string()}, repo);
  qvtest::write_file(wt / "new.txt", "x\n");
  // A slow git in front of the counting one, so that every thread arrives while it runs.
  fs::path slow = sb.root() / "slow-bin";
  // The script calls the counting git by its full path; a plain "git" would find this script again
  // through PATH.
  qvtest::write_file(slow / "git", "#!/bin/sh\nsleep 0.2\nexec " + qvtest::sh_quote((sb.root() / "counting-bin" / "git").string()) + " \"$@\"\n");
  fs::permissions(slow / "git", fs::perms::owner_all);
  // Put in front of the counting directory already on PATH, so each run is delayed first and
  // counted afterwards.
  setenv("PATH", (slow.string() + ":" + std::getenv("PATH")).c_str(), 1);

  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  qv::git::WorkingTree tree(canon(wt), *r);
  // Drops the run made by opening the repository, so the first fact starts from zero.
  calls();
  // Each question turns a failure into a text that differs from the wanted answer, so an error in
  // one thread shows up as a wrong value.
  struct Fact {
    const char* name;
    std::function<std::string()> ask;
    std::string want;
  } facts[] = {
      {"root", [&] { return tree.root().string(); }, canon(wt).string()},
      {"git_dir", [&] { return tree.git_dir().value_or("failed").string(); },
       canon(repo / ".git" / "worktrees" / "wt").string()},
      {"branch", [&] { return tree.branch().value_or("none"); }, "feat"},
      {"status", [&] { return tree.status_snapshot().value_or("failed"); }, "?? new.txt\n"},
  };
  constexpr int kThreads = 8;
  for (const auto& fact : facts) {
    std::vector<std::string> answers(kThreads);
    // Holds the threads back until all eight have arrived. Otherwise the first could finish before
    // the last starts, and a remembered answer would hide callers that do not wait for each other.
    std::latch start(kThreads);
    {
      // A jthread joins when it is destroyed, so leaving this block guarantees that the answers
      // are complete before they are read.
      std::vector<std::jthread> threads;
      for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          // Each thread writes only its own element of a vector that is already at full size, so
          // no lock is needed.
          answers[i] = fact.ask();
        });
    }
    for (const auto& a : answers) EXPECT_EQ(a, fact.want) << fact.name;
    auto c = calls();
    EXPECT_EQ(c.size(), 1u) << fact.name << "\n" << joined(c);
  }
}

TEST_F(GitRepo, BareRepositoryListsOnlyLinkedWorktrees) {
  fs::path src = sb.make_repo("src");
  fs::path bare = sb.root() / "bare.git";
  sb.git({"clone", "-q", "--bare", src.string(), bare.string()}, sb.root());
  sb.git({"worktree", "add", "-q", (sb.root() / "bare-main").string(), "main"}, bare);
  auto r = Repository::at(bare);
  ASSERT_TRUE(r);
  auto list = qv::git::list_worktrees(*r);
  ASSERT_TRUE(list) << list.error().full_message();
  // Git lists the bare repository itself as well. It has no working tree and is left out, so only
  // bare-main remains.
  ASSERT_EQ((*list)->size(), 1u);
  EXPECT_EQ((*list)->front().branch, "main");
  // With no worktree top to name, the root of a bare repository is the repository directory
  // itself.
  EXPECT_EQ(r->worktree_root().value(), canon(bare));
}

TEST_F(GitRepo, BranchesWithUpstreamsAndRemoteTracking) {
  fs::path origin = sb.make_repo("origin");
  sb.git({"branch", "shared"}, origin);
  sb.git({"branch", "doomed"}, origin);
  fs::path repo = sb.root() / "clone";
  sb.git({"clone", "-q", origin.string(), repo.string()}, sb.root());
  sb.git({"checkout", "-q", "-b", "doomed", "origin/doomed"}, repo);
  // Tracks a local branch, so its upstream is plain "main" and belongs to no remote.
  sb.git({"checkout", "-q", "-b", "local-up", "--track", "main"}, repo);
  sb.git({"checkout", "-q", "main"}, repo);
  sb.git({"branch", "-D", "doomed"}, origin);
  // Pruning removes origin/doomed but leaves the local branch and its upstream settings: an
  // upstream that is configured and no longer exists.
  sb.git({"fetch", "-q", "--prune"}, repo);

  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  calls();
  auto snap = qv::git::all_branches(*r);
  ASSERT_TRUE(snap) << snap.error().full_message();
  EXPECT_GIT_CALLS(2);  // one listing of both kinds and the config snapshot for the remote names
  const auto* doomed = snap->get("doomed");
  ASSERT_NE(doomed, nullptr);
  EXPECT_EQ(doomed->upstream, std::nullopt);  // its upstream is gone
  const auto* up = snap->get("local-up");
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->upstream, "main");
  EXPECT_EQ(up->upstream_remote, std::nullopt);
  const auto* main = snap->get("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->upstream, "origin/main");
  EXPECT_EQ(main->upstream_remote, "origin");
  bool has_head = false, has_shared = false;
  for (const auto& rb : snap->remote()) {
    // origin/HEAD is a symbolic ref to a branch and not a branch of its own, so it must not appear
    // among the remote branches.
    has_head |= rb.branch == "HEAD";
    has_shared |= rb.short_name == "origin/shared" && rb.remote == "origin";
  }
  EXPECT_FALSE(has_head);
  EXPECT_TRUE(has_shared);
  // Short and full names of a remote branch lead to the same commit.
  EXPECT_EQ(snap->commit_of("origin/shared"), snap->commit_of("refs/remotes/origin/shared"));
  // Cells were filled by the snapshot: single-branch queries run nothing.
  EXPECT_TRUE(qv::git::local_branch_ref(*r, "main").value().has_value());
  EXPECT_FALSE(qv::git::local_branch_ref(*r, "nope").value().has_value());
  // The three are main, doomed and local-up.
  EXPECT_EQ(qv::git::local_branch_names(*r)->size(), 3u);
  auto cands = qv::git::branch_candidates(*r, true);
  ASSERT_TRUE(cands);
  EXPECT_GIT_CALLS(1);  // only the worktree list
  EXPECT_EQ(cands->front().name, "main");
  // shared exists only on origin, so it is offered by its name without the remote and comes last;
  // main is already covered by its local branch.
  EXPECT_EQ(cands->back().name, "shared");
  EXPECT_EQ(cands->back().kind, qv::git::BranchCandidate::Kind::Remote);
}

// A snapshot of named branches: tips of checked-out branches from the worktree listing,
// the others from `show-ref --verify`, which stops at the first missing name (the rest are
// asked again); a name that is no branch is left out, and an upstream is asked only of the
// branch that has one configured.
TEST_F(GitRepo, NamedBranchesSnapshotReadsOnlyTheTipsTheListingLacks) {
  fs::path origin = sb.make_repo("origin");
  fs::path repo = sb.root() / "clone";
  sb.git({"clone", "-q", origin.string(), repo.string()}, sb.root());
  sb.git({"branch", "a"}, repo);
  sb.git({"branch", "b"}, repo);
  sb.git({"worktree", "add", "-q", "-b", "c", (sb.root() / "c").string()}, repo);
  // Moves c away from the commit the other branches share, so a mixed-up tip would be noticed.
  sb.git({"commit", "-q", "--allow-empty", "-m", "on c"}, sb.root() / "c");
  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  auto worktrees = qv::git::list_worktrees(*r);
  ASSERT_TRUE(worktrees);
  std::map<std::string, std::string> tips;
  for (const char* name : {"a", "b", "c", "main"})
    tips[name] = qvtest::split_lines(sb.git({"rev-parse", std::string("refs/heads/") + name}, repo)).at(0);
  auto tip = [&](const std::string& name) { return tips.at(name); };
  // Loads the snapshot before counting, so it does not show up among the three runs below.
  ASSERT_TRUE(r->config_value("core.bare"));  // the configuration snapshot, as a run has it
  calls();

  // c and main are checked out, so the listing already shows their tips. That leaves a, nope and b
  // to ask for, with the repeated a asked once.
  auto named = qv::git::snapshot_of_named_branches(*r, **worktrees, {"c", "a", "nope", "b", "main", "a"}, "main");
  ASSERT_TRUE(named) << named.error().full_message();
  for (const char* name : {"a", "b", "c", "main"}) {
    ASSERT_NE(named->get(name), nullptr) << name;
    EXPECT_EQ(named->get(name)->commit_sha, tip(name)) << name;
  }
  EXPECT_EQ(named->get("nope"), nullptr);
  EXPECT_TRUE(named->looked_up("nope"));  // absent: no such branch, nothing to look further for
  EXPECT_FALSE(named->looked_up("other"));
  EXPECT_EQ(named->local().size(), 4u);
  EXPECT_EQ(named->get("main")->upstream, "origin/main");
  EXPECT_EQ(named->get("main")->upstream_remote, "origin");
  EXPECT_EQ(named->commit_of("origin/main"), tip("main"));
  EXPECT_EQ(named->get("a")->upstream, std::nullopt);
  auto c = calls();
  // Sorted so that the checks do not depend on the order in which the queries ran.
  std::sort(c.begin(), c.end());
  ASSERT_EQ(c.size(), 3u) << joined(c);
  EXPECT_EQ(c[0], "rev-parse main@{upstream} --abbrev-ref main@{upstream}");
  // This run gives a and stops at nope, so b is still open and is asked again alone in the run
  // below.
  EXPECT_EQ(c[1], "show-ref --verify refs/heads/a refs/heads/nope refs/heads/b");
  EXPECT_EQ(c[2], "show-ref --verify refs/heads/b");

  // Branches whose tips the listing shows, without an upstream: no git at all.
  auto listed = qv::git::snapshot_of_named_branches(*r, **worktrees, {"c"}, "c");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->get("c")->commit_sha, tip("c"));
  EXPECT_GIT_CALLS(0);
}

// The tips readers take whichever list is loaded; told that no dates of a kind are needed,
// they list that kind without them, while the dated lists stay their own listings with dates.
TEST_F(GitRepo, TipsReadersListWithoutDatesOnlyWhenToldAndNeverServeTheDatedList) {
  fs::path origin = sb.make_repo("origin");
  fs::path repo = sb.root() / "clone";
  sb.git({"clone", "-q", origin.string(), repo.string()}, sb.root());
  sb.git({"branch", "second"}, repo);
  // The dated lists come from temporary handles and serve as the reference; the handle used below
  // starts with empty cells.
  auto dated = qv::git::list_local_branches(*Repository::at(repo));
  auto dated_remote = qv::git::list_remote_branches(*Repository::at(repo));
  ASSERT_TRUE(dated);
  ASSERT_TRUE(dated_remote);
  ASSERT_FALSE(dated_remote->empty());

  auto told = Repository::at(repo);
  ASSERT_TRUE(told);
  // Must come before the first listing, because a handle keeps the list it has loaded.
  qv::git::skip_local_branch_dates(*told);
  qv::git::skip_remote_branch_dates(*told);
  calls();
  auto tips = qv::git::list_local_branch_tips(*told);
  auto remote_tips = qv::git::list_remote_branch_tips(*told);
  ASSERT_TRUE(tips);
  ASSERT_TRUE(remote_tips);
  EXPECT_GIT_CALLS(3);  // the two listings, and the config snapshot for the remote names
  ASSERT_EQ(tips->size(), dated->size());
  for (const auto& b : *dated) {
    auto same = qv::git::local_branch_ref(*told, b.name);
    ASSERT_TRUE(same && *same) << b.name;
    EXPECT_EQ((*same)->commit_sha, b.commit_sha);
    EXPECT_EQ((*same)->upstream, b.upstream);
    // Zero stands for a date that was not read; commit and upstream must still equal those of the
    // dated list.
    EXPECT_EQ((*same)->committer_time, 0);
  }
  ASSERT_EQ(remote_tips->size(), dated_remote->size());
  for (const auto& r : *dated_remote) {
    auto same = std::find_if(remote_tips->begin(), remote_tips->end(),
                             [&](const qv::git::RemoteBranch& t) { return t.short_name == r.short_name; });
    ASSERT_NE(same, remote_tips->end()) << r.short_name;
    EXPECT_EQ(same->commit_sha, r.commit_sha);
    EXPECT_EQ(same->committer_time, 0);
  }
  EXPECT_EQ(qv::git::local_branch_names(*told)->size(), dated->size());
  EXPECT_EQ(qv::git::branch_of_remote_ref(*told, dated_remote->front().short_name), dated_remote->front().branch);
  // Names and remote refs are answered from the undated lists already loaded.
  EXPECT_GIT_CALLS(0);
  auto sorted = qv::git::list_local_branches(*told);
  auto sorted_remote = qv::git::list_remote_branches(*told);
  ASSERT_TRUE(sorted);
  ASSERT_TRUE(sorted_remote);
  // A list without dates must not be handed out as a dated one, where zeros would spoil an order
  // by time. Each kind is therefore listed once more.
  EXPECT_GT(sorted->front().committer_time, 0);
  EXPECT_GT(sorted_remote->front().committer_time, 0);
  EXPECT_GIT_CALLS(2);
  // Once the dated lists are there, the tips readers take them.
  EXPECT_GT(qv::git::list_local_branch_tips(*told)->front().committer_time, 0);
  EXPECT_GT(qv::git::list_remote_branch_tips(*told)->front().committer_time, 0);

  auto untold = Repository::at(repo);
  ASSERT_TRUE(untold);
  calls();
  EXPECT_GT(qv::git::list_local_branch_tips(*untold)->front().committer_time, 0);
  EXPECT_GT(qv::git::list_remote_branch_tips(*untold)->front().committer_time, 0);
  (void)qv::git::list_local_branches(*untold);
  (void)qv::git::list_remote_branches(*untold);
  // A handle not told to skip dates loads the dated lists for the tips readers, and the dated
  // readers then reuse them: two listings and the configuration snapshot.
  EXPECT_GIT_CALLS(3);
}

TEST_F(GitRepo, LocalBranchShadowsRemoteNamedLikeIt) {
  // A remote called "feature" whose branch "x" reads "feature/x", like the local branch.
  fs::path other = sb.make_repo("other");
  sb.git({"branch", "x"}, other);
  fs::path repo = sb.make_repo();
  sb.git({"remote", "add", "feature", other.string()}, repo);
  sb.git({"fetch", "-q", "feature"}, repo);
  sb.git({"checkout", "-q", "-b", "feature/x"}, repo);
  // One extra commit makes the local feature/x differ from the remote branch, so the two checks at
  // the end can tell which one was found.
  sb.commit_file(repo, "unpushed.txt", "work\n", "unpushed work");
  auto r = Repository::at(repo);
  auto snap = qv::git::all_branches(*r);
  ASSERT_TRUE(snap);
  std::string local = sb.git({"rev-parse", "refs/heads/feature/x"}, repo);
  // Removes the newline that rev-parse prints.
  local.pop_back();
  // The ambiguous short name means the local branch; the remote one is reached by its full ref
  // name. The other way round, the unpushed commit would go unnoticed.
  EXPECT_EQ(snap->commit_of("feature/x"), local);
  EXPECT_NE(snap->commit_of("refs/remotes/feature/x"), local);
}

// Each listing runs once per handle however many callers ask; a branch made after it is
// missed by that handle's lists only: the fresh snapshot and a handle opened again see it.
TEST_F(GitRepo, BranchListsRunOncePerHandleAndFreshReadsSeeMovedRefs) {
  fs::path repo = sb.make_repo();
  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  calls();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(qv::git::list_local_branches(*r));
    ASSERT_TRUE(qv::git::list_remote_branches(*r));
  }
  ASSERT_TRUE(qv::git::local_branch_ref(*r, "main"));
  // The copy shares the cells, so its listing adds nothing to the count.
  Repository clone = *r;
  ASSERT_TRUE(qv::git::list_local_branches(clone));
  EXPECT_GIT_CALLS(3);  // two listings and the config snapshot for the remote names

  // Created outside the library, so the handle is not told and keeps serving its old list.
  sb.git({"branch", "late"}, repo);
  calls();
  auto names = [](const std::vector<qv::git::LocalBranch>& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b.name);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(qv::git::list_local_branches(*r).value()), (std::vector<std::string>{"main"}));
  EXPECT_GIT_CALLS(0);
  // The snapshot asks git anew instead of using the lists the handle has kept, so it sees the late
  // branch.
  auto snap = qv::git::all_branches(*r);
  ASSERT_TRUE(snap);
  EXPECT_EQ(names(snap->local()), (std::vector<std::string>{"late", "main"}));
  EXPECT_GIT_CALLS(1);  // both kinds in one listing
  auto fresh = Repository::at(repo);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(names(qv::git::list_local_branches(*fresh).value()), (std::vector<std::string>{"late", "main"}));
  EXPECT_TRUE(qv::git::local_branch_ref(*fresh, "late").value().has_value());
  EXPECT_GIT_CALLS(2);  // the listing and the configuration its upstream fields come from
}

TEST_F(GitRepo, FactsSparseAbbrevIdentityVersion) {
  fs::path repo = sb.make_repo();
  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sparse_checkout_paths(), std::nullopt);
  EXPECT_EQ(r->worktree_root().value(), canon(repo));
  // Without a remote the canonical path serves as the identifier.
  EXPECT_EQ(r->project_identifier()->identifier, canon(repo).string());
  auto v = Repository::git_version();
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->at_least(2, 43, 0)) << v->text;
  // Nothing has been fetched yet, so there is no time to report.
  EXPECT_EQ(qv::git::last_fetch_time(*r), std::nullopt);
  EXPECT_FALSE(qv::git::commit_gpg_sign(*r).value());

  sb.git({"config", "core.abbrev", "12"}, repo);
  // "yes" is one of git's spellings of true and has to be read as such.
  sb.git({"config", "commit.gpgSign", "yes"}, repo);
  sb.git({"sparse-checkout", "set", "docs", "src"}, repo);
  sb.git({"remote", "add", "origin", "git@github.com:Owner/Repo.git"}, repo);
  // The first handle keeps the configuration it has read, so the new settings need a new handle.
  auto fresh = Repository::at(repo);
  EXPECT_EQ(fresh->short_hash_length(), 12u);
  EXPECT_EQ(fresh->sparse_checkout_paths(), (std::vector<std::string>{"docs", "src"}));
  EXPECT_TRUE(qv::git::commit_gpg_sign(*fresh).value());
  auto id = fresh->project_identifier();
  ASSERT_TRUE(id);
  // Built from host, owner and name of the remote URL; the user part and the .git ending are
  // dropped, and the upper-case letters stay.
  EXPECT_EQ(id->identifier, "github.com/Owner/Repo");
  EXPECT_EQ(id->alternative, std::nullopt);

  fs::path empty = sb.root() / "empty";
  sb.git({"init", "-q", empty.string()}, sb.root());
  // An empty repository has no commit whose short id could be measured, and the length is then 7.
  EXPECT_EQ(Repository::at(empty)->short_hash_length(), 7u);
}

TEST_F(GitRepo, RemoteLookups) {
  fs::path repo = sb.make_repo();
  sb.git({"remote", "add", "up", "https://example.com/Acme/Widget.git"}, repo);
  sb.git({"remote", "add", "short", "gh:acme/tool"}, repo);
  sb.git({"config", "url.https://github.com/.insteadOf", "gh:"}, repo);
  sb.git({"remote", "add", "az", "https://dev.azure.com/org/My%20Project/_git/repo"}, repo);
  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  auto remotes = qv::git::remotes(*r);
  ASSERT_EQ(remotes.size(), 3u);
  EXPECT_EQ(remotes[0].first, "up");
  EXPECT_EQ(qv::git::primary_remote(*r).value(), "up");
  calls();
  // No host is given, so owner and name alone decide, and they match Acme/Widget without regard to
  // case.
  EXPECT_EQ(qv::git::find_remote_for_repo(*r, std::nullopt, "acme", "widget"), "up");  // no git needed
  EXPECT_GIT_CALLS(0);
  // The configured text gh:acme/tool names no host, so this match depends on the URL after git's
  // rewriting. The next line shows that a given host must match.
  EXPECT_EQ(qv::git::find_remote_for_repo(*r, std::string("github.com"), "acme", "tool"), "short");
  EXPECT_EQ(qv::git::find_remote_for_repo(*r, std::string("gitlab.com"), "acme", "tool"), std::nullopt);
  // The organisation matches in any case, and %20 in the URL is decoded before it is compared with
  // "My Project".
  EXPECT_EQ(qv::git::find_remote_for_azure_repo(*r, "ORG", "My Project", "repo"), "az");
  EXPECT_EQ(qv::git::effective_remote_url(*r, "nope"), std::nullopt);
  calls();
  // Asked a second time to show that "no such remote" is remembered like a found URL.
  EXPECT_EQ(qv::git::effective_remote_url(*r, "nope"), std::nullopt);
  EXPECT_GIT_CALLS(0);
  auto gh = qv::git::forge_remote_url_parts(*r, qv::forge::Kind::GitHub);
  ASSERT_TRUE(gh);
  EXPECT_EQ(gh->host, "example.com");  // no configured URL is on GitHub: the primary remote's
  // Without this setting the primary remote was "up", the first one configured; with it, the named
  // remote wins.
  sb.git({"config", "checkout.defaultRemote", "az"}, repo);
  EXPECT_EQ(qv::git::primary_remote(*Repository::at(repo)).value(), "az");
}

TEST_F(GitRepo, WorkingTreeHelpersWithoutGit) {
  fs::path repo = sb.make_repo();
  sb.git({"worktree", "add", "-q", "-b", "f", (sb.root() / "wt").string()}, repo);
  auto gd = qv::git::repository::git_dir_of_worktree(sb.root() / "wt");
  ASSERT_TRUE(gd);
  // In a linked worktree .git is a small file that points to this administrative directory.
  EXPECT_EQ(*gd, canon(repo / ".git" / "worktrees" / "wt"));
  // A relative gitdir with CRLF.
  fs::path rel = sb.root() / "rel";
  fs::create_directories(rel);
  // The path is relative to the directory that holds the .git file, so ../repo/.git starts at rel.
  // The carriage return must be dropped, or it would become part of the name.
  qvtest::write_file(rel / ".git", "gitdir: ../repo/.git\r\n");
  EXPECT_EQ(qv::git::repository::git_dir_of_worktree(rel), canon(repo / ".git"));
  // Without a colon and a path the file is not a valid pointer, and the answer is nullopt.
  qvtest::write_file(rel / ".git", "gitdir");
  EXPECT_EQ(qv::git::repository::git_dir_of_worktree(rel), std::nullopt);
  // The keyword is matched in lower case only.
  qvtest::write_file(rel / ".git", "GITDIR: ../repo/.git\n");
  EXPECT_EQ(qv::git::repository::git_dir_of_worktree(rel), std::nullopt);
  fs::remove(rel / ".git");
  // A .git that is a symlink to a directory is followed to its target.
  fs::create_directory_symlink(repo / ".git", rel / ".git");
  EXPECT_EQ(qv::git::repository::git_dir_of_worktree(rel), canon(repo / ".git"));
}

// The gitdir file of an administrative directory names the worktree canonically; the
// reading failures keep their I/O kinds.
TEST_F(GitRepo, ReadGitdirFileCanonicalisesAndKeepsIoErrors) {
  using qv::git::working_tree::read_gitdir_file;
  using qv::utils::IoKind;
  fs::path repo = sb.make_repo();
  fs::path wt = sb.root() / "wt";
  sb.git({"worktree", "add", "-q", "-b", "f", wt.string()}, repo);
  fs::path admin = repo / ".git" / "worktrees" / "wt";
  EXPECT_EQ(read_gitdir_file(admin).value(), canon(wt));

  fs::create_directory_symlink(wt, sb.root() / "link");
  // In the second case four steps up from .git/worktrees/other reach the sandbox root, then link
  // leads to wt, and sub/.. cancels out. In the third, "gone" does not exist: the part that exists
  // is resolved through the link and the rest is appended as it stands.
  struct Case {
    std::string content;
    fs::path want;
  } cases[] = {
      {(sb.root() / "link" / ".git").string() + "\r\n", canon(wt)},
      {"../../../../link/sub/../.git\n", canon(wt)},
      {(sb.root() / "link" / "gone" / ".git").string() + "\n", canon(wt) / "gone"},
  };
  fs::path other = repo / ".git" / "worktrees" / "other";
  fs::create_directories(other);
  // The second case goes through sub, so it has to exist for the path to resolve.
  fs::create_directories(wt / "sub");
  for (const auto& c : cases) {
    qvtest::write_file(other / "gitdir", c.content);
    auto got = read_gitdir_file(other);
    ASSERT_TRUE(got) << c.content << ": " << got.error().full_message();
    EXPECT_EQ(*got, c.want) << c.content;
  }

  // Only a line ending: once it is removed nothing is left, which is reported as invalid data and
  // kept apart from a missing file.
  qvtest::write_file(other / "gitdir", "\r\n");
  auto empty = read_gitdir_file(other);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Empty Git path");
  EXPECT_EQ(qv::utils::io_kind(empty.error()), IoKind::InvalidData);
  fs::remove(other / "gitdir");
  auto missing = read_gitdir_file(other);
  ASSERT_FALSE(missing);
  EXPECT_EQ(qv::utils::io_kind(missing.error()), IoKind::NotFound) << missing.error().full_message();
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  // A missing administrative directory gives the same kind as a missing gitdir file inside it.
  EXPECT_EQ(qv::utils::io_kind(read_gitdir_file(sb.root() / "no-such-dir").error()), IoKind::NotFound);
}

}  // namespace

namespace {
TEST_F(GitRepo, DelayedStreamAndFailedCommand) {
  fs::path repo = sb.make_repo();
  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->run_git_delayed_stream({"status", "--short"}, 5000));
  // A streamed command reports failure with an error type of its own, unlike run_git further down.
  auto bad = r->run_git_delayed_stream({"rev-parse", "--verify", "nope"}, 5000);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<qv::shell_exec::StreamCommandError>());
  // A failed git command carries git's own words and exit code.
  auto failed = r->run_git({"rev-parse", "--verify", "--end-of-options", "nope"});
  ASSERT_FALSE(failed);
  const auto* ce = failed.error().find<qv::errors::CommandError>();
  ASSERT_NE(ce, nullptr);
  // Git exits with 128 on fatal errors, such as a revision it cannot resolve.
  EXPECT_EQ(ce->exit_code, 128);
  EXPECT_EQ(ce->args.back(), "nope");
}
}  // namespace

namespace {
TEST_F(GitRepo, BranchTrackingStateAsksGitInTheDirectory) {
  using qv::git::branch_tracking_state;
  using qv::git::TrackingState;
  fs::path repo = sb.make_repo();
  sb.git({"branch", "plain"}, repo);
  sb.git({"branch", "pr"}, repo);
  sb.git({"config", "branch.pr.remote", "upstream"}, repo);
  sb.git({"config", "branch.pr.merge", "refs/pull/7/head"}, repo);
  // Without a merge ref only the remote is compared; with one, both have to match. That is why pr
  // tracks upstream in general and pull/7, but differs for pull/8 and for origin.
  struct Case {
    std::string branch, remote;
    std::optional<std::string> merge_ref;
    TrackingState want;
  };
  const std::vector<Case> cases = {
      {"plain", "upstream", std::nullopt, TrackingState::Differs},  // exists, follows nothing
      {"missing", "upstream", std::nullopt, TrackingState::Unknown},
      {"pr", "upstream", std::nullopt, TrackingState::Tracks},
      {"pr", "upstream", "refs/pull/7/head", TrackingState::Tracks},
      {"pr", "upstream", "refs/pull/8/head", TrackingState::Differs},
      {"pr", "origin", std::nullopt, TrackingState::Differs},
  };
  for (const auto& c : cases)
    EXPECT_EQ(branch_tracking_state(repo, c.branch, c.remote, c.merge_ref), c.want)
        << c.branch << " " << c.remote << " " << c.merge_ref.value_or("-");
  // An inherited GIT_DIR (inside a git hook) does not redirect the question.
  fs::path other = sb.make_repo("other");
  // The other repository has no branch pr, so an answer taken from there could not be Tracks.
  setenv("GIT_DIR", (other / ".git").c_str(), 1);
  EXPECT_EQ(branch_tracking_state(repo, "pr", "upstream", std::nullopt), TrackingState::Tracks);
  unsetenv("GIT_DIR");

  // The forge road's check: configured, taken by other settings, or free.
  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  using Tracking = qv::git::Branch::Tracking;
  std::optional<std::string> upstream = "upstream";
  EXPECT_EQ(r->branch("pr").check_tracking(upstream, "refs/pull/7/head"), Tracking::Configured);
  EXPECT_EQ(r->branch("pr").check_tracking(upstream, "refs/pull/8/head"), Tracking::Taken);
  EXPECT_EQ(r->branch("pr").check_tracking(std::string("origin"), "refs/pull/7/head"), Tracking::Taken);
  EXPECT_EQ(r->branch("plain").check_tracking(upstream, "refs/pull/7/head"), Tracking::Taken);
  // No branch of this name exists, so it can be created. plain above does exist and, although it
  // follows nothing, counts as taken.
  EXPECT_EQ(r->branch("fresh").check_tracking(upstream, "refs/pull/7/head"), Tracking::Free);
  // Without a remote to compare, the merge ref alone decides.
  EXPECT_EQ(r->branch("pr").check_tracking(std::nullopt, "refs/pull/7/head"), Tracking::Configured);
}
}  // namespace

namespace {
TEST_F(GitRepo, CurrentWithoutBaseDirectoryOpensDot) {
  fs::path repo = sb.make_repo();
  // The working directory belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  fs::path old = fs::current_path();
  fs::current_path(repo);
  auto r = Repository::current();
  ASSERT_TRUE(r) << r.error().full_message();
  // The handle keeps the path as given, while the worktree path below is made canonical.
  EXPECT_EQ(r->path(), ".");
  EXPECT_EQ(r->current_worktree().path(), canon(repo));
  EXPECT_TRUE(Repository::at("./"));
  EXPECT_GIT_CALLS(1);  // "." and "./" are one key
  EXPECT_TRUE(Repository::at(repo));
  EXPECT_GIT_CALLS(1);  // the absolute path is another
  fs::current_path(old);
}
}  // namespace

namespace {
TEST_F(GitRepo, DefaultBranchAndIdentifierForms) {
  fs::path repo = sb.make_repo();
  sb.git({"config", "quorvel.default-branch", "  "}, repo);
  // A new handle for each check, because the setting is changed outside the library.
  EXPECT_EQ(Repository::at(repo)->default_branch(), "main");  // blank: detected (the only branch)
  sb.git({"config", "quorvel.default-branch", " develop "}, repo);
  EXPECT_EQ(Repository::at(repo)->default_branch(), "develop");

  // The cases show what an identifier keeps: a port stays with the host, upper-case letters are
  // not folded, and a local path is used without a host. The .git ending is dropped in all three.
  struct Case {
    const char* url;
    const char* identifier;
    std::optional<std::string> alternative;
  } cases[] = {
      {"ssh://git@host.example:2222/team/app.git", "host.example:2222/team/app", std::nullopt},
      {"https://Host.example/Team/App.git", "Host.example/Team/App", std::nullopt},
      {"/srv/mirror/app.git", "/srv/mirror/app", std::nullopt},
  };
  for (const auto& c : cases) {
    // run and not git, because in the first round there is no origin to remove and the failure
    // does not matter.
    sb.run({"git", "remote", "remove", "origin"}, repo);
    sb.git({"remote", "add", "origin", c.url}, repo);
    auto id = Repository::at(repo)->project_identifier();
    ASSERT_TRUE(id) << c.url;
    EXPECT_EQ(id->identifier, c.identifier) << c.url;
    EXPECT_EQ(id->alternative, c.alternative) << c.url;
  }
}
}  // namespace

