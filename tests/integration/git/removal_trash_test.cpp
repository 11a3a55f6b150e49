// Removing worktrees through the trash, the sweep that deletes them afterwards, and the
// recovery of a run whose current directory was removed.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "git/error.hpp"
#include "git/recover.hpp"
#include "git/removal_checks.hpp"
#include "git/remove.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/repository.hpp"
#include "path/canonical.hpp"
#include "support/build_form.hpp"
#include "support/capture.hpp"
#include "support/sandbox.hpp"
#include "utils/fd.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using qv::git::GitError;
using qv::git::Repository;
namespace rm = qv::git::remove;

namespace {

// The fixed time given to the program through QUORVEL_TEST_EPOCH, kept as text because the tests
// join it to names: a worktree directory "wt" is expected in the trash as "wt-1700000000".
constexpr const char* kEpoch = "1700000000";

// Fixture for removals in a real repository inside the sandbox. Tests add linked worktrees through
// git itself, remove them through remove(), and then compare three things that must agree: the
// directories on disk, git's worktree registration, and the refs. The Recovery fixture builds on
// it.
class Removal : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("QUORVEL_TEST_EPOCH", kEpoch);
    sb.enter();
    // Canonical here and in add_worktree(), because the tests compare these paths for equality
    // with the ones the code under test and git report; a symlink in the temporary root would
    // break that.
    repo = *qv::path::canonicalize(sb.make_repo());
  }
  // Creates the branch along with the worktree, so each call in a test needs a branch name not
  // used before. An empty parent puts the worktree beside the repository in the sandbox root.
  fs::path add_worktree(const std::string& name, const std::string& branch, const fs::path& parent = {}) {
    fs::path p = (parent.empty() ? sb.root() : parent) / name;
    sb.git({"worktree", "add", "-q", "-b", branch, p.string()}, repo);
    return *qv::path::canonicalize(p);
  }
  Repository open() { return *Repository::at(repo); }
  std::string worktree_list() { return sb.git({"worktree", "list", "--porcelain"}, repo); }
  // Opens the repository and takes the branch snapshot anew on each call, so that a removal judges
  // by the refs and worktrees as the test has just left them.
  qv::Result<rm::RemovalOutput> remove(const fs::path& wt, rm::RemovalOptions options) {
    Repository r = open();
    auto snapshot = qv::git::all_branches(r);
    EXPECT_TRUE(snapshot);
    return rm::remove_worktree(r, *snapshot, wt, options);
  }
  // Null when the error carries no GitError, which is why callers test the pointer before asking
  // as<>() for the particular kind.
  const GitError* git_error(const qv::Error& e) { return e.find<GitError>(); }

  qvtest::Sandbox sb;
  fs::path repo;
};

// The plain case: the third option, force, is off and the branch is kept. README.md must turn up
// inside the trash entry, which shows that the directory was moved whole and not deleted, while
// git's record under .git/worktrees is gone.
TEST_F(Removal, CleanWorktreeIsRenamedIntoTheTrashAndUnregistered) {
  fs::path wt = add_worktree("repo.feature", "feature");
  auto out = remove(wt, {"feature", std::nullopt, false, rm::DeleteBranch::Keep});
  ASSERT_TRUE(out) << out.error().full_message();
  fs::path entry = repo / ".git" / "qv" / "trash" / (std::string("repo.feature-") + kEpoch);
  EXPECT_EQ(out->staged_path, entry);
  EXPECT_TRUE(fs::exists(entry / "README.md"));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(fs::exists(repo / ".git" / "worktrees" / "repo.feature"));
  EXPECT_EQ(worktree_list().find(wt.string()), std::string::npos);
  EXPECT_FALSE(out->branch_deletion.has_value());
  EXPECT_EQ(sb.run({"git", "rev-parse", "--verify", "--quiet", "feature"}, repo).exit_code, 0) << "kept";
}

