// The copy engine on real temporary trees: what is written, what is counted, what is
// skipped, and what is refused.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "copy/clone.hpp"
#include "copy/copy.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"
#include "utils/fd.hpp"
#include "utils/io_error.hpp"
#include "utils/test_variables.hpp"

namespace {

namespace fs = std::filesystem;
using qv::copy::CopyOutcome;
using qv::copy::CopyStats;
using Kind = CopyOutcome::Kind;

// Runs the copy engine on a small tree in a temporary directory and checks both the files left on
// disk and the numbers reported. copy_paths takes source, destination, guard root, overwrite flag
// and counters, and returns how many entries it skipped; copy_entry handles a single entry and
// reports its outcome. The exclude callback doubles as a hook into the walk: tests use it to swap
// or write files while a copy is under way. The last tests cover the byte copy, cloning and the
// thread pool directly.
struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Looks at the names directly in dir, not below it.
bool has_temp_file(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".qv-tmp.", 0) == 0) return true;
  return false;
}

// A source tree of four files and three links, built anew for each test. Many tests expect 7
// files, so an entry added in SetUp changes their numbers as well.
class CopyEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.path() / "src";
    dst = dir.path() / "dst";
    qvtest::write_file(src / "a.txt", "alpha\n");
    qvtest::write_file(src / "empty", "");
    // Seventeen bytes past 3 MiB, so a copy working in power-of-two blocks has a short last one to
    // get right.
    qvtest::write_file(src / "deep/er/file.bin", std::string(3 * 1024 * 1024 + 17, 'z'));
    qvtest::write_file(src / "tool.sh", "#!/bin/sh\n");
    ::chmod((src / "tool.sh").c_str(), 0751);
    fs::create_symlink("a.txt", src / "link-to-file");
    fs::create_symlink("deep", src / "link-to-dir");
    // Reading this link's target text works, following it does not, so a copier that follows links
    // fails here.
    fs::create_symlink("/nonexistent/target", src / "dangling");
    // An old modification time, so that a copy stamped "now" would show.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
    ::utimensat(AT_FDCWD, (src / "a.txt").c_str(), old, 0);
  }

  // The root of the test's files. src and dst are paths below it, and dst does not exist until a
  // test or the copy creates it.
  qvtest::TempDir dir;
  fs::path src, dst;
};

TEST_F(CopyEngine, CopiesTheTreeWithLinksModesAndTimes) {
  CopyStats stats;
  auto skipped = qv::copy::copy_paths(src, dst, dst, false, stats);
  ASSERT_TRUE(skipped) << skipped.error().full_message();
  EXPECT_EQ(*skipped, 0u);
  EXPECT_EQ(stats.files.load(), 7u);  // four files, three links
  // Whether a file is cloned or copied byte by byte depends on the file system, so only the sum is
  // fixed. Links are in neither counter, which is why it is 4 and not 7.
  EXPECT_EQ(stats.reflinked.load() + stats.copied.load(), 4u);
  uint64_t link_sizes = 5 + 4 + 19;  // a link counts its own size, not its target's
  // 6 + 0 + 3145745 + 10 for the files and 28 for the links make 3145789 bytes.
  EXPECT_EQ(stats.bytes.load(), 6u + 0 + (3 * 1024 * 1024 + 17) + 10 + link_sizes);

  EXPECT_EQ(qvtest::read_file(dst / "deep/er/file.bin"), std::string(3 * 1024 * 1024 + 17, 'z'));
  EXPECT_EQ(qvtest::read_file(dst / "empty"), "");
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(lstat_of(dst / "tool.sh").st_mode & 07777, 0751u);
  // The nanoseconds are compared too, so a time rounded to whole seconds would fail.
  auto mtime = lstat_of(dst / "a.txt").st_mtim;
  EXPECT_EQ(mtime.tv_sec, 1000000000);
  EXPECT_EQ(mtime.tv_nsec, 123456789);
  // Links stay links with their target text; a link to a directory is not descended into.
  EXPECT_EQ(fs::read_symlink(dst / "link-to-file"), "a.txt");
  EXPECT_EQ(fs::read_symlink(dst / "link-to-dir"), "deep");
  EXPECT_EQ(fs::read_symlink(dst / "dangling"), "/nonexistent/target");
  EXPECT_TRUE(S_ISLNK(lstat_of(dst / "link-to-dir").st_mode));
}

