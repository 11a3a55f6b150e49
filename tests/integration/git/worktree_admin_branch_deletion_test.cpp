// Worktree administration entries, removal by git, and branch deletion after a removal,
// against real repositories.

#include <gtest/gtest.h>

#include "git/repository/branches.hpp"
#include "git/repository/worktrees.hpp"
#include "shell_exec/exit_code.hpp"
#include "app_error/app_error.hpp"
#include "git/error.hpp"
#include "git/ref_deletion.hpp"
#include "git/repository/repository.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using qv::git::GitError;
using qv::git::Repository;
using qv::git::WorktreeStagedState;
using qv::git::ref_deletion::BranchDeletion;
using qv::git::ref_deletion::delete_branch;

namespace {

// Worktree and branch removal is run against real repositories, and each outcome is checked both
// in the returned value or error and in what is left on disk or in the refs. The base fixture
// holds one repository at its canonical path; tests change it through git itself and ask the
// library through a handle. Branch tests add a snapshot of all branches, from which a deletion is
// decided. A test that needs a change between snapshot and deletion therefore takes the two steps
// itself instead of using the helper that joins them.
class Admin : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = *qv::path::canonicalize(sb.make_repo());
  }
  // The path is canonicalized after git has created the directory, so tests can compare it
  // directly with paths the library reports, such as the place where a branch is checked out.
  fs::path add_worktree(const std::string& name, const std::string& branch) {
    fs::path p = sb.root() / name;
    sb.git({"worktree", "add", "-q", "-b", branch, p.string()}, repo);
    return *qv::path::canonicalize(p);
  }
  // Each call gives a new handle, so nothing an earlier one has cached, such as its worktree list,
  // carries over.
  Repository open() { return *Repository::at(repo); }
  // Git ends its answer with a newline; without it an object id can be compared or passed on as an
  // argument.
  std::string trimmed(const std::vector<std::string>& args, const fs::path& dir) {
    return std::string(qv::utils::trim(sb.git(args, dir)));
  }

  qvtest::Sandbox sb;
  fs::path repo;
};

TEST_F(Admin, PruneOfOneStaleEntry) {
  fs::path wt = add_worktree("wt", "feature");
  Repository r = open();
  // The trailing slash is a different spelling of the registered path, and the entry must still be
  // found.
  auto entry = qv::git::worktree_admin_dir(r, fs::path(wt.string() + "/"));
  ASSERT_TRUE(entry) << entry.error().full_message();
  EXPECT_EQ(entry->admin_dir, r.git_common_dir() / "worktrees" / "wt");

  auto refused = qv::git::worktree_prune_state(r, wt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Worktree @ " + qv::path::format_path_for_display(wt) +
                                           " is no longer stale; its .git exists");
  // The lock is set before the directory goes. Once the directory is missing the entry is stale,
  // so the lock is the one reason left to refuse.
  sb.git({"worktree", "lock", wt.string()}, repo);
  fs::remove_all(wt);
  auto locked = qv::git::worktree_prune_state(r, wt);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "Worktree @ " + qv::path::format_path_for_display(wt) + " is locked");
  EXPECT_TRUE(fs::exists(entry->admin_dir));

  sb.git({"worktree", "unlock", wt.string()}, repo);
  ASSERT_TRUE(qv::git::worktree_prune_state(r, wt));
  EXPECT_FALSE(fs::exists(entry->admin_dir));
  // Pruning an entry that is already gone is an error, not a silent success.
  auto again = qv::git::worktree_prune_state(r, wt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "No worktree registered @ " + qv::path::format_path_for_display(wt));
}