// Runs two removals on the same worktree: the first, without force, must leave everything as it
// was, so that the second can still find work.txt and back it up.
TEST_F(Removal, DirtyWorktreeNeedsForceAndForceBacksUpFirst) {
  fs::path wt = add_worktree("wt", "feature");
  qvtest::write_file(wt / "work.txt", "unsaved\n");
  auto refused = remove(wt, {"feature", std::nullopt, false, rm::DeleteBranch::Keep});
  ASSERT_FALSE(refused);
  ASSERT_TRUE(git_error(refused.error()) && git_error(refused.error())->as<GitError::UncommittedChanges>());
  EXPECT_TRUE(git_error(refused.error())->as<GitError::UncommittedChanges>()->force_hint);
  EXPECT_TRUE(fs::exists(wt / "work.txt"));
  // Judged at its staging place in the trash, then put back: nothing of it stays there.
  EXPECT_FALSE(fs::exists(repo / ".git" / "qv" / "trash" / (std::string("wt-") + kEpoch + ".staging")));
  EXPECT_TRUE(rm::list_trash_entries(repo / ".git" / "qv" / "trash").empty());
  EXPECT_NE(worktree_list().find(wt.string()), std::string::npos) << "still registered";

  // The messages go to descriptor 2, so they are captured there. An ASSERT inside the lambda
  // leaves only the lambda; the checks below it still run.
  std::string err = qvtest::capture_fd(2, [&] {
    auto out = remove(wt, {"feature", std::nullopt, true, rm::DeleteBranch::Keep});
    ASSERT_TRUE(out) << out.error().full_message();
    EXPECT_TRUE(out->staged_path.has_value());
  });
  // work.txt was never added to git, so reading it from the backup ref proves that untracked files
  // are saved too, not just changes to tracked ones.
  EXPECT_EQ(sb.git({"show", "refs/qv-backup/feature:work.txt"}, repo), "unsaved\n");
  EXPECT_EQ(std::string(qv::utils::trim(sb.git({"log", "-1", "--format=%s", "refs/qv-backup/feature"}, repo))),
            "feature (remove --force)");
  EXPECT_NE(err.find("Discarding uncommitted changes (--force):"), std::string::npos) << err;
  EXPECT_NE(err.find("?? work.txt"), std::string::npos) << err;
  EXPECT_NE(err.find("Backup created @ refs/qv-backup/feature"), std::string::npos) << err;
  EXPECT_NE(err.find("qv switch --create --base "), std::string::npos) << err;
}

