// Temporary index copies and backup commits against real repositories: the real index is
// never touched, the copy is flock-locked while alive and gone afterwards, stale copies of
// dead owners are swept, and backups hold exactly the uncommitted work.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include <ctime>

#include "git/repository/backup.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/temp_index.hpp"
#include "path/canonical.hpp"
#include "support/capture.hpp"
#include "support/sandbox.hpp"
#include "utils/fd.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using qv::config::StageMode;
using qv::git::Repository;
using qv::git::TempIndex;
using qv::git::WorkingTree;

namespace {

// The index file a copy's git commands use, as git itself names it.
fs::path index_file(const TempIndex& index) {
  // Asking through run_git matters: git applies the index override of the environment the copy's
  // commands run in, so the answer shows where they really read and write.
  return std::string(qv::utils::trim(index.run_git({"rev-parse", "--git-path", "index"}).value_or("")));
}

// "quorvel-temp-index-" and six letters or digits.
bool is_copy_directory_name(const std::string& name) {
  static const std::regex shape("quorvel-temp-index-[A-Za-z0-9]{6}");
  return std::regex_match(name, shape);
}

// Points TMPDIR at a private directory in the sandbox, so tests know where copies appear and can
// list leftovers without meeting those of other processes. repo is canonicalized because its paths
// are compared with ones the code under test reports, and a symlink on the way would make equal
// places differ.
class TempIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = sb.root() / "tmp";
    fs::create_directories(tmp);
    sb.set_env("TMPDIR", tmp.string());
    sb.enter();
    repo = *qv::path::canonicalize(sb.make_repo());
  }
  std::string git(const std::vector<std::string>& args) { return sb.git(args, repo); }
  std::string trimmed(const std::vector<std::string>& args) { return std::string(qv::utils::trim(git(args))); }
  std::vector<fs::path> temp_dirs(const fs::path& where) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(where))
      if (e.path().filename().string().starts_with("quorvel-temp-index-")) out.push_back(e.path());
    return out;
  }
  // Permission bits don't hold root back, so tests that provoke failures by removing them skip
  // themselves when this is true.
  bool root() const { return ::geteuid() == 0; }

  qvtest::Sandbox sb;
  fs::path tmp;
  fs::path repo;
};

