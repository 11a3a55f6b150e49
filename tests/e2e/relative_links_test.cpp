// Every command on worktrees whose links are relative as on those whose links are absolute:
// the links git writes with `worktree.useRelativePaths` (git 2.48 or newer), and a `.git` file
// written by hand with a relative path, which older gits read too. A removal renames the
// worktree into the trash, where a relative `.git` no longer resolves; what it judges and backs
// up there names the git directory. Whatever stays in place keeps its links as git left them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "path/path.hpp"
#include "support/sandbox.hpp"
#include "support/tmux_session.hpp"

namespace {

namespace fs = qvtest::fs;
using qvtest::contains;
using qvtest::read_file;
using qvtest::write_file;

// A stamp after every entry a test makes: the hand-staged place is that entry's own.
constexpr const char* kStaged = "-4102444800.staging";

enum class Links { Absolute, ByGit, ByHand };

std::string name_of(const ::testing::TestParamInfo<Links>& info) {
  switch (info.param) {
    case Links::Absolute: return "Absolute";
    case Links::ByGit: return "RelativeByGit";
    case Links::ByHand: return "RelativeByHand";
  }
  return "?";
}

class RelativeLinks : public ::testing::TestWithParam<Links> {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    repo = fs::canonical(sb.make_repo());
    trash = repo / ".git" / "qv" / "trash";
    if (GetParam() == Links::ByGit) {
      std::string version = sb.git({"version"}, repo);
      int major = 0, minor = 0;
      if (std::sscanf(version.c_str(), "git version %d.%d", &major, &minor) != 2 || major < 2 ||
          (major == 2 && minor < 48))
        GTEST_SKIP() << "this git writes no relative worktree links (git 2.48 or newer does): " << version;
      sb.git({"config", "worktree.useRelativePaths", "true"}, repo);
    }
  }

  // A worktree of a new branch at `where` (default "repo.<branch>"), with the links of the
  // parameter.
  fs::path add(const std::string& branch, fs::path where = {}) {
    if (where.empty()) where = sb.root() / ("repo." + branch);
    sb.git({"worktree", "add", "-q", "-b", branch, where.string()}, repo);
    if (GetParam() == Links::ByHand)
      write_file(where / ".git", "gitdir: ../repo/.git/worktrees/" + where.filename().string() + "\n");
    std::string link = read_file(where / ".git").value_or("");
    EXPECT_EQ(link.starts_with("gitdir: /"), GetParam() == Links::Absolute) << link;
    EXPECT_EQ(sb.git({"rev-parse", "--abbrev-ref", "HEAD"}, where), branch + "\n");
    return fs::canonical(where);
  }
  // The worktree's `.git` file and its entry's `gitdir` file, as they read.
  std::string links_of(const fs::path& wt) {
    return read_file(wt / ".git").value_or("(no .git)") + "|" +
           read_file(repo / ".git" / "worktrees" / wt.filename() / "gitdir").value_or("(no gitdir)");
  }
  bool branch_exists(const std::string& b) { return !sb.git({"branch", "--list", b}, repo).empty(); }
  bool listed(const fs::path& wt) {
    return contains(sb.git({"worktree", "list", "--porcelain"}, repo), "worktree " + wt.string() + "\n");
  }

  qvtest::Sandbox sb;
  fs::path repo, trash;
};

// Each way of removing a worktree, run in the main worktree or in the worktree itself: it goes,
// with its branch, and git no longer lists it; a forced removal backs up what it discards.
TEST_P(RelativeLinks, EveryRemovalRemovesTheWorktree) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool dirty;
    bool from_inside;
  };
  const std::vector<Case> cases{
      {"fg", {"remove", "--foreground", "--yes", "fg"}, false, false},
      {"bg", {"remove", "--yes", "bg"}, false, false},
      {"forced", {"remove", "--force", "--foreground", "--yes", "forced"}, true, false},
      {"forcedbg", {"remove", "--force", "--yes", "forcedbg"}, true, false},
      {"inside", {"remove", "--foreground", "--yes"}, false, true},
      {"pruned", {"step", "prune", "--min-age=0s", "--yes"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path wt = add(c.name);
    if (c.dirty) write_file(wt / "dirty.txt", "unsaved " + c.name + "\n");
    auto r = sb.qv(c.args, c.from_inside ? wt : repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "not a git repository")) << r.err;
    EXPECT_FALSE(contains(r.err, "Current directory was removed")) << r.err;
    EXPECT_TRUE(qvtest::eventually([&] { return !fs::exists(wt); })) << r.err;
    EXPECT_FALSE(listed(wt));
    EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists(c.name); })) << r.err;
    if (c.dirty)
      EXPECT_EQ(sb.git({"show", "refs/qv-backup/" + c.name + ":dirty.txt"}, repo), "unsaved " + c.name + "\n");
  }
}