TEST_F(Removal, ForceOnACleanWorktreeMakesNoBackup) {
  fs::path wt = add_worktree("wt", "feature");
  // Silence matters as much as the missing ref: with nothing to discard, force prints neither the
  // discard notice nor a backup line.
  std::string err = qvtest::capture_fd(2, [&] { ASSERT_TRUE(remove(wt, {"feature", {}, true, rm::DeleteBranch::Keep})); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(sb.git({"for-each-ref", "refs/qv-backup/"}, repo), "");
}

TEST_F(Removal, ForceDoesNotOverrideALock) {
  fs::path wt = add_worktree("wt", "feature");
  sb.git({"worktree", "lock", "--reason", "on a usb stick", wt.string()}, repo);
  // Both the removal and the branch deletion are forced here, the strongest request there is; the
  // lock must still stop it before the directory or the branch is touched.
  auto out = remove(wt, {"feature", {}, true, rm::DeleteBranch::Force});
  ASSERT_FALSE(out);
  const auto* locked = git_error(out.error()) ? git_error(out.error())->as<GitError::WorktreeLocked>() : nullptr;
  ASSERT_TRUE(locked) << out.error().full_message();
  EXPECT_EQ(locked->reason, "on a usb stick");
  EXPECT_TRUE(fs::exists(wt / ".git"));
  EXPECT_EQ(sb.run({"git", "rev-parse", "--verify", "--quiet", "feature"}, repo).exit_code, 0);
}

TEST_F(Removal, MainWorktreeIsNeverMovedIntoItsOwnTrash) {
  // An uncommitted file together with force would make a linked worktree go through a backup. The
  // absent backup ref and the absent trash directory below therefore show that the main worktree
  // is refused ahead of both steps.
  qvtest::write_file(repo / "dirty.txt", "d\n");
  auto out = remove(repo, {"main", {}, true, rm::DeleteBranch::Keep});
  ASSERT_FALSE(out);
  ASSERT_TRUE(git_error(out.error()) && git_error(out.error())->as<GitError::CannotRemoveMainWorktree>())
      << out.error().full_message();
  EXPECT_TRUE(fs::exists(repo / "dirty.txt"));
  EXPECT_FALSE(fs::exists(repo / ".git" / "qv" / "trash"));
  EXPECT_EQ(sb.git({"for-each-ref", "refs/qv-backup/"}, repo), "") << "refused before any backup";
}

// Whether the HEAD files show a branch checked out elsewhere: no answer wherever git must
// judge (a worktree on the branch, whether or not its directory is still there; a record
// that does not read as a ref or a commit; refs kept in a reftable).
TEST_F(Removal, HeadFilesTellOnlyThatNoWorktreeHoldsTheBranch) {
  // Two answers are told apart here: false means no other worktree holds the branch, and an empty
  // optional means the files cannot settle it. A branch found in another HEAD gives the empty
  // answer too, not true.
  fs::path wt = add_worktree("wt", "feature");
  Repository r = open();
  // Git's record of the worktree being removed. It is passed in to be left out of the search,
  // since its HEAD names the very branch asked about.
  const fs::path own = r.git_common_dir() / "worktrees" / "wt";
  EXPECT_EQ(rm::heads_show_branch(r, "feature", own), false) << "its own record left out";
  EXPECT_EQ(rm::heads_show_branch(r, "main", own), std::nullopt) << "the main worktree's";
  EXPECT_EQ(rm::heads_show_branch(r, "other", own), false);

  fs::path detached = sb.root() / "detached";
  // The detached HEAD stands at the commit feature points to, but holds a commit id and not the
  // branch name, so it must not count.
  sb.git({"worktree", "add", "-q", "--detach", detached.string(), "feature"}, repo);
  EXPECT_EQ(rm::heads_show_branch(r, "feature", own), false) << "a detached HEAD holds no branch";

  fs::path second = sb.root() / "second";
  // Without -f git refuses to check out a branch that another worktree already has.
  sb.git({"worktree", "add", "-q", "-f", second.string(), "feature"}, repo);
  EXPECT_EQ(rm::heads_show_branch(r, "feature", own), std::nullopt);
  // Deleting the directory by hand leaves its record in .git/worktrees, HEAD included, until the
  // prune below drops it.
  fs::remove_all(second);
  EXPECT_EQ(rm::heads_show_branch(r, "feature", own), std::nullopt) << "git tells a stale one";
  sb.git({"worktree", "prune"}, repo);
  EXPECT_EQ(rm::heads_show_branch(r, "feature", own), false);

  fs::create_directories(r.git_common_dir() / "worktrees" / "half-made");
  EXPECT_EQ(rm::heads_show_branch(r, "feature", own), std::nullopt) << "a record without HEAD";
  fs::remove_all(r.git_common_dir() / "worktrees" / "half-made");

  fs::path table = sb.root() / "table";
  // A git that does not know --ref-format fails at init. The skip comes last, so the checks above
  // have already run by then.
  if (sb.run({"git", "init", "-q", "--ref-format=reftable", table.string()}, sb.root()).exit_code != 0)
    GTEST_SKIP() << "this git keeps no reftable";
  sb.git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "i"}, table);
  Repository in_table = *Repository::at(table);
  // "other" is not checked out anywhere, and in the file-based repository above that gave false.
  // With a reftable the HEAD file does not carry the real ref, so no answer may be drawn from it.
  EXPECT_EQ(rm::heads_show_branch(in_table, "other", table / ".git" / "worktrees" / "none"), std::nullopt);
}

