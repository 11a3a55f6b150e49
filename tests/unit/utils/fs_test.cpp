#include "utils/fs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "utils/io_error.hpp"

namespace {

namespace fs = std::filesystem;
using qv::utils::write_atomic;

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
  ASSERT_TRUE(write_atomic(target, "first").ok());
  EXPECT_EQ(slurp(target), "first");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_atomic(target, "second").ok());
  EXPECT_EQ(slurp(target), "second");
  struct stat st{};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(WriteAtomic, WritesThroughALinkToItsFile) {
  qvtest::TempDir dir;
  auto real = dir.path() / "real.toml";
  qvtest::write_file(real, "old");
  fs::create_symlink(real, dir.path() / "link.toml");
  ASSERT_TRUE(write_atomic(dir.path() / "link.toml", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.toml"));
  EXPECT_EQ(slurp(real), "new");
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
  ASSERT_TRUE(write_atomic(target, "kept out", true, answer(false)).ok());
  EXPECT_EQ(slurp(target), "old");
  auto failed = write_atomic(target, "kept out", true, answer(qv::Error::msg("changed")));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "changed");
  EXPECT_EQ(slurp(target), "old");
  ASSERT_TRUE(write_atomic(target, "new", true, answer(true)).ok());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(WriteAtomic, FailuresLeaveTheTargetAndNoTemporaryFile) {
  qvtest::TempDir dir;
  auto target = dir.path() / "keep";
  qvtest::write_file(target, "original");
  auto refused = write_atomic(target, "replacement", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(qv::utils::io_kind(refused.error()), qv::utils::IoKind::AlreadyExists);
  EXPECT_EQ(slurp(target), "original");
  EXPECT_TRUE(leftovers(dir.path()).empty());

  ASSERT_TRUE(write_atomic(dir.path() / "new-file", "fresh", false).ok());
  EXPECT_EQ(slurp(dir.path() / "new-file"), "fresh");

  auto missing = write_atomic(dir.path() / "no-such-dir" / "file", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(qv::utils::io_kind(missing.error()), qv::utils::IoKind::NotFound);
  EXPECT_FALSE(fs::exists(dir.path() / "no-such-dir"));

  // A directory in the target's place makes the rename fail; the temp file goes away.
  fs::create_directories(dir.path() / "taken" / "inner");
  EXPECT_FALSE(write_atomic(dir.path() / "taken", "x").ok());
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
  ASSERT_TRUE(write_atomic(sync_target, "new text").ok());
  EXPECT_EQ(sync_calls, (std::vector<SyncCall>{{true, 8, "old"}, {false, 0, "new text"}}));
}

TEST_F(WriteAtomicSync, AFailedFlushFailsTheWriteAndKeepsTheTarget) {
  qvtest::write_file(sync_target, "old");
  sync_failure = EIO;
  auto r = write_atomic(sync_target, "new text");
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