// Whether another open file description can take the lock now.
bool lock_is_free(const fs::path& file) {
  // flock locks belong to the open file description, so opening the file anew makes the call
  // conflict even with a lock held by this same process. LOCK_NB makes it return at once, and a
  // lock gained here ends when fd closes on return. A file that can't be opened also gives false.
  qv::utils::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// Sets access and modification time to now minus seconds, so a negative value lies in the future:
// -3600 is one hour ahead. lutimes changes a symlink itself, not its target. Call it last, since
// creating a file in a directory renews the directory's time.
void age(const fs::path& p, int64_t seconds) {
  struct timeval times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
  times[0].tv_usec = times[1].tv_usec = 0;
  ASSERT_EQ(::lutimes(p.c_str(), times), 0);
}

TEST_F(TempIndexTest, StagingGoesIntoALockedPrivateCopyOnly) {
  qvtest::write_file(repo / "README.md", "changed\n");
  qvtest::write_file(repo / "new.txt", "new\n");
  std::string status_before = git({"status", "--porcelain"});
  Repository r = *Repository::at(repo);
  WorkingTree wt(repo, r);
  // Declared outside the block so the path is still known after index is destroyed at its end,
  // when the directory must be gone.
  fs::path dir;
  {
    auto index = wt.create_temp_index();
    ASSERT_TRUE(index) << index.error().full_message();
    dir = index->temp_dir();
    EXPECT_EQ(dir.parent_path(), tmp);
    EXPECT_TRUE(is_copy_directory_name(dir.filename().string())) << dir;
    EXPECT_EQ(index->index_path(), dir / "index");
    EXPECT_EQ(index_file(*index), index->index_path()) << "git reads and writes the copy's own index file";
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(lock_is_free(dir / "owner")) << "the owner lock is an flock held for the copy's life";
    ASSERT_TRUE(index->stage_changes(StageMode::All));
    auto tree = index->write_tree();
    ASSERT_TRUE(tree) << tree.error().full_message();
    // Plain git can read the tree: only the index is private, the objects go to the repository's
    // own store. README.md is the tracked edit and new.txt the untracked file, both taken by
    // StageMode::All.
    auto listed = sb.git({"ls-tree", "--name-only", *tree}, repo);
    EXPECT_EQ(listed, "README.md\nnew.txt\n");
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(git({"status", "--porcelain"}), status_before) << "the real index is untouched";
}

TEST_F(TempIndexTest, MissingRealIndexStartsEmpty) {
  fs::path fresh = sb.root() / "fresh";
  sb.git({"init", "-q", "-b", "main", fresh.string()}, sb.root());
  fresh = *qv::path::canonicalize(fresh);
  ASSERT_FALSE(fs::exists(fresh / ".git" / "index"));
  qvtest::write_file(fresh / "a.txt", "a\n");
  Repository r = *Repository::at(fresh);
  WorkingTree wt(fresh, r);
  auto index = wt.create_temp_index();
  ASSERT_TRUE(index) << index.error().full_message();
  EXPECT_EQ(index->index_path(), index->temp_dir() / "index") << "set though nothing was copied";
  EXPECT_FALSE(fs::exists(index->index_path()));
  EXPECT_EQ(index_file(*index), index->index_path());
  ASSERT_TRUE(index->stage_changes(StageMode::All));
  EXPECT_TRUE(fs::is_regular_file(index->index_path())) << "staging writes the copy";
  EXPECT_EQ(sb.git({"ls-tree", "--name-only", index->write_tree().value()}, fresh), "a.txt\n");
  EXPECT_FALSE(fs::exists(fresh / ".git" / "index"));
  // Nothing to compare with on an unborn branch but the empty tree.
  EXPECT_TRUE(wt.has_changes_to_commit(StageMode::All).value());
  // Staging above went to the copy, so the real index is still missing and None finds nothing;
  // a.txt is untracked, so Tracked doesn't count it either.
  EXPECT_FALSE(wt.has_changes_to_commit(StageMode::None).value());
  EXPECT_FALSE(wt.has_changes_to_commit(StageMode::Tracked).value());
}

TEST_F(TempIndexTest, UnwritableTempDirectoryFallsBackToTheGitDirectory) {
  if (root()) GTEST_SKIP() << "permissions do not bind root";
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_exec);
  Repository r = *Repository::at(repo);
  WorkingTree wt(repo, r);
  auto index = wt.create_temp_index();
  // Permissions come back before the ASSERT, which on failure would leave the test early with the
  // directory still read-only for the cleanup.
  fs::permissions(tmp, fs::perms::owner_all);
  ASSERT_TRUE(index) << index.error().full_message();
  EXPECT_EQ(index->temp_dir().parent_path(), repo / ".git");
  EXPECT_TRUE(is_copy_directory_name(index->temp_dir().filename().string()));
  std::vector<std::string> args;
  ASSERT_TRUE(index->exclude_pathspecs(args));
  // Two patterns per location: the first matches the copy's directory entry, the second what lies
  // below it. top anchors both at the worktree root, so the prefix is .git/ and not an absolute
  // path.
  EXPECT_EQ(args, (std::vector<std::string>{":(top,exclude,glob).git/quorvel-temp-index-*",
                                            ":(top,exclude,glob).git/quorvel-temp-index-*/**"}));
  ASSERT_TRUE(index->stage_changes(StageMode::All));
}

TEST_F(TempIndexTest, BothLocationsRefusedNamesTheFirstError) {
  if (root()) GTEST_SKIP() << "permissions do not bind root";
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(repo / ".git", fs::perms::owner_read | fs::perms::owner_exec);
  Repository r = *Repository::at(repo);
  WorkingTree wt(repo, r);
  auto index = wt.create_temp_index();
  fs::permissions(tmp, fs::perms::owner_all);
  fs::permissions(repo / ".git", fs::perms::owner_all);
  ASSERT_FALSE(index);
  EXPECT_TRUE(index.error().message().starts_with(
      "Failed to create temporary index in the system temp directory or Git directory; system temp error: "))
      << index.error().message();
}

TEST_F(TempIndexTest, FailedStagingStillRemovesTheCopy) {
  if (root()) GTEST_SKIP() << "permissions do not bind root";
  qvtest::write_file(repo / "secret.txt", "x\n");
  // git add can't read a file with no permissions, so staging fails after the copy has been made
  // and the error path has to remove it.
  fs::permissions(repo / "secret.txt", fs::perms::none);
  Repository r = *Repository::at(repo);
  WorkingTree wt(repo, r);
  auto backup = wt.backup_uncommitted_changes("m");
  fs::permissions(repo / "secret.txt", fs::perms::owner_all);
  EXPECT_FALSE(backup);
  EXPECT_TRUE(temp_dirs(tmp).empty());
  EXPECT_EQ(trimmed({"for-each-ref", "refs/qv-backup/"}), "");
}

TEST_F(TempIndexTest, SweepRemovesOnlyOldCopiesWhoseOwnerIsGone) {
  auto make = [&](const std::string& name, int64_t seconds_old) {
    fs::path d = tmp / name;
    fs::create_directories(d);
    qvtest::write_file(d / "owner", "");
    // Aged after owner is written, since creating that file would renew the directory's time. The
    // owner file is left unlocked, which is how a copy of a dead process looks.
    age(d, seconds_old);
    return d;
  };
  // 59 and 61 minutes bracket a limit of one hour. unrelated-dir is far older but lacks the
  // prefix, and stray shows that an old plain file with the prefix goes too.
  fs::path young = make("quorvel-temp-index-young1", 59 * 60);
  fs::path stale = make("quorvel-temp-index-stale1", 61 * 60);
  fs::path held = make("quorvel-temp-index-held11", 61 * 60);
  fs::path other = make("unrelated-dir", 5 * 3600);
  fs::path stray = tmp / "quorvel-temp-index-file";
  qvtest::write_file(stray, "");
  age(stray, 2 * 3600);
  fs::path future = make("quorvel-temp-index-futur1", -3600);
  qv::utils::UniqueFd holder(::open((held / "owner").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  // held gets the same age as stale again after the lock is taken, so the lock is the one
  // difference between the kept and the removed copy.
  age(held, 61 * 60);

  qv::git::working_tree::sweep_stale_temp_indexes(tmp);
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(held)) << "a live owner keeps its copy whatever its age";
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fs::exists(future));
  qv::git::working_tree::sweep_stale_temp_indexes(sb.root() / "missing");  // never fails
}

TEST_F(TempIndexTest, SnapshotHoldsTrackedChangesOnly) {
  qvtest::write_file(repo / "README.md", "edited\n");
  qvtest::write_file(repo / "untracked.txt", "u\n");
  Repository r = *Repository::at(repo);
  WorkingTree wt(repo, r);
  auto tree = wt.snapshot_tree();
  ASSERT_TRUE(tree) << tree.error().full_message();
  EXPECT_EQ(sb.git({"ls-tree", "--name-only", *tree}, repo), "README.md\n");
  EXPECT_EQ(sb.git({"cat-file", "-p", *tree + ":README.md"}, repo), "edited\n");
  EXPECT_TRUE(wt.has_changes_to_commit(StageMode::Tracked).value());
  EXPECT_FALSE(wt.has_changes_to_commit(StageMode::None).value());
  // None compares the index alone, so adding the file turns its answer from false to true.
  git({"add", "untracked.txt"});
  EXPECT_TRUE(wt.has_changes_to_commit(StageMode::None).value());
}

TEST_F(TempIndexTest, PathspecPrefixOfAWorktreeWithGlobCharacters) {
  // The characters [, ] and * would act as a pattern if the worktree's path went into a pathspec.
  // The expected specs hold just sub/, the temp directory relative to the worktree.
  fs::path odd = sb.root() / "we[ir]d*dir";
  sb.git({"init", "-q", "-b", "main", odd.string()}, sb.root());
  odd = *qv::path::canonicalize(odd);
  sb.set_env("TMPDIR", (odd / "sub").string());
  fs::create_directories(odd / "sub");
  // TMPDIR now lies inside the worktree, so the copy itself is untracked content that
  // StageMode::All would pick up without the exclusions.
  setenv("TMPDIR", (odd / "sub").c_str(), 1);
  Repository r = *Repository::at(odd);
  WorkingTree wt(odd, r);
  auto index = wt.create_temp_index();
  ASSERT_TRUE(index) << index.error().full_message();
  std::vector<std::string> args;
  ASSERT_TRUE(index->exclude_pathspecs(args));
  EXPECT_EQ(args, (std::vector<std::string>{":(top,exclude,glob)sub/quorvel-temp-index-*",
                                            ":(top,exclude,glob)sub/quorvel-temp-index-*/**"}));
  qvtest::write_file(odd / "a.txt", "a\n");
  ASSERT_TRUE(index->stage_changes(StageMode::All));
  EXPECT_EQ(sb.git({"ls-tree", "-r", "--name-only", index->write_tree().value()}, odd), "a.txt\n")
      << "the copy itself is never staged";
}

class BackupTest : public TempIndexTest {};

TEST_F(BackupTest, UntrackedWorkIsSavedWithHeadAsParentAndNothingChanges) {
  qvtest::write_file(repo / "notes.txt", "keep me\n");
  std::string head = trimmed({"rev-parse", "HEAD"});
  std::string status = git({"status", "--porcelain"});
  Repository r = *Repository::at(repo);
  WorkingTree wt(repo, r);
  auto backup = wt.backup_uncommitted_changes("main (remove --force)");
  ASSERT_TRUE(backup) << backup.error().full_message();
  EXPECT_EQ(backup->backup_ref, "refs/qv-backup/main");
  EXPECT_EQ(trimmed({"rev-parse", backup->backup_ref}), backup->commit);
  EXPECT_EQ(trimmed({"rev-parse", backup->commit + "^"}), head);
  EXPECT_EQ(git({"show", backup->commit + ":notes.txt"}), "keep me\n");
  EXPECT_EQ(trimmed({"log", "-1", "--format=%s", backup->commit}), "main (remove --force)");
  EXPECT_EQ(git({"status", "--porcelain"}), status);

  // A second backup moves the ref; the first stays in the reflog.
  qvtest::write_file(repo / "notes.txt", "second\n");
  auto again = wt.backup_uncommitted_changes("again");
  ASSERT_TRUE(again);
  EXPECT_EQ(trimmed({"rev-parse", "refs/qv-backup/main"}), again->commit);
  // The reflog lists the newest entry first. By default git keeps no reflog for refs outside
  // heads, remotes, notes and HEAD, so one for refs/qv-backup/ has to be asked for.
  EXPECT_EQ(git({"reflog", "--format=%H", "refs/qv-backup/main"}), again->commit + "\n" + backup->commit + "\n");
}

TEST_F(BackupTest, SigningConfiguredStillGivesAnUnsignedBackup) {
  git({"config", "commit.gpgSign", "true"});
  // The program named false exits with failure, so an attempt to sign would fail the commit;
  // success shows that no signing was tried.
  git({"config", "gpg.program", "false"});
  qvtest::write_file(repo / "x.txt", "x\n");
  Repository r = *Repository::at(repo);
  auto backup = WorkingTree(repo, r).backup_uncommitted_changes("m");
  ASSERT_TRUE(backup) << backup.error().full_message();
}

TEST_F(BackupTest, DetachedAndUnbornNames) {
  git({"checkout", "-q", "--detach"});
  qvtest::write_file(repo / "x.txt", "x\n");
  Repository r = *Repository::at(repo);
  EXPECT_EQ(WorkingTree(repo, r).backup_uncommitted_changes("m").value().backup_ref, "refs/qv-backup/HEAD");

  fs::path fresh = sb.root() / "unborn";
  sb.git({"init", "-q", "-b", "start", fresh.string()}, sb.root());
  fresh = *qv::path::canonicalize(fresh);
  qvtest::write_file(fresh / "a.txt", "a\n");
  Repository u = *Repository::at(fresh);
  auto backup = WorkingTree(fresh, u).backup_uncommitted_changes("m");
  ASSERT_TRUE(backup) << backup.error().full_message();
  EXPECT_EQ(backup->backup_ref, "refs/qv-backup/start");
  // sb.run is used since failure is the expected outcome: rev-parse --verify --quiet exits with 1
  // when the parent doesn't exist.
  EXPECT_EQ(sb.run({"git", "rev-parse", "--verify", "--quiet", backup->commit + "^"}, fresh).exit_code, 1)
      << "no parent on an unborn branch";
}

TEST_F(BackupTest, IndexBackupHoldsTheStagedStateOnly) {
  qvtest::write_file(repo / "staged.txt", "s\n");
  git({"add", "staged.txt"});
  // Left unstaged so it would show in the tree if backup_index read the working tree rather than
  // the index.
  qvtest::write_file(repo / "loose.txt", "l\n");
  Repository r = *Repository::at(repo);
  auto backup = WorkingTree(repo, r).backup_index("squash");
  ASSERT_TRUE(backup) << backup.error().full_message();
  EXPECT_EQ(git({"ls-tree", "--name-only", backup->commit}), "README.md\nstaged.txt\n");
}

TEST_F(BackupTest, RecoveryHintNamesTheRefAndTheSwitchCommand) {
  qvtest::write_file(repo / "x.txt", "x\n");
  Repository r = *Repository::at(repo);
  auto backup = WorkingTree(repo, r).backup_uncommitted_changes("m").value();
  std::string short_id = trimmed({"rev-parse", "--short", backup.commit});
  // Standard error is captured here, not a terminal, so color must be forced for the escape codes
  // to appear.
  setenv("CLICOLOR_FORCE", "1", 1);
  std::string err = qvtest::capture_fd(2, [&] { ASSERT_TRUE(qv::git::working_tree::print_recovery_hint(backup, r)); });
  // The short id serves for display and for the new branch name; --base takes the full id, which
  // can't become ambiguous as the repository grows.
  EXPECT_EQ(err, "\x1b[2m↳\x1b[22m \x1b[2mBackup created @ \x1b[4mrefs/qv-backup/main\x1b[24m (" + short_id +
                     ")\x1b[22m\n\x1b[2m↳\x1b[22m \x1b[2mTo recover in a new worktree, run \x1b[4mqv switch --create "
                     "--base " + backup.commit + " --no-hooks recovery/" + short_id + "\x1b[24m\x1b[22m\n");
}

}  // namespace