TEST_F(Removal, DirectoryOfAnotherRepositoryIsNotTouched) {
  fs::path other = *qv::path::canonicalize(sb.make_repo("other"));
  // Force is on, so the refusal rests on the directory belonging to another repository and not on
  // its state.
  auto out = remove(other, {std::nullopt, {}, true, rm::DeleteBranch::Keep});
  ASSERT_FALSE(out);
  ASSERT_TRUE(git_error(out.error()) && git_error(out.error())->as<GitError::WorktreePathNotOurs>());
  EXPECT_TRUE(fs::exists(other / "README.md"));
}

TEST_F(Removal, TakenTrashNameFallsBackToGitWorktreeRemove) {
  fs::path wt = add_worktree("wt", "feature");
  fs::path taken = repo / ".git" / "qv" / "trash" / (std::string("wt-") + kEpoch);
  // The fixed epoch lets the test take the name in advance. Since rename(2) would succeed onto an
  // empty directory, a failing rename cannot be what reveals the clash; the name has to be found
  // taken.
  fs::create_directories(taken);  // an empty directory would be replaced by rename(2)
  auto out = remove(wt, {"feature", {}, false, rm::DeleteBranch::Keep});
  ASSERT_TRUE(out) << out.error().full_message();
  // An empty staged_path is how the caller learns that the worktree was removed directly and that
  // nothing waits in the trash.
  EXPECT_EQ(out->staged_path, std::nullopt);
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_TRUE(fs::is_empty(taken)) << "the existing entry is left alone";
  EXPECT_EQ(worktree_list().find(wt.string()), std::string::npos);
}

TEST_F(Removal, WorktreeOnAnotherFileSystemFallsBack) {
  auto elsewhere = qvtest::other_file_system(repo);
  if (!elsewhere) GTEST_SKIP() << "no second writable file system at hand";
  // The trash lies in the repository's .git, and rename(2) cannot cross file systems, so a
  // worktree here cannot be moved into it.
  qvtest::TempDir elsewhere_dir((*elsewhere / "qv-removal-").string());
  fs::path wt = add_worktree("wt", "feature", elsewhere_dir.path());
  auto out = remove(wt, {"feature", {}, false, rm::DeleteBranch::Keep});
  ASSERT_TRUE(out) << out.error().full_message();
  EXPECT_EQ(out->staged_path, std::nullopt);
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(worktree_list().find(wt.string()), std::string::npos);
}

TEST_F(Removal, BranchDeletionAfterTheDirectoryLeft) {
  fs::path wt = add_worktree("wt", "feature");
  // The branch was made from main and has no commits of its own, so it counts as integrated and
  // WhenIntegrated deletes it.
  auto out = remove(wt, {"feature", std::nullopt, false, rm::DeleteBranch::WhenIntegrated});
  ASSERT_TRUE(out) << out.error().full_message();
  // Two layers to unwrap: the optional tells whether a deletion was attempted at all, the result
  // inside it whether that succeeded. With Keep the optional is empty.
  ASSERT_TRUE(out->branch_deletion.has_value());
  ASSERT_TRUE(*out->branch_deletion) << out->branch_deletion->error().full_message();
  EXPECT_EQ((*out->branch_deletion)->kind, qv::git::ref_deletion::BranchDeletion::Kind::Deleted);
  EXPECT_NE(sb.run({"git", "rev-parse", "--verify", "--quiet", "feature"}, repo).exit_code, 0);

  // A failing deletion is carried, the removal stands.
  fs::path second = add_worktree("second", "second");
  // The worktree is really on "second"; the wrong branch name makes only the deletion fail. Force
  // rules out a refusal for unmerged work.
  auto kept = remove(second, {"no-such-branch", std::nullopt, false, rm::DeleteBranch::Force});
  ASSERT_TRUE(kept) << kept.error().full_message();
  EXPECT_TRUE(kept->staged_path.has_value());
  ASSERT_TRUE(kept->branch_deletion.has_value());
  ASSERT_FALSE(*kept->branch_deletion);
  const auto* failed = git_error(kept->branch_deletion->error());
  ASSERT_TRUE(failed && failed->as<GitError::BranchDeletionFailed>());
  EXPECT_EQ(failed->as<GitError::BranchDeletionFailed>()->removed_worktree, second);
}