// `qv merge` in the worktree merges and removes it.
TEST_P(RelativeLinks, MergeRemovesTheMergedWorktree) {
  fs::path wt = add("feature");
  sb.commit_file(wt, "feature.txt", "feature\n", "Add feature");
  auto r = sb.qv({"merge", "--yes"}, wt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "Current directory was removed")) << r.err;
  EXPECT_EQ(sb.git({"show", "main:feature.txt"}, repo), "feature\n");
  EXPECT_TRUE(qvtest::eventually([&] { return !fs::exists(wt); })) << r.err;
  EXPECT_FALSE(listed(wt));
}

// A removal that keeps the worktree (it holds work, or its backup cannot be made) puts it back
// with its links as they were, and, run inside it, says nothing of a removed directory and
// leaves the shell where it is.
TEST_P(RelativeLinks, ARemovalThatKeepsTheWorktreeLeavesItAndItsLinksAsTheyWere) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool backup_blocked;
  };
  const std::vector<Case> cases{{"refused", {"remove", "--foreground", "--yes"}, false},
                                {"unbacked", {"remove", "--force", "--foreground", "--yes"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path wt = add(c.name);
    write_file(wt / "dirty.txt", "unsaved\n");
    // A ref below the backup's name: the backup ref cannot be made.
    if (c.backup_blocked) write_file(repo / ".git" / "refs" / "qv-backup" / c.name / "x", "x\n");
    std::string before = links_of(wt);
    fs::path cd_file = sb.root() / ("cd-" + c.name);
    write_file(cd_file, "");
    sb.set_env("QUORVEL_DIRECTIVE_CD_FILE", cd_file.string());
    sb.set_env("QUORVEL_SHELL_CWD", wt.string());
    auto r = sb.qv(c.args, wt);
    sb.unset_env("QUORVEL_DIRECTIVE_CD_FILE");
    sb.unset_env("QUORVEL_SHELL_CWD");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.backup_blocked ? "Failed to back up uncommitted changes; worktree not removed"
                                                 : "?? dirty.txt"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "Current directory was removed")) << r.err;
    EXPECT_FALSE(contains(r.err, "not a git repository")) << r.err;
    // Planning refuses before any directory change; a failed backup sends the shell back.
    EXPECT_EQ(read_file(cd_file).value_or("(missing)"), c.backup_blocked ? wt.string() : "") << r.err;
    EXPECT_EQ(read_file(wt / "dirty.txt").value_or("(missing)"), "unsaved\n");
    EXPECT_EQ(links_of(wt), before);
    EXPECT_EQ(sb.git({"status", "--porcelain"}, wt), "?? dirty.txt\n");
    EXPECT_TRUE(branch_exists(c.name));
  }
}

// Listing and switching read the links and change none.
TEST_P(RelativeLinks, ListAndSwitchLeaveTheLinksAlone) {
  fs::path wt = add("feature");
  std::string before = links_of(wt);
  auto list = sb.qv({"list", "--format=json"}, repo);
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_TRUE(contains(list.out, "\"" + wt.string() + "\"")) << list.out;
  auto sw = sb.qv({"switch", "feature"}, repo);
  EXPECT_EQ(sw.exit_code, 0) << sw.err;
  EXPECT_TRUE(contains(sw.err, "Worktree for feature @ " + qv::path::format_path_for_display(wt))) << sw.err;
  EXPECT_EQ(links_of(wt), before);
}

