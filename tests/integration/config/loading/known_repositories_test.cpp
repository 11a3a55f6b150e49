// The record of the repositories a user works in: recording, the markers that make a
// recorded repository cost one stat, the limit, dead and moved paths, forget and clear.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/loading/known_repositories.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
namespace config = qv::config;

namespace {

class KnownRepositories : public ::testing::Test {
 protected:
  void SetUp() override { sb.enter(); }

  // A directory that passes for a git directory (HEAD and objects), last active `age` ago.
  fs::path fake_git_dir(const std::string& name, std::chrono::hours age = std::chrono::hours(0)) {
    fs::path dir = sb.root() / "repos" / name;
    fs::create_directories(dir / "objects");
    qvtest::write_file(dir / "HEAD", "ref: refs/heads/main\n");
    // The time is set after the write, since writing HEAD would reset it to now. HEAD's
    // modification time is what the tests use to steer the activity order.
    fs::last_write_time(dir / "HEAD", fs::file_time_type::clock::now() - age);
    return dir;
  }

  std::vector<fs::path> listed() {
    auto read = config::read_known_repositories();
    // EXPECT_TRUE lets the test go on after a failure, so the loop below needs its own check
    // before it dereferences the result.
    EXPECT_TRUE(read) << read.error().full_message();
    std::vector<fs::path> out;
    if (read)
      for (const auto& r : *read) out.push_back(r.common_dir);
    return out;
  }

  // The sandbox's XDG_STATE_HOME holds the record.
  fs::path known_list() { return fs::path(sb.env().at("XDG_STATE_HOME")) / "quorvel" / "repositories"; }

  std::string file_text() { return qvtest::read_file(known_list()).value_or("<none>"); }