// Fixture for the sweep and the tree removal alone. The trash is a plain directory with no
// repository around it, since these functions are handed its path, and the tests fill it by hand
// with entry().
class Sweep : public ::testing::Test {
 protected:
  void SetUp() override {
    trash = sb.root() / "trash";
    fs::create_directories(trash);
  }
  fs::path entry(const std::string& name) {
    fs::path p = trash / name;
    // The content is 10 bytes long, and TreeRemovalCountsWhatItRemoved counts on that.
    qvtest::write_file(p / "src" / "main.c", "int main;\n");
    return p;
  }
  qvtest::Sandbox sb;
  fs::path trash;
};

TEST_F(Sweep, DeletesEntriesAndNothingElse) {
  entry("a-1");
  // What follows the last dash must read as a number, and a sign is accepted: "b-c-+2" is an entry
  // with the number +2, whereas "nodash" and "x-notnumber" below are not entries and stay.
  entry("b-c-+2");
  fs::path keep_no_dash = entry("nodash");
  fs::path keep_word = entry("x-notnumber");
  ASSERT_TRUE(rm::sweep_trash(trash));
  EXPECT_FALSE(fs::exists(trash / "a-1"));
  EXPECT_FALSE(fs::exists(trash / "b-c-+2"));
  EXPECT_TRUE(fs::exists(keep_no_dash));
  EXPECT_TRUE(fs::exists(keep_word));
  // The lock file lives in the trash itself and must outlast the sweep.
  EXPECT_TRUE(fs::is_regular_file(trash / "lock"));
  ASSERT_TRUE(rm::sweep_trash(trash)) << "nothing left is success";
}

TEST_F(Sweep, LinksAreRemovedNeverFollowed) {
  fs::path outside = sb.root() / "precious";
  qvtest::write_file(outside / "data.txt", "keep\n");
  // Links are tried at three places: as the entry itself, as a directory inside an entry, and as a
  // file inside one. Following either directory link would delete data.txt.
  fs::create_directory_symlink(outside, trash / "link-5");
  fs::path e = entry("wt-6");
  fs::create_directory_symlink(outside, e / "src" / "inner-link");
  fs::create_symlink(outside / "data.txt", e / "file-link");
  ASSERT_TRUE(rm::sweep_trash(trash));
  // symlink_status looks at the link itself; fs::exists on the bare path would follow it and
  // report on the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(trash / "link-5")));
  EXPECT_FALSE(fs::exists(e));
  EXPECT_EQ(qvtest::read_file(outside / "data.txt"), "keep\n");
}

TEST_F(Sweep, HeldLockMeansAnotherSweeperIsAtWork) {
  fs::path e = entry("wt-1");
  auto lock = rm::open_lock_file(trash);
  ASSERT_TRUE(lock);
  // flock locks belong to the open file, not to the process, so this descriptor shuts out the one
  // the sweep opens even though both are in the same process.
  ASSERT_EQ(::flock(lock->get(), LOCK_EX), 0);
  EXPECT_FALSE(rm::trash_needs_sweep(trash));
  // A held lock is no error: the sweep returns success at once, without waiting and without
  // deleting.
  ASSERT_TRUE(rm::sweep_trash(trash));
  EXPECT_TRUE(fs::exists(e)) << "left to the lock holder";
  // Closing the descriptor releases the lock.
  lock->reset();
  EXPECT_TRUE(rm::trash_needs_sweep(trash));
  ASSERT_TRUE(rm::sweep_trash(trash));
  EXPECT_FALSE(fs::exists(e));
  EXPECT_FALSE(rm::trash_needs_sweep(trash));
}

