// What a removal killed while its worktree waited at the staging place in the trash leaves,
// and what the next command makes of it: the worktree goes back while git's entry remains;
// once git pruned the entry, the directory is deleted like any trash entry only when it
// provably holds nothing uncommitted, and otherwise stays, named with the commands that keep
// or delete its files (and judged again only once it changed); a staging place whose `.git`
// names another entry, and one whose removal still runs (its lock is held), are left alone.
// Also a worktree moved into the trash by hand, which git can still open: a command run there
// recovers as from a removed worktree.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "support/sandbox_processes.hpp"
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
  // Removes a new clean worktree `name` and waits for the sweeps that removal starts to have
  // deleted it and ended: every staging place a sweep would delete is gone by then too, and
  // none holds the lock of one it judged.
  void remove_and_drain(const std::string& name) {
    fs::path wt = worktree(name);
    fs::remove(wt / "work.txt");
    auto r = sb.qv({"remove", name, "--yes"}, repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string prefix = wt.filename().string() + "-";
    EXPECT_TRUE(qvtest::eventually(
        [&] {
          auto names = trash_names();
          return std::none_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
        },
        std::chrono::seconds(60)))
        << ::testing::PrintToString(trash_names());
    EXPECT_TRUE(qvtest::eventually([&] { return sweeps_running().empty(); }, std::chrono::seconds(60)))
        << qvtest::describe(sweeps_running());
  }
  std::vector<qvtest::SandboxProcess> sweeps_running() {
    auto all = qvtest::processes_of(sb);
    std::erase_if(all,
                  [](const qvtest::SandboxProcess& p) { return p.command.find("_drain-trash") == std::string::npos; });
    return all;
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

// Git pruned the entry of a worktree that holds nothing uncommitted: the directory is no
// worktree any more and goes like any trash entry, at the sweep after the next removal. A
// staging place whose removal still runs stays, and goes back once that removal is gone.
TEST_F(InterruptedRemoval, AStagedWorktreeWhoseEntryWasPrunedIsDrainedAndALiveOneIsLeft) {
  fs::path gone_wt = worktree("gone");
  fs::remove(gone_wt / "work.txt");
  fs::path gone = stage(gone_wt);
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

// The text of `err` between `start` and `end` (or the line's end).
std::string between(const std::string& err, const std::string& start, const std::string& end) {
  size_t from = err.find(start);
  if (from == std::string::npos) return {};
  from += start.size();
  size_t to = std::min(err.find(end, from), err.find('\n', from));
  return err.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr const char* kKeep = "to keep them as a plain folder, run ";
constexpr const char* kDelete = "; to delete them, run ";

// A dirty worktree moved to its staging place, then its entry pruned by the user: the next
// commands keep it and say where it is, once each; each printed way out works when run with
// sh, whatever the shell would make of the names unquoted. The files are kept beside the
// main worktree under the name git gave the entry.
TEST_F(InterruptedRemoval, AStagedWorktreeWhoseEntryWasPrunedKeepsItsWork) {
  struct Case {
    std::string dir;
    std::string entry;  // the name git gives its administrative entry
    bool keep;
  };
  const std::vector<Case> cases{{"r-dirty", "r-dirty", true}, {"r-dirty", "r-dirty", false}, {"r-$HOME x", "r-$HOME-x", true}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir + (c.keep ? ", kept" : ", deleted"));
    ++round;
    fs::path wt = sb.root() / c.dir;
    sb.git({"worktree", "add", "-q", "-b", "dirty" + std::to_string(round), "../" + c.dir}, repo);
    qvtest::write_file(wt / "notes.txt", "my notes\n");
    qvtest::write_file(wt / "README.md", "# changed\n");
    fs::path place = trash / (c.entry + kStaged);
    fs::rename(wt, place);
    sb.git({"worktree", "prune"}, repo);

    auto listed = sb.qv({"list"}, repo);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(occurrences(listed.err, "whose git entry is gone"), 1u) << listed.err;
    EXPECT_NE(listed.err.find("An interrupted removal left a worktree @ "), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find(place.filename().string()), std::string::npos) << listed.err;
    remove_and_drain("other" + std::to_string(round));
    EXPECT_EQ(qvtest::read_file(place / "notes.txt").value_or("(missing)"), "my notes\n");
    EXPECT_EQ(qvtest::read_file(place / "README.md").value_or("(missing)"), "# changed\n");

    auto again = sb.qv({"list"}, repo);
    std::string command = c.keep ? between(again.err, kKeep, kDelete) : between(again.err, kDelete, "\n");
    ASSERT_FALSE(command.empty()) << again.err;
    auto ran = sb.run({"sh", "-c", command}, sb.root());
    ASSERT_EQ(ran.exit_code, 0) << command << "\n" << ran.err;
    EXPECT_FALSE(fs::exists(place)) << command;
    if (c.keep) {
      fs::path kept = sb.root() / c.entry;
      EXPECT_EQ(qvtest::read_file(kept / "notes.txt").value_or("(missing)"), "my notes\n") << command;
      EXPECT_EQ(qvtest::read_file(kept / "README.md").value_or("(missing)"), "# changed\n") << command;
      EXPECT_FALSE(fs::exists(kept / ".git")) << "no file names an entry git may make again under that name";
      fs::remove_all(kept);
    }
    auto after = sb.qv({"list"}, repo);
    EXPECT_EQ(after.err.find("An interrupted removal"), std::string::npos) << after.err;
  }
}

// What a staged worktree whose entry git pruned holds decides whether the sweep deletes it:
// only what provably holds nothing uncommitted goes. Ignored files count for nothing, as in
// the removal's own judgement, unless a ref whose worktree it may be tracks them.
TEST_F(InterruptedRemoval, APrunedStagedWorktreeIsDeletedOnlyWhenItHoldsNothingUncommitted) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    bool deleted;
  };
  auto commit = [&](const fs::path& wt, const std::string& file, const std::string& text) {
    qvtest::write_file(wt / file, text);
    sb.git({"add", "--", file}, wt);
    sb.git({"commit", "-q", "-m", file}, wt);
  };
  // The branch's last commit force-adds `local.o`, which the ignore rules match; a tag names
  // the commit before it, whose tree is what `add` makes of the worktree.
  auto track_ignored = [&](const fs::path& wt) {
    std::string name = wt.filename().string();
    commit(wt, ".gitignore", "*.o\n# " + name + "\n");
    sb.git({"tag", "before-" + name}, wt);
    qvtest::write_file(wt / "local.o", name + " object\n");
    sb.git({"add", "-f", "local.o"}, wt);
    sb.git({"commit", "-q", "-m", "local.o"}, wt);
  };
  const std::vector<Case> cases{
      {"clean", [&](const fs::path& wt) { commit(wt, "done.txt", "done\n"); }, true},
      {"ignored-tracked-edited",
       [&](const fs::path& wt) {
         track_ignored(wt);
         qvtest::write_file(wt / "local.o", "precious local edit\n");
       },
       false},
      {"ignored-tracked-gone",
       [&](const fs::path& wt) {
         track_ignored(wt);
         fs::remove(wt / "local.o");
       },
       false},
      {"ignored-tracked-unchanged", track_ignored, true},
      // No ref's tree is what `add` makes of it, but the branch's is once its tracked ignored
      // file is counted, as it is here.
      {"ignored-tracked-untagged",
       [&](const fs::path& wt) {
         qvtest::write_file(wt / ".gitignore", "*.o\n# untagged\n");
         qvtest::write_file(wt / "local.o", "untagged object\n");
         sb.git({"add", "-f", ".gitignore", "local.o"}, wt);
         sb.git({"commit", "-q", "-m", "ignored"}, wt);
       },
       true},
      {"untracked", [&](const fs::path& wt) { qvtest::write_file(wt / "new.txt", "new\n"); }, false},
      {"modified", [&](const fs::path& wt) { qvtest::write_file(wt / "README.md", "# edited\n"); }, false},
      {"staged",
       [&](const fs::path& wt) {
         qvtest::write_file(wt / "README.md", "# staged\n");
         sb.git({"add", "README.md"}, wt);
       },
       false},
      {"ignored",
       [&](const fs::path& wt) {
         commit(wt, ".gitignore", "*.log\n");
         qvtest::write_file(wt / "build.log", "output\n");
         qvtest::write_file(wt / "logs" / "old.log", "output\n");
       },
       true},
      {"only-dot-git", [&](const fs::path& wt) { fs::remove(wt / "README.md"); }, true},
      {"a-dot-file-beside",
       [&](const fs::path& wt) {
         fs::remove(wt / "README.md");
         qvtest::write_file(wt / ".env", "TOKEN=1\n");
       },
       false},
      // Its commit is on no ref any more: nothing shows that a commit holds what it holds.
      {"unnamed-commit",
       [&](const fs::path& wt) {
         commit(wt, "lost.txt", "lost\n");
         sb.git({"checkout", "-q", "--detach"}, wt);
         sb.git({"branch", "-q", "-D", "unnamed-commit"}, repo);
       },
       false},
  };
  std::vector<fs::path> places;
  for (const auto& c : cases) {
    fs::path wt = worktree(c.name);
    fs::remove(wt / "work.txt");
    c.change(wt);
    places.push_back(stage(wt));
  }
  sb.git({"worktree", "prune"}, repo);

  auto listed = sb.qv({"list"}, repo);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  remove_and_drain("other");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fs::exists(places[i]), !cases[i].deleted) << listed.err;
    bool named = listed.err.find("@ " + places[i].string() + " whose git entry is gone") != std::string::npos;
    EXPECT_EQ(named, !cases[i].deleted) << listed.err;
  }
}