  // The markers beside the list; each is a link.
  size_t markers() {
    size_t n = 0;
    std::error_code ec;
    // With the error code, a directory that doesn't exist gives an empty range instead of
    // throwing, so no markers counts as 0. symlink_status looks at the entry itself and not at its
    // target.
    for (const auto& e : fs::directory_iterator(known_list().parent_path() / "recorded", ec)) {
      EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << e.path();
      ++n;
    }
    return n;
  }
  // An equal inode before and after a call shows that the list was not replaced by a new file. A
  // missing list gives 0.
  ino_t inode() {
    struct stat st{};
    return ::stat(known_list().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  qvtest::Sandbox sb;
};

TEST_F(KnownRepositories, PathFollowsTheStateHome) {
  EXPECT_EQ(config::known_repositories_path(), known_list());
  // A relative or empty XDG_STATE_HOME counts as unset, so the path falls back to .local/state
  // under the home directory.
  for (const char* relative : {"relative/state", ""}) {
    setenv("XDG_STATE_HOME", relative, 1);
    EXPECT_EQ(config::known_repositories_path(), sb.home() / ".local/state/quorvel/repositories") << relative;
  }
  setenv("XDG_STATE_HOME", "/elsewhere", 1);
  EXPECT_EQ(config::known_repositories_path(), fs::path("/elsewhere/quorvel/repositories"));
}

TEST_F(KnownRepositories, MissingFileReadsEmpty) {
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(fs::exists(known_list()));
}

TEST_F(KnownRepositories, RecordsOnceAndOrdersByActivity) {
  fs::path old_repo = fake_git_dir("old", std::chrono::hours(48));
  fs::path new_repo = fake_git_dir("new", std::chrono::hours(1));
  ASSERT_TRUE(config::record_known_repository(new_repo));
  ASSERT_TRUE(config::record_known_repository(old_repo));
  ASSERT_TRUE(config::record_known_repository(new_repo));
  // The third call adds no second line for new_repo, and the lines stay in the order of first
  // recording.
  EXPECT_EQ(file_text(), new_repo.string() + "\n" + old_repo.string() + "\n");
  EXPECT_EQ(listed(), (std::vector<fs::path>{new_repo, old_repo}));
  // Touching HEAD alone moves old_repo to the front of the listing, with no new recording:
  // activity is looked up at read time, not stored in the list.
  fs::last_write_time(old_repo / "HEAD", fs::file_time_type::clock::now());
  EXPECT_EQ(listed(), (std::vector<fs::path>{old_repo, new_repo}));
  EXPECT_EQ(markers(), 2u);
  EXPECT_FALSE(fs::exists(new_repo / "qv")) << "nothing is written inside the repository";
}

TEST_F(KnownRepositories, RecordedRepositoryIsNotRewritten) {
  fs::path repo = fake_git_dir("a");
  fs::path other = fake_git_dir("b");
  ASSERT_TRUE(config::record_known_repository(repo));
  ino_t first = inode();
  ASSERT_TRUE(config::record_known_repository(repo));
  EXPECT_EQ(inode(), first) << "a marked repository leaves the list alone";
  // Another path's recording changes the list: the first marker is stale, and the next run
  // finds its line still there and writes nothing.
  ASSERT_TRUE(config::record_known_repository(other));
  ino_t second = inode();
  ASSERT_TRUE(config::record_known_repository(repo));
  EXPECT_EQ(inode(), second);
  EXPECT_EQ(file_text(), repo.string() + "\n" + other.string() + "\n");
  // A line removed by hand is no longer trusted to the marker.
  qvtest::write_file(known_list(), other.string() + "\n");
  ASSERT_TRUE(config::record_known_repository(repo));
  // The order is now reversed because the missing line is appended after the one that remained.
  EXPECT_EQ(file_text(), other.string() + "\n" + repo.string() + "\n");
  // Nor is a list that is gone.
  fs::remove(known_list());
  ASSERT_TRUE(config::record_known_repository(repo));
  EXPECT_EQ(file_text(), repo.string() + "\n");
}

TEST_F(KnownRepositories, DeadPathsDropOutWhenRead) {
  fs::path kept = fake_git_dir("kept");
  fs::path gone = fake_git_dir("gone");
  fs::path emptied = fake_git_dir("emptied");
  // Of these six lines only one survives: a deleted directory, a relative path, a blank line, a
  // directory that loses its objects and a repeat of kept all drop out.
  qvtest::write_file(known_list(), gone.string() + "\nnot/absolute\n\n" + kept.string() + "\n" +
                                                       emptied.string() + "\n" + kept.string() + "\n");
  fs::remove_all(gone);
  fs::remove_all(emptied / "objects");
  EXPECT_EQ(listed(), (std::vector<fs::path>{kept}));
  // Reading also writes the pruned list back, so it is not a read-only operation on the file.
  EXPECT_EQ(file_text(), kept.string() + "\n");
}

TEST_F(KnownRepositories, MovedRepositoryIsRecordedAtItsNewPath) {
  fs::path before = fake_git_dir("before");
  ASSERT_TRUE(config::record_known_repository(before));
  fs::path after = sb.root() / "repos" / "after";
  fs::rename(before, after);
  ASSERT_TRUE(config::record_known_repository(after));
  EXPECT_EQ(file_text(), after.string() + "\n");
  EXPECT_EQ(markers(), 1u) << "the marker of the old path went with its line";
}

TEST_F(KnownRepositories, LimitDropsTheLeastRecentlyActive) {
  std::string text;
  std::vector<fs::path> dirs;
  // Ages fall from 2000 hours at index 0 by one hour per step, so the last entry is the most
  // recent. Index 10 stands out at 100000 hours, which puts the entry to be dropped in the middle
  // of the file rather than at either end.
  for (size_t i = 0; i < config::kKnownRepositoriesLimit; ++i) {
    // The tenth is the oldest; the rest are ordered by their number.
    auto age = std::chrono::hours(i == 10 ? 100000 : 2000 - static_cast<int>(i));
    dirs.push_back(fake_git_dir("r" + std::to_string(i), age));
    text += dirs.back().string() + "\n";
  }
  qvtest::write_file(known_list(), text);
  ASSERT_TRUE(config::record_known_repository(dirs[10]));  // recorded, but it has no marker yet
  ASSERT_TRUE(config::record_known_repository(dirs[0]));
  // The list is full, but both paths already have lines, so recording them adds two markers and
  // evicts nothing.
  EXPECT_EQ(file_text(), text);
  EXPECT_EQ(markers(), 2u);

  // At 5000 hours this one is older than every entry except index 10, so it goes over the limit by
  // one and pushes out only that entry.
  fs::path newest = fake_git_dir("newest", std::chrono::hours(5000));
  ASSERT_TRUE(config::record_known_repository(newest));
  auto now = listed();
  ASSERT_EQ(now.size(), config::kKnownRepositoriesLimit);
  EXPECT_EQ(std::count(now.begin(), now.end(), dirs[10]), 0);
  // Two markers plus one for newest, less the one for index 10, makes two again.
  EXPECT_EQ(markers(), 2u) << "the dropped path's marker went with it";
  EXPECT_EQ(std::count(now.begin(), now.end(), newest), 1) << "the one just seen stays";
  EXPECT_EQ(now.front(), dirs.back());
}

TEST_F(KnownRepositories, ForgetAndClear) {
  fs::path a = fake_git_dir("a");
  fs::path b = fake_git_dir("b");
  fs::path c = fake_git_dir("c");
  for (const auto& dir : {a, b, c}) ASSERT_TRUE(config::record_known_repository(dir));
  auto forgot = config::forget_known_repository(b);
  ASSERT_TRUE(forgot);
  EXPECT_TRUE(*forgot);
  EXPECT_EQ(markers(), 2u);
  // The result tells whether a line was removed: true the first time, false once the path is no
  // longer listed. Neither case is an error.
  forgot = config::forget_known_repository(b);
  ASSERT_TRUE(forgot);
  EXPECT_FALSE(*forgot);
  EXPECT_EQ(file_text(), a.string() + "\n" + c.string() + "\n");
  // A forgotten repository is recorded again by its next run.
  ASSERT_TRUE(config::record_known_repository(b));
  EXPECT_EQ(file_text(), a.string() + "\n" + c.string() + "\n" + b.string() + "\n");

  auto cleared = config::clear_known_repositories();
  ASSERT_TRUE(cleared);
  // Clearing returns how many repositories it removed, here a, c and the re-recorded b.
  EXPECT_EQ(*cleared, 3u);
  EXPECT_EQ(file_text(), "");
  EXPECT_EQ(markers(), 0u);
  // Markers had to go along with the lines, and a cleared repository can be recorded afresh.
  ASSERT_TRUE(config::record_known_repository(a));
  EXPECT_EQ(file_text(), a.string() + "\n");
}

TEST_F(KnownRepositories, NothingIsWrittenThroughALink) {
  fs::path outside = sb.root() / "outside";
  // The target starts out empty, so anything written through the link would show up in the later
  // reads.
  qvtest::write_file(outside, "");
  fs::create_directories(known_list().parent_path());
  fs::create_symlink(outside, known_list());
  auto recorded = config::record_known_repository(fake_git_dir("a"));
  ASSERT_FALSE(recorded);
  EXPECT_NE(recorded.error().full_message().find("is a symbolic link"), std::string::npos)
      << recorded.error().full_message();
  EXPECT_EQ(qvtest::read_file(outside), "");

  // fs::remove deletes the link and leaves its target alone. The list's link has to go so that the
  // lock file's link is the only reason left for the second refusal. Removing a lock that doesn't
  // exist is no error.
  fs::remove(known_list());
  fs::remove(known_list().parent_path() / "repositories.lock");
  fs::create_symlink(outside, known_list().parent_path() / "repositories.lock");
  EXPECT_FALSE(config::record_known_repository(fake_git_dir("b")));
  EXPECT_EQ(qvtest::read_file(outside), "");
}

TEST_F(KnownRepositories, PathThatCannotBeALineIsRefused) {
  // The list holds one path per line, so this name would be read back as two entries, one ending
  // in "a" and one reading "b".
  EXPECT_FALSE(config::record_known_repository(fake_git_dir("a\nb")));
  EXPECT_FALSE(config::record_known_repository("relative/.git"));
  // Both paths are refused before a list is created.
  EXPECT_EQ(file_text(), "<none>");
}

}  // namespace