TEST_F(Sweep, TwoSweepersAtOnce) {
  for (int i = 0; i < 20; ++i) entry("wt-" + std::to_string(i));
  qv::Result<void> a, b;
  std::thread t([&] { a = rm::sweep_trash(trash); });
  // Whichever thread finds the lock held may return early with success, so the trash is sure to be
  // empty only after both calls have ended, hence the join before the checks.
  b = rm::sweep_trash(trash);
  t.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_TRUE(rm::list_trash_entries(trash).empty());
}

// Counts the calls of the hook below. It is global because that lambda captures nothing and could
// not reach a local variable.
int g_late_calls = 0;

TEST_F(Sweep, EntryStagedAfterTheUnlockIsDeletedBySameSweeper) {
  entry("first-1");
  g_late_calls = 0;
  // The hook runs each time the sweeper has released its lock. The first call adds late-2, which
  // makes the sweeper lock again and delete it; the second adds nothing and the sweep ends. That
  // gives the count of 2.
  rm::detail::set_sweep_unlocked_hook_for_tests([](const fs::path& dir) {
    if (g_late_calls++ == 0) qvtest::write_file(dir / "late-2" / "f.txt", "f");
  });
  // Takes the hook out even when an ASSERT leaves the test early; otherwise it would run in the
  // sweeps of later tests.
  struct Unhook {
    ~Unhook() { rm::detail::set_sweep_unlocked_hook_for_tests(nullptr); }
  } unhook;
  ASSERT_TRUE(rm::sweep_trash(trash));
  EXPECT_EQ(g_late_calls, 2) << "the sweeper locked again for the late entry";
  EXPECT_TRUE(rm::list_trash_entries(trash).empty());
}

TEST_F(Sweep, UndeletableEntryStaysAndTheSweepEnds) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  fs::path e = entry("stuck-1");
  // Without write permission on src its files can be listed but not unlinked, so main.c holds the
  // entire entry in place.
  fs::permissions(e / "src", fs::perms::owner_read | fs::perms::owner_exec);
  entry("fine-2");
  ASSERT_TRUE(rm::sweep_trash(trash));
  EXPECT_TRUE(fs::exists(e / "src" / "main.c"));
  EXPECT_FALSE(fs::exists(trash / "fine-2"));
  rm::RemovalProgress progress;
  // Removing the tree directly reports the failure that the sweep passed over in order to go on to
  // other entries.
  EXPECT_FALSE(rm::remove_dir_all_if_exists(e, progress));
  // Gives the permission back so that the sandbox can be deleted.
  fs::permissions(e / "src", fs::perms::owner_all);
}

TEST_F(Sweep, TreeRemovalCountsWhatItRemoved) {
  fs::path e = entry("wt-1");
  qvtest::write_file(e / "b.bin", std::string(100, 'x'));
  fs::create_symlink("main.c", e / "src" / "link");
  rm::RemovalProgress progress;
  ASSERT_TRUE(rm::remove_tree_with_progress(e, progress));
  EXPECT_EQ(progress.files.load(), 3u);
  // 10 for main.c, 100 for b.bin and 6 for the link, whose size is the length of its target text
  // "main.c". Directories add to neither count.
  EXPECT_EQ(progress.bytes.load(), 10u + 100u + 6u);
  EXPECT_TRUE(rm::remove_dir_all_if_exists(e, progress)) << "nothing there counts as removed";
  // Unlike remove_dir_all_if_exists, this one treats a missing tree as a failure.
  EXPECT_FALSE(rm::remove_tree_with_progress(e, progress));
}