TEST_F(CopyEngine, RerunSkipsEverythingAndOverwriteReplaces) {
  CopyStats first;
  ASSERT_TRUE(qv::copy::copy_paths(src, dst, dst, false, first));
  // Different content in the destination shows that an existing file is skipped because it is
  // there, not because it is equal.
  qvtest::write_file(dst / "a.txt", "changed\n");

  CopyStats again;
  auto skipped = qv::copy::copy_paths(src, dst, dst, false, again);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, 7u);
  EXPECT_EQ(again.files.load(), 0u);
  EXPECT_EQ(qvtest::read_file(dst / "a.txt"), "changed\n");

  // With overwrite, existing links are replaced as well as files, so all seven count as written
  // again.
  CopyStats forced;
  skipped = qv::copy::copy_paths(src, dst, dst, true, forced);
  ASSERT_TRUE(skipped) << skipped.error().full_message();
  EXPECT_EQ(*skipped, 0u);
  EXPECT_EQ(forced.files.load(), 7u);
  EXPECT_EQ(qvtest::read_file(dst / "a.txt"), "alpha\n");
}

TEST_F(CopyEngine, KeepsModeBitsTheUmaskWouldDrop) {
  // Under this mask a file created with 0666 ends up as 0644, so the copy has to set the mode
  // after creating the file.
  mode_t old = ::umask(022);
  qvtest::write_file(src / "shared", "s\n");
  ::chmod((src / "shared").c_str(), 0666);
  auto r = qv::copy::copy_entry(src / "shared", dir.path() / "shared-copy", std::nullopt, false);
  ::umask(old);
  // Checked after the mask is restored: the mask belongs to the whole process, and a failed ASSERT
  // leaves the test at once.
  ASSERT_TRUE(r);
  EXPECT_EQ(lstat_of(dir.path() / "shared-copy").st_mode & 07777, 0666u);
}

TEST_F(CopyEngine, SpecialFilesAreSkippedNotOpened) {
  // Opening a FIFO for reading blocks until a writer comes, so its type has to be known before any
  // ordinary open.
  ASSERT_EQ(::mkfifo((src / "deep/pipe").c_str(), 0600), 0);
  CopyStats stats;
  auto skipped = qv::copy::copy_paths(src, dst, dst, false, stats);  // would hang reading the FIFO
  ASSERT_TRUE(skipped) << skipped.error().full_message();
  EXPECT_EQ(*skipped, 1u);
  EXPECT_EQ(stats.files.load(), 7u);
  EXPECT_FALSE(fs::exists(dst / "deep/pipe"));
}

TEST_F(CopyEngine, AFileListedAsRegularAndSwappedBeforeItsCopyIsNeverFollowedOrRead) {
  fs::path outside = dir.path() / "outside";
  qvtest::write_file(outside / "secret", "secret\n");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> swap;
    // The link is still copied, as a link, so nothing is skipped; the FIFO is counted as skipped
    // and leaves nothing in the destination.
    uint64_t skipped;
  } cases[] = {
      {"a link", [&](const fs::path& p) { fs::create_symlink(outside / "secret", p); }, 0},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 1},  // would hang
  };
  for (const auto& c : cases) {
    // Without this, the second case would find a.txt from the first and skip it for being there.
    fs::remove_all(dst);
    qvtest::write_file(src / "a.txt", "alpha\n");
    // The walk has listed `a.txt` as a regular file when it asks about it.
    qv::copy::ExcludeFn swap = [&](const fs::path& source, bool) {
      if (source.filename() == "a.txt") {
        fs::remove(source);
        c.swap(source);
      }
      // False keeps the entry in the copy; the callback is used for its side effect.
      return false;
    };
    CopyStats stats;
    auto skipped = qv::copy::copy_paths(src, dst, dst, false, stats, &swap);
    ASSERT_TRUE(skipped) << c.what << ": " << skipped.error().full_message();
    EXPECT_EQ(*skipped, c.skipped) << c.what;
    // lstat sees the link itself, where fs::exists would answer for its target.
    struct stat st {};
    bool there = ::lstat((dst / "a.txt").c_str(), &st) == 0;
    EXPECT_EQ(there, c.skipped == 0) << c.what;
    if (there) {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what;  // the link itself, not what it names
    }
    // The swapped entry has to go before the next case writes a.txt: writing through the link
    // would change the outside file, and writing to a FIFO would block.
    fs::remove(src / "a.txt");
  }
}

