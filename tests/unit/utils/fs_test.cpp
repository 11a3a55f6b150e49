#include "utils/fs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/link_targets.hpp"
#include "support/sandbox.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"

namespace {

namespace fs = std::filesystem;
using qv::utils::AtLink;
using qv::utils::write_atomic;

constexpr AtLink kOwn = AtLink::Replace;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".qv-tmp.") != std::string::npos) names.push_back(e.path().string());
  return names;
}

TEST(WriteAtomic, ReplacesContentsKeepsPermissionsAndLeavesNoTemporaryFile) {
  qvtest::TempDir dir;
  auto target = dir.path() / "config.toml";
  ASSERT_TRUE(write_atomic(target, "first", kOwn).ok());
  EXPECT_EQ(slurp(target), "first");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_atomic(target, "second", kOwn).ok());
  EXPECT_EQ(slurp(target), "second");
  struct stat st{};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

using qvtest::link_targets;

// A file of the program's own replaces the link in its place; a file of the user's is
// written through the link to a regular file and to nothing else. Whatever the link points at
// is never written, and no temporary file stays.
TEST(WriteAtomic, ALinkInTheTargetsPlaceIsReplacedOrFollowedOnlyToARegularFile) {
  for (const auto& t : link_targets()) {
    for (auto links : {AtLink::Replace, AtLink::FollowToRegularFile}) {
      bool own = links == AtLink::Replace;
      SCOPED_TRACE(t.name + (own ? " replaced" : " followed"));
      qvtest::TempDir dir;
      fs::path behind = dir.path() / "behind";
      if (!t.make(behind)) {
        EXPECT_EQ(t.name, "device") << "only a device needs root";
        continue;
      }
      fs::path link = dir.path() / "record";
      fs::create_symlink(behind, link);
      auto written = write_atomic(link, "new", links);
      if (own) {
        ASSERT_TRUE(written.ok()) << written.error().full_message();
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(slurp(link), "new");
        EXPECT_TRUE(t.intact(behind));
      } else if (t.name == "file") {
        ASSERT_TRUE(written.ok()) << written.error().full_message();
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(slurp(behind), "new");
      } else {
        ASSERT_FALSE(written.ok());
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(t.intact(behind));
      }
      EXPECT_TRUE(leftovers(dir.path()).empty());
    }
  }
}