namespace {

// An edit of the same size within one timestamp tick of the last index write leaves a
// racily clean entry; git re-reads such files only because the index is no older than them,
// so the copy must keep the index's own time or the snapshot misses the edit.
TEST_F(TempIndexTest, RacilyCleanEditReachesTheSnapshot) {
  // A day back, so a copy stamped with the current time would be clearly newer than README.md and
  // git would trust the stale entry.
  const auto tick = fs::file_time_type::clock::now() - std::chrono::hours(24);
  qvtest::write_file(repo / "README.md", "before\n");
  fs::last_write_time(repo / "README.md", tick);
  git({"add", "README.md"});
  git({"commit", "-q", "-m", "before"});
  // Done after the commit, because committing rewrites the index and its time.
  fs::last_write_time(repo / ".git" / "index", tick);
  // "before\n" and "after!\n" are both 7 bytes, so the size gives nothing away; the line below
  // then resets the time that this write changed.
  qvtest::write_file(repo / "README.md", "after!\n");
  fs::last_write_time(repo / "README.md", tick);

  Repository r = *Repository::at(repo);
  WorkingTree wt(repo, r);
  auto tree = wt.snapshot_tree();
  ASSERT_TRUE(tree) << tree.error().full_message();
  EXPECT_EQ(sb.git({"cat-file", "-p", *tree + ":README.md"}, repo), "after!\n");
  EXPECT_TRUE(wt.has_changes_to_commit(StageMode::Tracked).value());
}

}  // namespace