// `step relocate` moves worktrees, two of them through its staging directory: git moves them
// and each works at its new place.
TEST_P(RelativeLinks, RelocateMovesThemThroughItsStagingDirectory) {
  fs::path off = add("off", sb.root() / "elsewhere");
  fs::path alpha = add("alpha", sb.root() / "repo.beta");
  fs::path beta = add("beta", sb.root() / "repo.alpha");
  auto r = sb.qv({"step", "relocate", "--yes"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const auto& [branch, now] : std::vector<std::pair<std::string, std::string>>{
           {"off", "repo.off"}, {"alpha", "repo.alpha"}, {"beta", "repo.beta"}}) {
    SCOPED_TRACE(branch);
    fs::path at = sb.root() / now;
    EXPECT_EQ(sb.git({"rev-parse", "--abbrev-ref", "HEAD"}, at), branch + "\n") << r.err;
    EXPECT_EQ(sb.git({"status", "--porcelain"}, at), "");
    EXPECT_TRUE(listed(at)) << sb.git({"worktree", "list"}, repo);
  }
  EXPECT_FALSE(fs::exists(off));
}

// `step promote` swaps the branches of the main worktree and a linked one, links unchanged.
TEST_P(RelativeLinks, PromoteSwapsTheBranches) {
  fs::path wt = add("feature");
  std::string before = links_of(wt);
  auto r = sb.qv({"step", "promote"}, wt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(sb.git({"branch", "--show-current"}, repo), "feature\n");
  EXPECT_EQ(sb.git({"branch", "--show-current"}, wt), "main\n");
  EXPECT_EQ(links_of(wt), before);
  auto back = sb.qv({"step", "promote", "main"}, repo);
  EXPECT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(sb.git({"branch", "--show-current"}, repo), "main\n");
}

// The picker's alt-x removes the worktree of the chosen row.
TEST_P(RelativeLinks, ThePickerRemovesAWorktree) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  fs::path wt = add("feature");
  sb.commit_file(wt, "feature.txt", "feature\n", "Add feature");  // its own commit: the branch stays
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch"}, repo);
  ASSERT_TRUE(tmux.shows("2/2")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("+ feature")) << tmux.screen();
  tmux.keys({"Down", "M-x"});
  ASSERT_TRUE(tmux.shows("Removed feature worktree; kept branch")) << tmux.screen();
  tmux.keys({"Escape"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
  EXPECT_FALSE(contains(tmux.screen(), "not a git repository")) << tmux.screen();
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(listed(wt));
  EXPECT_TRUE(branch_exists("feature"));
}

// A removal killed while the worktree waited at its staging place: a listing, or `state
// clear`, puts it back with its links as they were.
TEST_P(RelativeLinks, AKilledRemovalGoesBackWithItsLinks) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"list"}, {"config", "state", "clear", "--yes"}}) {
    SCOPED_TRACE(args.front());
    fs::path wt = add("back-" + args.front());
    write_file(wt / "work.txt", "work\n");
    std::string before = links_of(wt);
    fs::create_directories(trash);
    fs::path place = trash / (wt.filename().string() + kStaged);
    fs::rename(wt, place);
    auto r = sb.qv(args, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Moved the worktree of an interrupted removal back to " + qv::path::format_path_for_display(wt))) << r.err;
    EXPECT_FALSE(fs::exists(place));
    EXPECT_EQ(links_of(wt), before);
    EXPECT_EQ(sb.git({"status", "--porcelain"}, wt), "?? work.txt\n");
  }
}

// Once git pruned the entry of a killed removal's worktree, the warning gives the commands that
// keep or delete its files, whatever its `.git` holds; the one that keeps them works with sh.
TEST_P(RelativeLinks, AKilledRemovalWhoseEntryGitForgotGetsTheWaysOut) {
  fs::path wt = add("forgot");
  write_file(wt / "notes.txt", "my notes\n");
  fs::create_directories(trash);
  fs::path place = trash / (wt.filename().string() + kStaged);
  fs::rename(wt, place);
  sb.git({"worktree", "prune"}, repo);
  auto r = sb.qv({"list"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "move it back by hand")) << r.err;
  const std::string keep = "to keep them as a plain folder, run ";
  size_t from = r.err.find(keep);
  ASSERT_NE(from, std::string::npos) << r.err;
  from += keep.size();
  std::string command = r.err.substr(from, r.err.find("; to delete them, run ", from) - from);
  auto ran = sb.run({"sh", "-c", command}, sb.root());
  EXPECT_EQ(ran.exit_code, 0) << command << "\n" << ran.err;
  EXPECT_FALSE(fs::exists(place));
  EXPECT_EQ(read_file(sb.root() / wt.filename() / "notes.txt").value_or("(missing)"), "my notes\n") << command;
}

INSTANTIATE_TEST_SUITE_P(Links, RelativeLinks, ::testing::Values(Links::Absolute, Links::ByGit, Links::ByHand),
                         name_of);

}  // namespace