// The same things standing in the target's place themselves: a file of the user's must be a
// regular file; a record replaces whatever is not a directory.
TEST(WriteAtomic, OnlyARegularFileOfTheUsersIsReplaced) {
  for (const auto& t : link_targets()) {
    if (t.name == "nothing") continue;
    SCOPED_TRACE(t.name);
    qvtest::TempDir dir;
    fs::path at = dir.path() / "config";
    if (!t.make(at)) continue;
    auto followed = write_atomic(at, "new", AtLink::FollowToRegularFile);
    EXPECT_EQ(followed.ok(), t.name == "file");
    if (t.name != "file") {
      EXPECT_TRUE(t.intact(at));
    }
    auto replaced = write_atomic(at, "new", AtLink::Replace);
    EXPECT_EQ(replaced.ok(), t.name != "directory");
    if (t.name != "directory") {
      EXPECT_EQ(slurp(at), "new");
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
  }
}

// A log or cache entry opened for writing: a link in its place gives way to a new file,
// whatever the link points at; anything else but a regular file is refused at once.
TEST(OpenOwnFile, ALinkGivesWayAndAnythingButARegularFileIsRefused) {
  using qv::utils::OwnFileWrite;
  for (const auto& t : link_targets()) {
    SCOPED_TRACE(t.name);
    qvtest::TempDir dir;
    fs::path behind = dir.path() / "behind";
    if (!t.make(behind)) continue;
    fs::path log = dir.path() / "hook.log";
    fs::create_symlink(behind, log);
    auto fd = qv::utils::open_own_file(log, OwnFileWrite::Truncate);
    ASSERT_TRUE(fd.ok()) << fd.error().full_message();
    ASSERT_EQ(qv::utils::write_all(fd->get(), "line\n"), 0);
    EXPECT_FALSE(fs::is_symlink(log));
    EXPECT_EQ(slurp(log), "line\n");
    EXPECT_TRUE(t.intact(behind));

    // The thing itself in the file's place: only a regular file opens, emptied or appended to.
    fs::remove(log);
    if (t.name == "nothing") continue;
    ASSERT_TRUE(t.make(log));
    for (auto how : {OwnFileWrite::Truncate, OwnFileWrite::Append, OwnFileWrite::TruncateThenAppend}) {
      auto opened = qv::utils::open_own_file(log, how);
      EXPECT_EQ(opened.ok(), t.name == "file");
      if (!opened.ok()) {
        EXPECT_TRUE(t.intact(log));
        continue;
      }
      ASSERT_EQ(qv::utils::write_all(opened->get(), "x"), 0);
      EXPECT_EQ(slurp(log), how == OwnFileWrite::Append ? "oldx" : "x");
      qvtest::write_file(log, "old");
    }
  }
}

// The check asked just before the rename: false keeps the target (no failure), an error
// fails the write; neither leaves the temporary file.
TEST(WriteAtomic, TheCheckBeforeTheRenameDecides) {
  qvtest::TempDir dir;
  auto target = dir.path() / "settings.json";
  qvtest::write_file(target, "old");
  int asked = 0;
  auto answer = [&](qv::Result<bool> a) {
    return [&asked, &dir, a]() -> qv::Result<bool> {
      ++asked;
      // The new text is in place beside the target by now, not yet renamed.
      auto temporary = leftovers(dir.path());
      EXPECT_EQ(temporary.size(), 1u);
      if (temporary.size() == 1) {
        EXPECT_NE(slurp(temporary[0]), "old");
      }
      return a;
    };
  };
  ASSERT_TRUE(write_atomic(target, "kept out", kOwn, true, answer(false)).ok());
  EXPECT_EQ(slurp(target), "old");
  auto failed = write_atomic(target, "kept out", kOwn, true, answer(qv::Error::msg("changed")));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "changed");
  EXPECT_EQ(slurp(target), "old");
  ASSERT_TRUE(write_atomic(target, "new", kOwn, true, answer(true)).ok());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(WriteAtomic, FailuresLeaveTheTargetAndNoTemporaryFile) {
  qvtest::TempDir dir;
  auto target = dir.path() / "keep";
  qvtest::write_file(target, "original");
  auto refused = write_atomic(target, "replacement", kOwn, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(qv::utils::io_kind(refused.error()), qv::utils::IoKind::AlreadyExists);
  EXPECT_EQ(slurp(target), "original");
  EXPECT_TRUE(leftovers(dir.path()).empty());

  ASSERT_TRUE(write_atomic(dir.path() / "new-file", "fresh", kOwn, false).ok());
  EXPECT_EQ(slurp(dir.path() / "new-file"), "fresh");

  auto missing = write_atomic(dir.path() / "no-such-dir" / "file", "x", kOwn);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(qv::utils::io_kind(missing.error()), qv::utils::IoKind::NotFound);
  EXPECT_FALSE(fs::exists(dir.path() / "no-such-dir"));

  // A directory in the target's place makes the rename fail; the temp file goes away.
  fs::create_directories(dir.path() / "taken" / "inner");
  EXPECT_FALSE(write_atomic(dir.path() / "taken", "x", kOwn).ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "inner"));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// What the file-sync seam saw: for each call, whether it flushed a regular file, that
// file's size and what the target held at that moment.
struct SyncCall {
  bool regular_file;
  off_t size;
  std::string target_then;
  bool operator==(const SyncCall&) const = default;
  friend void PrintTo(const SyncCall& c, std::ostream* os) {
    *os << (c.regular_file ? "file of " : "directory, ") << c.size << " bytes, target \"" << c.target_then << '"';
  }
};
fs::path sync_target;
std::vector<SyncCall> sync_calls;
int sync_failure = 0;

int observe_sync(int fd) {
  struct stat st{};
  EXPECT_EQ(fstat(fd, &st), 0);
  sync_calls.push_back({S_ISREG(st.st_mode), S_ISREG(st.st_mode) ? st.st_size : 0, slurp(sync_target)});
  if (sync_failure != 0 && S_ISREG(st.st_mode)) {
    errno = sync_failure;
    return -1;
  }
  return fsync(fd);
}

class WriteAtomicSync : public ::testing::Test {
 protected:
  void SetUp() override {
    sync_target = dir.path() / "config.toml";
    sync_calls.clear();
    sync_failure = 0;
    previous = qv::utils::replace_file_sync_for_tests(&observe_sync);
  }
  void TearDown() override { qv::utils::replace_file_sync_for_tests(previous); }
  qvtest::TempDir dir;
  qv::utils::FileSync previous = nullptr;
};

TEST_F(WriteAtomicSync, FlushesTheNewContentsBeforeTheRenameAndThenTheDirectory) {
  qvtest::write_file(sync_target, "old");
  ASSERT_TRUE(write_atomic(sync_target, "new text", kOwn).ok());
  EXPECT_EQ(sync_calls, (std::vector<SyncCall>{{true, 8, "old"}, {false, 0, "new text"}}));
}

TEST_F(WriteAtomicSync, AFailedFlushFailsTheWriteAndKeepsTheTarget) {
  qvtest::write_file(sync_target, "old");
  sync_failure = EIO;
  auto r = write_atomic(sync_target, "new text", kOwn);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(sync_calls.size(), 1u);
  EXPECT_EQ(slurp(sync_target), "old");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(PrepareLogPath, CreatesParentsAndRefusesPathsWithoutADirectory) {
  qvtest::TempDir dir;
  auto p = dir.path() / "a" / "b" / "commands.jsonl";
  auto r = qv::utils::prepare_log_path(p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, p);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
  EXPECT_TRUE(qv::utils::prepare_log_path("bare.log").ok());
  for (const char* bad : {"/", ""}) {
    auto e = qv::utils::prepare_log_path(bad);
    ASSERT_FALSE(e.ok()) << bad;
    EXPECT_EQ(e.error().message(), "Log file needs a directory");
    EXPECT_EQ(qv::utils::io_kind(e.error()), qv::utils::IoKind::InvalidInput);
  }
}

}  // namespace