// A directory on its way to deletion takes the entry; one that holds that name already (a
// file or a directory of the worktree's own) keeps it from moving, and it is deleted instead.
TEST_F(Admin, PruneMovesTheEntryIntoTheDirectoryThatKeepsIt) {
  // The handle is opened before any of the worktrees below exist, so pruning has to find entries
  // registered after that.
  Repository r = open();
  fs::path keep = sb.root() / "staged";
  fs::create_directories(keep);
  fs::path moved = add_worktree("moved", "moved");
  fs::path admin = r.git_common_dir() / "worktrees" / "moved";
  // This extra file marks the entry: finding it under the keeping directory shows that the entry
  // itself was moved there, contents and all.
  qvtest::write_file(admin / "index-like", "git's own\n");
  fs::remove_all(moved);
  ASSERT_TRUE(qv::git::worktree_prune_state(r, moved, keep));
  EXPECT_FALSE(fs::exists(admin));
  EXPECT_EQ(qvtest::read_file(keep / ".qv-admin-entry" / "index-like").value_or(""), "git's own\n");
  EXPECT_EQ(sb.git({"worktree", "list", "--porcelain"}, repo).find("moved"), std::string::npos);

  for (bool as_directory : {false, true}) {
    SCOPED_TRACE(as_directory ? "a directory of that name" : "a file of that name");
    fs::path taken = sb.root() / (as_directory ? "taken-dir" : "taken-file");
    fs::create_directories(taken);
    // An empty directory is the awkward case: a POSIX rename can replace an empty directory with
    // another one. The emptiness check below would catch that, and also an entry moved inside it.
    if (as_directory) fs::create_directories(taken / ".qv-admin-entry");
    else qvtest::write_file(taken / ".qv-admin-entry", "the user's\n");
    std::string name = as_directory ? "gone-d" : "gone-f";
    fs::path wt = add_worktree(name, name);
    fs::remove_all(wt);
    ASSERT_TRUE(qv::git::worktree_prune_state(r, wt, taken));
    EXPECT_FALSE(fs::exists(r.git_common_dir() / "worktrees" / name));
    if (as_directory) EXPECT_TRUE(fs::is_empty(taken / ".qv-admin-entry"));
    else EXPECT_EQ(qvtest::read_file(taken / ".qv-admin-entry").value_or(""), "the user's\n");
  }
}

TEST_F(Admin, StagedStateFromTheAdministrationDirectory) {
  fs::path wt = add_worktree("wt", "feature");
  qvtest::CountingGit git(sb);  // before the library's first git run, which finds git on PATH
  Repository r = open();
  // A default-constructed state stands for nothing staged and no operation in progress.
  EXPECT_EQ(qv::git::worktree_has_staged_changes(r, wt).value(), WorktreeStagedState{});
  qvtest::write_file(wt / "s.txt", "s\n");
  sb.git({"add", "s.txt"}, wt);
  fs::remove_all(wt);  // the question is asked about worktrees whose directory is gone
  EXPECT_EQ(qv::git::worktree_has_staged_changes(r, wt).value().kind, WorktreeStagedState::Kind::Staged);
  fs::remove(r.git_common_dir() / "worktrees" / "wt" / "index");
  // This shows that the wrapper sees git runs at all. Reading the count must also start it afresh,
  // since the zero expected below is for the next question alone.
  EXPECT_GT(git.count(), 0u);
  EXPECT_EQ(qv::git::worktree_has_staged_changes(r, wt).value(), WorktreeStagedState{});
  EXPECT_EQ(git.count(), 0u) << "no index: nothing staged, no git run";
  // The index is still missing here, so its absence must not end the check before operations in
  // progress are looked for. The content is no object id; the file's presence is enough.
  qvtest::write_file(r.git_common_dir() / "worktrees" / "wt" / "MERGE_HEAD", "x\n");
  EXPECT_EQ(qv::git::worktree_has_staged_changes(r, wt).value().kind, WorktreeStagedState::Kind::InProgress);
}

TEST_F(Admin, CorruptIndexIsAnErrorNotStagedChanges) {
  fs::path wt = add_worktree("wt", "feature");
  Repository r = open();
  // An index that exists but cannot be read differs from a missing one, which counts as nothing
  // staged.
  qvtest::write_file(r.git_common_dir() / "worktrees" / "wt" / "index", "garbage");
  EXPECT_FALSE(qv::git::worktree_has_staged_changes(r, wt));
}

TEST_F(Admin, RemovalByGitReportsWhatIsLeft) {
  fs::path wt = add_worktree("wt", "feature");
  fs::create_directories(wt / "node_modules");
  qvtest::write_file(wt / "node_modules" / "x.js", "x");
  qvtest::write_file(wt / "a.txt", "a");
  Repository r = open();
  auto removed = qv::git::remove_worktree(r, wt, false);
  ASSERT_FALSE(removed);
  const auto* e = removed.error().find<GitError>();
  ASSERT_TRUE(e && e->as<GitError::WorktreeRemovalFailed>()) << removed.error().full_message();
  const auto& failed = *e->as<GitError::WorktreeRemovalFailed>();
  EXPECT_EQ(failed.branch, "feature");
  // Only the top level is listed, in sorted order and with a slash after a directory, so x.js is
  // not named. Git refuses before it deletes anything, hence the tracked README.md and .git are
  // still there.
  EXPECT_EQ(failed.remaining_entries, (std::vector<std::string>{".git", "README.md", "a.txt", "node_modules/"}));
  ASSERT_TRUE(qv::git::remove_worktree(r, wt, true));
  EXPECT_FALSE(fs::exists(wt));
}