TEST_F(CopyEngine, OverwriteOfADirectoryFailsWithTheDeletionError) {
  // A directory stands where the file should go. Overwrite does not clear it away, and the
  // resulting error must not look like a missing file.
  fs::create_directories(dst / "a.txt");
  auto r = qv::copy::copy_entry(src / "a.txt", dst / "a.txt", dst, true);
  ASSERT_FALSE(r);
  EXPECT_NE(qv::utils::io_kind(r.error()), qv::utils::IoKind::NotFound);
}

TEST_F(CopyEngine, MissingTopLevelFailsAndVanishedSourcesAreSkipped) {
  CopyStats stats;
  auto r = qv::copy::copy_paths(dir.path() / "nope", dst, dst, false, stats);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "reading directory " + qv::path::format_path_for_display(dir.path() / "nope"));

  // A single entry that is gone counts as skipped, not as an error, since files may disappear
  // between the listing and the copy. A missing top-level source, as above, is an error.
  auto gone = qv::copy::copy_entry(src / "missing", dst / "missing", std::nullopt, false);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->kind, Kind::Skipped);
}

// A parent directory that cannot be made (a name longer than the file system allows) fails
// with the destination file named, with a guard root and without.
TEST_F(CopyEngine, AParentThatCannotBeCreatedNamesTheFileItWasFor) {
  fs::create_directories(dst);
  // 300 bytes exceed the 255 that common Linux file systems allow for a name, so this fails for
  // root too, which a permission bit would not ensure.
  fs::path destination = dst / std::string(300, 'n') / "a.txt";
  for (const auto& guard : {std::optional<fs::path>(dst), std::optional<fs::path>()}) {
    auto r = qv::copy::copy_entry(src / "a.txt", destination, guard, false);
    ASSERT_FALSE(r) << guard.has_value();
    EXPECT_EQ(r.error().message(), "creating directory for " + qv::path::format_path_for_display(destination)) << guard.has_value();
  }
}

TEST_F(CopyEngine, RefusesADestinationThatResolvesOutsideTheGuardRoot) {
  fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(dst);
  // By its text dst/escape/tree lies below dst; it leaves the guard root only once the link is
  // resolved.
  fs::create_symlink(outside, dst / "escape");

  CopyStats stats;
  auto r = qv::copy::copy_paths(src, dst / "escape" / "tree", dst, false, stats);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "refusing to write outside destination worktree: " +
                                     qv::path::format_path_for_display(dst / "escape" / "tree") + " resolves outside " + qv::path::format_path_for_display(dst));
  // The refusal comes before anything is created, so the outside directory stays empty.
  EXPECT_FALSE(fs::exists(outside / "tree"));

  auto entry = qv::copy::copy_entry(src / "a.txt", dst / "escape" / "a.txt", dst, false);
  ASSERT_FALSE(entry);
  EXPECT_FALSE(fs::exists(outside / "a.txt"));
}