// A pruned staged worktree kept for its work is named at every listing, but its files are
// staged again only once something in it changed, however small the change. The sweep after
// a removal, which would delete it, judges it afresh: once a ref holds what it holds, it goes.
TEST_F(InterruptedRemoval, AKeptStagedWorktreeIsJudgedAgainOnlyOnceItChanged) {
  fs::path wt = worktree("kept");
  qvtest::write_file(wt / "notes" / "first.txt", "first\n");
  fs::path place = stage(wt);
  sb.git({"worktree", "prune"}, repo);
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  // The listing names the place; how many times it staged the place's files.
  auto list_staging = [&]() -> size_t {
    (void)git.take();
    auto r = sb.qv({"list"}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "@ " + place.string() + " whose git entry is gone"), 1u) << r.err;
    auto calls = git.take();
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
      return c.ends_with(" add -A") || c == "add -A";
    }));
  };
  EXPECT_EQ(list_staging(), 1u);
  EXPECT_EQ(list_staging(), 0u) << "nothing changed since the verdict";

  struct Change {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Change> changes{
      {"an edit of the same size in a folder, its time put back",
       [&] {
         auto old_time = fs::last_write_time(place / "notes" / "first.txt");
         qvtest::write_file(place / "notes" / "first.txt", "FIRST\n");
         fs::last_write_time(place / "notes" / "first.txt", old_time);
       }},
      {"a new file in a folder", [&] { qvtest::write_file(place / "notes" / "second.txt", "second\n"); }},
      {"a file removed from a folder", [&] { fs::remove(place / "notes" / "first.txt"); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(list_staging(), 1u);
    EXPECT_EQ(list_staging(), 0u);
  }

  // A commit of exactly what the place holds, on a branch of its own.
  std::string index = (sb.root() / "saved-index").string();
  auto saved = sb.run({"sh", "-c",
                       "export GIT_DIR=\"$1\" GIT_WORK_TREE=\"$2\" GIT_INDEX_FILE=\"$3\" && git add -A && "
                       "c=$(git commit-tree -m saved \"$(git write-tree)\") && git update-ref refs/heads/saved \"$c\"",
                       "sh", (repo / ".git").string(), place.string(), index},
                      sb.root());
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  remove_and_drain("other");
  EXPECT_FALSE(fs::exists(place));
  EXPECT_FALSE(fs::exists(place.string() + ".kept")) << "no verdict outlives its place";
  auto after = sb.qv({"list"}, repo);
  EXPECT_EQ(after.err.find("An interrupted removal"), std::string::npos) << after.err;
}

// A staged directory whose `.git` names another entry than the one its name gives (of this
// repository or of another one under the same name) is no leftover of that entry: it stays
// where it is, with the warning, whether that entry remains with its path free or is gone.
TEST_F(InterruptedRemoval, AStagedDirectoryOfAnotherEntryStaysWithItsWarning) {
  qvtest::Sandbox other_sb;
  fs::path foreign = fs::canonical(other_sb.make_repo("repo"));
  struct Case {
    std::string name;
    bool entry_remains;
    bool foreign_entry;
  };
  const std::vector<Case> cases{{"kept", true, false}, {"gone", false, false}, {"foreign", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path named_wt = worktree(c.name);  // the entry the staged name gives
    fs::path held_wt = worktree(c.name + "-held");
    fs::remove(held_wt / "work.txt");
    if (c.foreign_entry) {
      fs::path twin = other_sb.root() / named_wt.filename();
      other_sb.git({"worktree", "add", "-q", "-b", c.name, twin.string()}, foreign);
      fs::copy_file(twin / ".git", held_wt / ".git", fs::copy_options::overwrite_existing);
    }
    if (c.entry_remains) {
      fs::remove_all(named_wt);
    } else {
      sb.git({"worktree", "remove", "--force", named_wt.string()}, repo);
    }
    fs::path place = trash / (named_wt.filename().string() + kStaged);
    fs::rename(held_wt, place);

    auto r = sb.qv({"list"}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "An interrupted removal left a worktree @ " + place.string() + "; move it back by hand"),
              1u)
        << r.err;
    EXPECT_FALSE(fs::exists(named_wt)) << r.err;
    EXPECT_FALSE(fs::exists(held_wt)) << r.err;
    EXPECT_EQ(qvtest::read_file(place / "README.md").value_or("(missing)"), "# repo\n") << r.err;
    remove_and_drain("drain-" + c.name);
    EXPECT_TRUE(fs::exists(place / "README.md"));
  }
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