TEST_F(Admin, InitializedSubmodulesForceTheRemovalOnlyWhenClean) {
  fs::path upstream = sb.make_repo("lib");
  fs::path wt = add_worktree("wt", "feature");
  // Git by default refuses to clone a submodule over the file protocol, so it is allowed for this
  // one command.
  sb.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream.string(), "lib"}, wt);
  sb.git({"commit", "-q", "-m", "lib"}, wt);
  // Git removes a worktree with submodules only when forced, and force would discard this
  // untracked file too. The library therefore has to refuse by itself.
  qvtest::write_file(wt / "dirty.txt", "d");
  qvtest::CountingGit git(sb);
  Repository r = open();
  auto refused = qv::git::remove_worktree(r, wt, false);
  ASSERT_FALSE(refused);
  const auto* e = refused.error().find<GitError>();
  ASSERT_TRUE(e && e->as<GitError::UncommittedChanges>()) << refused.error().full_message();
  EXPECT_EQ(e->as<GitError::UncommittedChanges>()->action, "remove worktree with submodules");
  fs::remove(wt / "dirty.txt");
  // Drops the calls recorded so far, so the list below holds only those of the second removal.
  git.take();
  ASSERT_TRUE(qv::git::remove_worktree(r, wt, false));
  auto calls = git.take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "worktree remove --force " + wt.string()), calls.end())
      << ::testing::PrintToString(calls);
  EXPECT_FALSE(fs::exists(wt));
}

class BranchDeletionTest : public Admin {
 protected:
  // A branch "feature" merged into main, its worktree removed.
  void SetUp() override {
    Admin::SetUp();
    // The branch starts at main's own tip, so it counts as integrated without any merge.
    sb.git({"branch", "feature"}, repo);
  }
  // Snapshot and deletion follow each other directly, with main as the branch to be integrated
  // into. Every call reads the branches anew, so branches made since the last call are known.
  qv::Result<BranchDeletion> remove_branch(const std::string& name, bool force = false) {
    Repository r = open();
    auto snapshot = qv::git::all_branches(r);
    EXPECT_TRUE(snapshot);
    return delete_branch(r, *snapshot, name, "main", force);
  }
  // The full ref name keeps a tag or remote branch of the same name from answering for the branch.
  bool exists(const std::string& branch) {
    return sb.run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/" + branch}, repo).exit_code == 0;
  }
};

TEST_F(BranchDeletionTest, IntegratedBranchIsDeletedAndItsMarkerCleared) {
  sb.git({"config", "quorvel.state.feature.marker", "{\"marker\":\"x\",\"set_at\":1}"}, repo);
  auto d = remove_branch("feature");
  ASSERT_TRUE(d) << d.error().full_message();
  EXPECT_EQ(d->kind, BranchDeletion::Kind::Deleted);
  EXPECT_TRUE(d->reason.has_value());
  EXPECT_FALSE(exists("feature"));
  // Git config exits with 1 when the key is not set.
  EXPECT_EQ(sb.run({"git", "config", "quorvel.state.feature.marker"}, repo).exit_code, 1);
}

TEST_F(BranchDeletionTest, BranchThatMovedAfterTheDecisionIsKept) {
  Repository r = open();
  auto snapshot = qv::git::all_branches(r).value();
  // Another process commits to the branch between the snapshot and the deletion.
  fs::path other = add_worktree("racer", "racer");
  sb.git({"checkout", "-q", "feature"}, other);
  sb.commit_file(other, "new.txt", "n\n", "new work");
  std::string tip = trimmed({"rev-parse", "feature"}, repo);
  // Detaching leaves the branch checked out nowhere. Otherwise the result could be
  // StillCheckedOut, and the moved tip would not be what is tested.
  sb.git({"checkout", "-q", "--detach"}, other);
  auto d = delete_branch(r, snapshot, "feature", "main", false);
  ASSERT_TRUE(d) << d.error().full_message();
  EXPECT_EQ(d->kind, BranchDeletion::Kind::Moved);
  EXPECT_EQ(trimmed({"rev-parse", "feature"}, repo), tip);
}