TEST_F(CopyEngine, ASourceDirectorySwappedForALinkMidCopyLeadsNoReadOutside) {
  fs::path outside = dir.path() / "outside";
  // The same relative path as in the source, so opening deep/er/file.bin by its full path after
  // the swap would read "secret" without any error.
  qvtest::write_file(outside / "er/file.bin", "secret\n");
  qvtest::write_file(outside / "er/extra", "secret\n");
  // The walk lists every directory before a file is copied; once it is done, `deep` becomes
  // a link to a directory outside the source.
  bool swapped = false;
  qv::copy::ExcludeFn swap = [&](const fs::path& source, bool) {
    if (!swapped && source.filename() == "file.bin") {
      // The real directory is moved, not deleted, so a descriptor opened on it earlier still
      // reaches its files.
      fs::rename(src / "deep", dir.path() / "deep-moved");
      fs::create_symlink(outside, src / "deep");
      swapped = true;
    }
    return false;
  };
  CopyStats stats;
  auto skipped = qv::copy::copy_paths(src, dst, dst, false, stats, &swap);
  ASSERT_TRUE(skipped) << skipped.error().full_message();
  // Had the callback never seen file.bin, the checks below would hold without testing anything.
  ASSERT_TRUE(swapped);
  EXPECT_EQ(qvtest::read_file(dst / "deep/er/file.bin"), std::string(3 * 1024 * 1024 + 17, 'z'));
  EXPECT_FALSE(fs::exists(dst / "deep/er/extra"));
  EXPECT_EQ(stats.files.load(), 7u);
}

TEST_F(CopyEngine, AFileWrittenMeanwhileIntoADirectoryTheCopyMadeIsReplacedOnlyWithOverwrite) {
  // Someone else writes into a destination directory between the walk and the file copies.
  bool written = false;
  qv::copy::ExcludeFn meddle = [&](const fs::path& source, bool) {
    if (!written && source.filename() == "file.bin") {
      qvtest::write_file(dst / "deep/er/file.bin", "theirs\n");
      written = true;
    }
    return false;
  };
  struct Case {
    bool overwrite;
    // Without overwrite the foreign file is kept and counted as skipped, leaving 6 of the 7
    // entries written; with it the file is replaced and all 7 count.
    uint64_t skipped, files;
    std::string left;
  } cases[] = {
      {false, 1, 6, "theirs\n"},
      {true, 0, 7, std::string(3 * 1024 * 1024 + 17, 'z')},
  };
  for (const auto& c : cases) {
    fs::remove_all(dst);
    // The callback shares this flag by reference and writes once per run, so each case has to
    // reset it.
    written = false;
    CopyStats stats;
    auto skipped = qv::copy::copy_paths(src, dst, dst, c.overwrite, stats, &meddle);
    ASSERT_TRUE(skipped) << skipped.error().full_message();
    ASSERT_TRUE(written);
    EXPECT_EQ(*skipped, c.skipped) << c.overwrite;
    EXPECT_EQ(stats.files.load(), c.files) << c.overwrite;
    EXPECT_EQ(qvtest::read_file(dst / "deep/er/file.bin"), c.left) << c.overwrite;
    EXPECT_EQ(qvtest::read_file(dst / "a.txt"), "alpha\n") << c.overwrite;
  }
}