TEST_F(Sweep, DeepTreeIsRemovedAndCounted) {
  fs::path e = trash / "deep-1";
  fs::path p = e;
  // 300 nested directories, with one file at the bottom and one near the top. Only the files are
  // counted: 2 of them, with 4 bytes each.
  for (int i = 0; i < 300; ++i) p /= "d";
  qvtest::write_file(p / "leaf.txt", "leaf");
  qvtest::write_file(e / "d" / "side.txt", "side");
  rm::RemovalProgress progress;
  ASSERT_TRUE(rm::remove_tree_with_progress(e, progress));
  EXPECT_FALSE(fs::exists(e));
  EXPECT_EQ(progress.files.load(), 2u);
  EXPECT_EQ(progress.bytes.load(), 8u);
}

// A removal killed while its worktree waited at the staging place: the next sweep puts the
// worktree back; one whose removal still runs (its lock is held) is left alone.
TEST_F(Removal, SweepPutsBackAWorktreeLeftAtItsStagingPlace) {
  fs::path wt = add_worktree("wt", "feature");
  qvtest::write_file(wt / "work.txt", "unsaved\n");
  fs::path trash = repo / ".git" / "qv" / "trash";
  fs::create_directories(trash);
  // A stamp after the entry was made: the place is that entry's own.
  fs::path place = trash / "wt-4102444800.staging";
  // Stands in for a removal that died halfway: the directory is moved, but git's record still
  // names the old path.
  fs::rename(wt, place);
  {
    // The lock that marks a running removal is on the worktree directory itself, not on the
    // trash's lock file. It ends with this block, when the descriptor is closed.
    qv::utils::UniqueFd held(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    ASSERT_TRUE(rm::sweep_trash(trash));
    EXPECT_TRUE(fs::exists(place / "work.txt")) << "its removal is still running";
  }
  ASSERT_TRUE(rm::sweep_trash(trash));
  EXPECT_FALSE(fs::exists(place));
  EXPECT_EQ(qvtest::read_file(wt / "work.txt").value_or(""), "unsaved\n");
  // That git answers at the old path shows the registration still fits, and the untracked file is
  // reported as before.
  EXPECT_EQ(sb.git({"status", "--porcelain"}, wt), "?? work.txt\n");
}

using qvtest::kPortable;

// Adds to the removal fixture a process whose current directory is gone. These tests change the
// current directory and PWD, which belong to the whole process.
class Recovery : public Removal {
 protected:
  // Makes this process live in a worktree directory that is then deleted by hand.
  fs::path enter_removed_worktree() {
    fs::path wt = add_worktree("repo.feature", "feature");
    // The process must enter the directory and PWD must name it before it is deleted, since
    // afterwards PWD is what still tells the old path. Git's registration is left in place, so the
    // repository still lists that path.
    fs::current_path(wt);
    setenv("PWD", wt.c_str(), 1);
    fs::remove_all(wt);
    return wt;
  }
};

TEST_F(Recovery, PresentDirectoryOpensNormally) {
  fs::current_path(repo);
  std::string err = qvtest::capture_fd(2, [&] {
    auto r = qv::git::recover::recover_deleted_cwd();
    ASSERT_TRUE(r) << r.error().full_message();
    // The second value tells whether a recovery took place; the first is the opened repository
    // either way.
    EXPECT_FALSE(r->second);
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(qv::git::recover::find_existing_ancestor(), std::nullopt);
}

TEST_F(Recovery, RemovedWorktreeFindsTheMainWorktreeBesideIt) {
  enter_removed_worktree();
  std::string err = qvtest::capture_fd(2, [&] {
    auto r = qv::git::recover::recover_deleted_cwd();
    ASSERT_TRUE(r) << r.error().full_message();
    EXPECT_TRUE(r->second);
    EXPECT_EQ(r->first.git_common_dir(), repo / ".git");
  });
  EXPECT_NE(err.find("Current worktree was removed, recovering..."), std::string::npos) << err;
  // The default branch is found (main, by local inference) and its worktree is there.
  EXPECT_EQ(qv::git::recover::recover_or_default_branch(),
            "Current directory was removed; to switch to the default branch, run \x1b[4mqv switch ^\x1b[24m");
}

TEST_F(Recovery, NothingToRecoverWithoutPwdOrRegistration) {
  fs::path wt = enter_removed_worktree();
  // Takes away one clue at a time: first the path, while the registration still stands; then, with
  // PWD restored, the registration, by pruning.
  unsetenv("PWD");
  EXPECT_FALSE(qv::git::recover::recover_deleted_cwd());
  setenv("PWD", wt.c_str(), 1);
  sb.git({"worktree", "prune"}, repo);
  EXPECT_FALSE(qv::git::recover::recover_deleted_cwd()) << "no repository lists the directory any more";
  EXPECT_EQ(qv::git::recover::recover_or_default_branch(), std::nullopt);
}

// A worktree removed by another process lies in the trash (or was deleted from it) while this
// process still stands in it: taken as removed, and its repository found from the trash.
TEST_F(Recovery, CurrentDirectoryInTheTrashOrDeletedFromIt) {
  struct Case {
    std::string name;
    std::string below;  // where in the staged worktree the process stands
    bool deleted;       // the trash entry emptied since
  };
  // Joining the empty string to the entry's path leaves the process in the entry itself.
  const std::vector<Case> cases{{"in the entry", "", false}, {"below it", "sub", false}, {"deleted", "sub", true}};
  for (const auto& c : cases) {
    if (c.deleted && kPortable) continue;  // getcwd knows no deleted directory
    qv::utils::reset_for_tests();
    // The index in the list makes the names differ in each pass (repo.0 on b0, repo.1 on b1), as
    // git would refuse to create the same branch twice.
    fs::path wt = add_worktree("repo." + std::to_string(&c - cases.data()), "b" + std::to_string(&c - cases.data()));
    fs::create_directories(wt / "sub");
    fs::path trash = repo / ".git" / "qv" / "trash";
    fs::create_directories(trash);
    fs::path entry = trash / (wt.filename().string() + "-1700000000");
    fs::rename(wt, entry);
    // With the registration gone, the repository can no longer be found through its worktree list;
    // only the trash's place inside .git leads to it.
    sb.git({"worktree", "prune"}, repo);
    fs::current_path(entry / c.below);
    setenv("PWD", wt.c_str(), 1);
    // Deleted only now, because the process has to be standing inside first.
    if (c.deleted) fs::remove_all(entry);
    EXPECT_TRUE(qv::git::recover::current_dir_removed()) << c.name;
    std::string err = qvtest::capture_fd(2, [&] {
      auto r = qv::git::recover::recover_deleted_cwd();
      ASSERT_TRUE(r) << c.name << ": " << r.error().full_message();
      EXPECT_TRUE(r->second) << c.name;
      EXPECT_EQ(r->first.git_common_dir(), repo / ".git") << c.name;
      EXPECT_EQ(r->first.path(), repo) << c.name << ": opened at the main worktree";
    });
    EXPECT_NE(err.find("Current worktree was removed, recovering..."), std::string::npos) << c.name << err;
    EXPECT_EQ(qv::git::recover::recover_or_default_branch(),
              "Current directory was removed; to switch to the default branch, run \x1b[4mqv switch ^\x1b[24m")
        << c.name;
    // Back to a directory that exists before the next pass sets up its worktree.
    fs::current_path(repo);
  }
  // A directory that only looks like a trash, outside any git directory, is no removed worktree.
  fs::path lookalike = sb.root() / "x" / "qv" / "trash" / "wt-1";
  fs::create_directories(lookalike);
  fs::current_path(lookalike);
  EXPECT_FALSE(qv::git::recover::current_dir_removed());
  EXPECT_EQ(qv::git::recover::find_existing_ancestor(), std::nullopt);
  fs::current_path(repo);
}

}  // namespace