TEST_F(BranchDeletionTest, UnmergedAndCheckedOutBranchesAreKept) {
  fs::path wt = add_worktree("wt", "topic");
  sb.commit_file(wt, "t.txt", "t\n", "topic work");
  auto d = remove_branch("topic");
  ASSERT_TRUE(d) << d.error().full_message();
  // The branch is also checked out in wt, yet the missing integration is what gets reported.
  EXPECT_EQ(d->kind, BranchDeletion::Kind::NotIntegrated);

  // The new branch sits at main's tip, so only its checkout can keep it.
  fs::path busy = add_worktree("busy", "merged");
  auto held = remove_branch("merged");
  ASSERT_TRUE(held) << held.error().full_message();
  EXPECT_EQ(held->kind, BranchDeletion::Kind::StillCheckedOut);
  EXPECT_EQ(held->checked_out_at, busy);
  EXPECT_TRUE(exists("merged"));

  // The stale registration of a removed directory does not hold the branch.
  fs::remove_all(busy);
  auto freed = remove_branch("merged");
  ASSERT_TRUE(freed) << freed.error().full_message();
  EXPECT_EQ(freed->kind, BranchDeletion::Kind::Deleted);
  EXPECT_TRUE(exists("topic"));
}

TEST_F(BranchDeletionTest, ForcedDeletionKeepsACheckedOutBranchAndNeedsATip) {
  auto d = remove_branch("main", true);  // checked out in the main worktree
  ASSERT_TRUE(d) << d.error().full_message();
  EXPECT_EQ(d->kind, BranchDeletion::Kind::StillCheckedOut);
  EXPECT_TRUE(exists("main"));
  // No branch topic exists in this test's repository yet, so the snapshot has no tip for it and
  // even force fails.
  auto gone = remove_branch("topic", true);
  EXPECT_FALSE(gone);
  sb.git({"branch", "topic"}, repo);
  auto forced = remove_branch("topic", true);
  ASSERT_TRUE(forced) << forced.error().full_message();
  // The branch is at main's tip and would pass as integrated, but a forced deletion is still
  // reported as its own kind.
  EXPECT_EQ(forced->kind, BranchDeletion::Kind::ForceDeleted);
}

TEST_F(BranchDeletionTest, EveryModeKeepsABranchThatMovedAfterTheSnapshot) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "-D" : "safe");
    std::string name = force ? "moved-forced" : "moved-safe";
    sb.git({"branch", name}, repo);
    Repository r = open();
    auto snapshot = qv::git::all_branches(r);
    ASSERT_TRUE(snapshot);
    // The branch moves on after the decision was taken from the snapshot.
    std::string later = trimmed({"commit-tree", "HEAD^{tree}", "-p", "HEAD", "-m", "later"}, repo);
    // The new commit has the same tree as main's tip, so the branch differs only in its commit id.
    // That alone must keep it, forced or not.
    sb.git({"branch", "-f", name, later}, repo);
    auto d = delete_branch(r, *snapshot, name, "main", force);
    ASSERT_TRUE(d) << d.error().full_message();
    EXPECT_EQ(d->kind, BranchDeletion::Kind::Moved);
    EXPECT_TRUE(exists(name));
  }
}

TEST_F(BranchDeletionTest, InterruptionStopsEveryLaterSafeDeletion) {
  sb.git({"branch", "second"}, repo);
  // A git whose update-ref dies of SIGINT, as on Ctrl-C.
  auto which = sb.run({"bash", "-c", "command -v git"}, sb.root());
  // The real git is looked up before PATH changes; afterwards the lookup would find the wrapper,
  // which would then run itself without end.
  std::string real = which.out.substr(0, which.out.find('\n'));
  fs::path bin = sb.root() / "sigint-bin";
  fs::path log = sb.root() / "update-ref.log";
  // The wrapper logs one x per update-ref and kills itself before reaching the real git, so no ref
  // is touched. Every other command is passed on unchanged.
  qvtest::write_file(bin / "git", "#!/bin/sh\nif [ \"$1\" = update-ref ]; then echo x >> " + qvtest::sh_quote(log.string()) +
                                      "; kill -INT $$; fi\nexec " + qvtest::sh_quote(real) + " \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  setenv("PATH", (bin.string() + ":" + sb.env()["PATH"]).c_str(), 1);

  auto first = remove_branch("feature");
  ASSERT_FALSE(first);
  // Signal 2 is SIGINT.
  EXPECT_EQ(qv::errors::interrupt_exit_signal(first.error()), 2);
  ASSERT_TRUE(first.error().find<qv::app_error::AppError>() != nullptr);
  // This call opens a new handle, so the interruption has to be remembered outside the first one.
  auto second = remove_branch("second");
  ASSERT_FALSE(second);
  EXPECT_EQ(qv::errors::interrupt_exit_signal(second.error()), 2);
  EXPECT_EQ(qvtest::read_file(log), "x\n") << "the second deletion ran no update-ref";
  EXPECT_TRUE(exists("feature"));
  EXPECT_TRUE(exists("second"));
}

}  // namespace