TEST(CopyGuard, ComparesWholeComponents) {
  qvtest::TempDir dir;
  fs::path root = dir.path() / "b";
  fs::create_directories(root);
  fs::create_directories(dir.path() / "bc");
  // "bc" begins with the text of the root "b" but is another directory. For root/new/../../bc the
  // steps lead to b/new, b, the parent and then bc, which is outside although the path starts with
  // the root.
  struct Case {
    fs::path path;
    bool inside;
  } cases[] = {
      {root, true},
      {root / "x" / "y", true},  // not there yet: appended as written
      {dir.path() / "bc" / "x", false},
      {dir.path() / "bc", false},
      {root / "new" / ".." / ".." / "bc", false},  // climbs out once created
      {dir.path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(qv::copy::ensure_within_destination(c.path, root)), c.inside) << c.path;
}

TEST_F(CopyEngine, ReflinkOverrideChangesOnlyTheReport) {
  ::setenv("QUORVEL_TEST_REFLINK", "1", 1);
  // The variable set above is picked up by this call, so it has to come before the copy.
  qv::utils::reread_test_variables();
  // The parent of dst is used because it exists already; dst itself has not been created in this
  // test.
  auto r = qv::copy::copy_entry(src / "a.txt", dst.parent_path() / "a-copy", std::nullopt, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Kind::Reflinked);
  EXPECT_EQ(qvtest::read_file(dst.parent_path() / "a-copy"), "alpha\n");
  auto link = qv::copy::copy_entry(src / "link-to-file", dst.parent_path() / "l-copy", std::nullopt, false);
  ASSERT_TRUE(link);
  // The override affects the outcome reported for regular files; a link is still reported as a
  // link.
  EXPECT_EQ(link->kind, Kind::Symlinked);
}

// The byte copy of a file into the destination's directory, both opened as the engine opens them.
qv::Result<void> copy_through_temp_file(const fs::path& source, const fs::path& destination) {
  qv::utils::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  qv::utils::UniqueFd dir(::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!in || !dir) return qv::utils::os_error(errno);
  // The destination is given as an open directory and a bare name, so its parent path is not
  // resolved again.
  return qv::copy::copy_through_temp_file_at(in.get(), dir.get(), destination.filename().c_str());
}

TEST_F(CopyEngine, ByteCopyThroughTemporaryFileLeavesNothingBehind) {
  // The helper opens the destination's directory and does not create it.
  fs::create_directories(dst);
  ASSERT_TRUE(copy_through_temp_file(src / "tool.sh", dst / "tool.sh"));
  EXPECT_EQ(qvtest::read_file(dst / "tool.sh"), "#!/bin/sh\n");
  EXPECT_EQ(lstat_of(dst / "tool.sh").st_mode & 07777, 0751u);
  EXPECT_FALSE(has_temp_file(dst));

  // The final rename never replaces: the destination is kept and the temporary file goes.
  auto again = copy_through_temp_file(src / "a.txt", dst / "tool.sh");
  ASSERT_FALSE(again);
  EXPECT_EQ(qv::utils::io_kind(again.error()), qv::utils::IoKind::AlreadyExists);
  EXPECT_EQ(qvtest::read_file(dst / "tool.sh"), "#!/bin/sh\n");
  EXPECT_FALSE(has_temp_file(dst));
}

// Whether the file system under `dir` clones files (btrfs, XFS with reflink, …).
bool clones_supported(const fs::path& dir) {
  qvtest::write_file(dir / "probe-a", "probe");
  int a = ::open((dir / "probe-a").c_str(), O_RDONLY);
  int b = ::open((dir / "probe-b").c_str(), O_WRONLY | O_CREAT, 0600);
  // FICLONE is called on the file to be filled and takes the source descriptor as argument. Both
  // probes lie in one directory, since a clone cannot cross file systems. If an open failed, the
  // ioctl is not tried.
  bool ok = a >= 0 && b >= 0 && ::ioctl(b, FICLONE, a) == 0;
  ::close(a);
  ::close(b);
  fs::remove(dir / "probe-a");
  fs::remove(dir / "probe-b");
  return ok;
}

TEST_F(CopyEngine, ClonesWhereTheFileSystemCan) {
  if (!clones_supported(dir.path()))
    GTEST_SKIP() << "the file system of " << dir.path() << " has no copy-on-write clones";
  auto r = qv::copy::copy_entry(src / "deep/er/file.bin", dir.path() / "clone.bin", std::nullopt, false);
  ASSERT_TRUE(r);
  // Here the outcome must be a clone: a silent fall back to copying bytes would still produce the
  // right content.
  EXPECT_EQ(r->kind, Kind::Reflinked);
}

TEST(CopyPool, RunsOnFourThreadsOfItsOwn) {
  std::mutex m;
  std::set<std::thread::id> seen;
  std::atomic<size_t> done{0};
  // Declared after the mutex, set and counter that its tasks use, so it is destroyed before them.
  qv::copy::CopyQueue queue;
  // Many short sleeps give several threads the chance to take a task, so the set of thread ids
  // says something about the pool.
  for (size_t i = 0; i < 2000; ++i)
    queue.add([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::lock_guard lock(m);
      seen.insert(std::this_thread::get_id());
      ++done;
    });
  queue.wait();
  EXPECT_EQ(done.load(), 2000u);
  // An upper bound, because the scheduler may leave a pool thread without work. The caller's own
  // id must be absent, as waiting does not run tasks.
  EXPECT_LE(seen.size(), qv::copy::kCopyPoolThreads);
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
}

}  // namespace
