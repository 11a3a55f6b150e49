// What a removal killed while its worktree waited at the staging place in the trash leaves,
// and what the next command makes of it: the worktree goes back while git's entry remains,
// the directory is deleted like any trash entry once git pruned the entry, and a staging
// place whose removal still runs (its lock is held) is left alone. Also a worktree moved
// into the trash by hand, which git can still open: a command run there recovers as from a
// removed worktree.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "utils/fd.hpp"

namespace {

namespace fs = qvtest::fs;

constexpr const char* kStaged = "-1700000000.staging";

class InterruptedRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("QUORVEL_TEST_EPOCH", "1700000000");
    repo = fs::canonical(sb.make_repo());
    trash = repo / ".git" / "qv" / "trash";
    fs::create_directories(trash);
  }

  // A worktree of a new branch `name` at `repo.<name>`, holding an untracked file.
  fs::path worktree(const std::string& name) {
    fs::path dir = sb.root() / ("repo." + name);
    sb.git({"worktree", "add", "-q", "-b", name, dir.string()}, repo);
    qvtest::write_file(dir / "work.txt", name + " work\n");
    return fs::canonical(dir);
  }
  // Moves a worktree to its staging place, as the removal does before it judges it.
  fs::path stage(const fs::path& wt) {
    fs::path place = trash / (wt.filename().string() + kStaged);
    fs::rename(wt, place);
    return place;
  }
  bool branch_exists(const std::string& name) { return !sb.git({"branch", "--list", name}, repo).empty(); }
  std::vector<std::string> trash_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(trash)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  qvtest::Sandbox sb;
  fs::path repo;
  fs::path trash;
};

// Git still has the worktree's entry (it lists it prunable): the next command puts the
// directory back before it acts on the listing, so a prune judges the worktree itself and
// keeps it (it holds work), its branch with it.
TEST_F(InterruptedRemoval, AStagedWorktreeWhoseEntryRemainsGoesBackBeforeAPrune) {
  fs::path wt = worktree("back");
  fs::path place = stage(wt);
  ASSERT_NE(sb.git({"worktree", "list", "--porcelain"}, repo).find("prunable"), std::string::npos);

  auto r = sb.qv({"--yes", "step", "prune", "--min-age=0s"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(place)) << r.err;
  EXPECT_NE(r.err.find("Moved the worktree of an interrupted removal back to"), std::string::npos) << r.err;
  EXPECT_EQ(qvtest::read_file(wt / "work.txt").value_or("(missing)"), "back work\n") << r.err;
  EXPECT_TRUE(branch_exists("back")) << r.err;
  std::string listed = sb.git({"worktree", "list", "--porcelain"}, repo);
  EXPECT_EQ(listed.find("prunable"), std::string::npos) << listed;
  EXPECT_EQ(sb.git({"status", "--porcelain"}, wt), "?? work.txt\n");
}

// Git pruned the entry: the directory is no worktree any more and goes like any trash entry,
// at the sweep after the next removal. A staging place whose removal still runs stays, and
// goes back once that removal is gone.
TEST_F(InterruptedRemoval, AStagedWorktreeWhoseEntryWasPrunedIsDrainedAndALiveOneIsLeft) {
  fs::path gone = stage(worktree("gone"));
  sb.git({"worktree", "prune"}, repo);
  fs::path busy_wt = worktree("busy");
  fs::path busy = stage(busy_wt);
  fs::path other = worktree("other");
  fs::remove(other / "work.txt");

  {
    qv::utils::UniqueFd held(::open(busy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    auto r = sb.qv({"remove", "other"}, repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The sweep the removal started takes the pruned worktree's directory with the removed one.
    std::vector<std::string> only_busy{"lock", busy.filename().string()};
    EXPECT_TRUE(qvtest::eventually([&] { return trash_names() == only_busy; }, std::chrono::seconds(60)))
        << ::testing::PrintToString(trash_names());
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(qvtest::read_file(busy / "work.txt").value_or("(missing)"), "busy work\n") << "its removal still runs";
    EXPECT_TRUE(branch_exists("busy"));
  }
  auto r = sb.qv({"list"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(qvtest::read_file(busy_wt / "work.txt").value_or("(missing)"), "busy work\n") << r.err;
  EXPECT_FALSE(fs::exists(busy));
}

// A worktree moved into the trash by hand while git's entry remains: git opens it, yet a
// command run there is one in a removed worktree and goes on from the main worktree.
TEST_F(InterruptedRemoval, ACommandInAWorktreeMovedIntoTheTrashRecovers) {
  fs::path wt = worktree("moved");
  fs::path entry = trash / (wt.filename().string() + "-1700000000");
  fs::rename(wt, entry);
  ASSERT_EQ(sb.git({"rev-parse", "--abbrev-ref", "HEAD"}, entry), "moved\n") << "git can still open it";

  auto r = sb.qv({"list"}, entry);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Current worktree was removed, recovering..."), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("main"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(entry / "work.txt")) << "the command changed nothing there";
}

}  // namespace
