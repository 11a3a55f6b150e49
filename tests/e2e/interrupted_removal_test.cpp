// What a removal killed while its worktree waited at the staging place in the trash leaves,
// and what the next command makes of it: the worktree goes back while git's entry remains;
// once git pruned the entry, the directory is deleted like any trash entry only when it holds
// nothing but its `.git` file, and otherwise stays, named with the commands that keep or
// delete its files, by every listing and by `qv config state clear`; a staging place whose
// `.git` names another entry, and one whose removal still runs (its lock is held), are left
// alone. A trash that is a link or no directory of the repository is never worked through.
// Also a worktree moved into the trash by hand, which git can still open: a command run there
// recovers as from a removed worktree.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "path/path.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "support/sandbox_processes.hpp"
#include "utils/fd.hpp"

namespace {

namespace fs = qvtest::fs;

// A stamp after every entry a test makes: a place staged by hand goes back into its entry.
constexpr const char* kStaged = "-4102444800.staging";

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
  // Runs with sh the command the warning in `err` prints to keep (else to delete) the files of
  // a staging place, and checks that the place is gone then.
  void run_printed_way_out(const std::string& err, bool keep, const fs::path& place) {
    std::string command = keep ? between(err, kKeep, kDelete) : between(err, kDelete, "\n");
    ASSERT_FALSE(command.empty()) << err;
    auto ran = sb.run({"sh", "-c", command}, sb.root());
    ASSERT_EQ(ran.exit_code, 0) << command << "\n" << ran.err;
    EXPECT_FALSE(fs::exists(place)) << command;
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

// Git pruned the entry of a worktree that holds nothing but its `.git` file: the directory is
// no worktree any more and goes like any trash entry, at the sweep after the next removal. A
// staging place whose removal still runs stays, and goes back once that removal is gone.
TEST_F(InterruptedRemoval, AStagedWorktreeWhoseEntryWasPrunedIsDrainedAndALiveOneIsLeft) {
  fs::path gone_wt = worktree("gone");
  fs::remove(gone_wt / "work.txt");
  fs::remove(gone_wt / "README.md");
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
  const std::vector<Case> cases{{"r-dirty", "r-dirty", true},
                                {"r-dirty", "r-dirty", false},
                                {"r-$HOME x", "r-$HOME-x", true},
                                {"r-it's \"q\" x", "r-it's-\"q\"-x", true},
                                {"r-it's \"q\" x", "r-it's-\"q\"-x", false}};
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
    EXPECT_NE(listed.err.find(kStaged), std::string::npos) << listed.err;
    remove_and_drain("other" + std::to_string(round));
    EXPECT_EQ(qvtest::read_file(place / "notes.txt").value_or("(missing)"), "my notes\n");
    EXPECT_EQ(qvtest::read_file(place / "README.md").value_or("(missing)"), "# changed\n");

    auto again = sb.qv({"list"}, repo);
    ASSERT_NO_FATAL_FAILURE(run_printed_way_out(again.err, c.keep, place));
    if (c.keep) {
      fs::path kept = sb.root() / c.entry;
      EXPECT_EQ(qvtest::read_file(kept / "notes.txt").value_or("(missing)"), "my notes\n") << again.err;
      EXPECT_EQ(qvtest::read_file(kept / "README.md").value_or("(missing)"), "# changed\n") << again.err;
      EXPECT_FALSE(fs::exists(kept / ".git")) << "no file names an entry git may make again under that name";
      fs::remove_all(kept);
    }
    auto after = sb.qv({"list"}, repo);
    EXPECT_EQ(after.err.find("An interrupted removal"), std::string::npos) << after.err;
  }
}

// A staged worktree whose entry git pruned lost its HEAD and index with it: nothing tells
// what its files hold beside their commits, so it goes only when it holds nothing but its
// `.git` file. Every other place stays and is named, also one whose tree some ref holds.
TEST_F(InterruptedRemoval, APrunedStagedWorktreeIsDeletedOnlyWhenItHoldsNothingButItsGitFile) {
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
  // `*.o` ignored where `rule` says; the branch's one commit adds `work.txt` and force-adds
  // `local.o`; then `local.o` is edited and `work.txt` goes, from the worktree or by a commit:
  // what is left is what `add` makes of a tree a ref names (the base's, or the branch's).
  auto edited_ignored = [&](const std::string& rule, bool committed_away) {
    return [&, rule, committed_away](const fs::path& wt) {
      std::string name = wt.filename().string();
      if (rule == "info/exclude") {
        qvtest::write_file(repo / ".git" / "info" / "exclude", "*.o\n");
      } else {
        commit(wt, rule, "*.o\n# " + name + "\n");
      }
      sb.git({"branch", "base-" + name}, wt);
      qvtest::write_file(wt / "work.txt", "work\n");
      qvtest::write_file(wt / "local.o", "object\n");
      sb.git({"add", "-f", "work.txt", "local.o"}, wt);
      sb.git({"commit", "-q", "-m", "work"}, wt);
      qvtest::write_file(wt / "local.o", "precious local edit\n");
      if (committed_away) {
        sb.git({"rm", "-q", "work.txt"}, wt);
        sb.git({"commit", "-q", "-m", "no work"}, wt);
      } else {
        fs::remove(wt / "work.txt");
      }
    };
  };
  // A nested repository checked out at the commit the gitlink names, then `touch` inside it.
  auto nested = [&](const std::function<void(const fs::path&)>& touch) {
    return [&, touch](const fs::path& wt) {
      fs::path sub = wt / "sub";
      sb.git({"init", "-q", sub.string()}, wt);
      commit(sub, "inner.txt", "inner\n");
      sb.git({"-c", "advice.addEmbeddedRepo=false", "add", "sub"}, wt);
      sb.git({"commit", "-q", "-m", "sub"}, wt);
      touch(sub);
    };
  };
  const std::vector<Case> cases{
      {"clean", [&](const fs::path& wt) { commit(wt, "done.txt", "done\n"); }, false},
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
      {"ignored-tracked-unchanged", track_ignored, false},
      {"ignored-tracked-untagged",
       [&](const fs::path& wt) {
         qvtest::write_file(wt / ".gitignore", "*.o\n# untagged\n");
         qvtest::write_file(wt / "local.o", "untagged object\n");
         sb.git({"add", "-f", ".gitignore", "local.o"}, wt);
         sb.git({"commit", "-q", "-m", "ignored"}, wt);
       },
       false},
      {"edited-ignored-by-gitignore-removed", edited_ignored(".gitignore", false), false},
      {"edited-ignored-by-gitignore-work-committed-away", edited_ignored(".gitignore", true), false},
      {"edited-ignored-nested-removed", edited_ignored("deep/.gitignore", false), false},
      {"edited-ignored-nested-work-committed-away", edited_ignored("deep/.gitignore", true), false},
      {"edited-ignored-by-exclude-removed", edited_ignored("info/exclude", false), false},
      {"edited-ignored-by-exclude-work-committed-away", edited_ignored("info/exclude", true), false},
      {"nested-repository-edited",
       nested([&](const fs::path& sub) { qvtest::write_file(sub / "inner.txt", "precious inner edit\n"); }), false},
      {"nested-repository-untracked",
       nested([&](const fs::path& sub) { qvtest::write_file(sub / "inner-new.txt", "new\n"); }), false},
      {"nested-repository-stashed",
       nested([&](const fs::path& sub) {
         qvtest::write_file(sub / "inner.txt", "stashed edit\n");
         sb.git({"stash", "-q"}, sub);
       }),
       false},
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
       false},
      {"only-dot-git", [&](const fs::path& wt) { fs::remove(wt / "README.md"); }, true},
      {"an-empty-folder-beside",
       [&](const fs::path& wt) {
         fs::remove(wt / "README.md");
         fs::create_directory(wt / "empty");
       },
       false},
      {"a-dot-file-beside",
       [&](const fs::path& wt) {
         fs::remove(wt / "README.md");
         qvtest::write_file(wt / ".env", "TOKEN=1\n");
       },
       false},
      {"unnamed-commit",
       [&](const fs::path& wt) {
         commit(wt, "lost.txt", "lost\n");
         sb.git({"checkout", "-q", "--detach"}, wt);
         sb.git({"branch", "-q", "-D", "unnamed-commit"}, repo);
       },
       false},
  };
  std::vector<fs::path> places;
  std::vector<std::string> held;  // what each place holds, listed before the commands ran
  auto contents = [](const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      out.push_back(fs::relative(e.path(), dir).string() + "=" +
                    (e.is_regular_file() ? qvtest::read_file(e.path()).value_or("?") : std::string("(dir)")));
    std::sort(out.begin(), out.end());
    return ::testing::PrintToString(out);
  };
  for (const auto& c : cases) {
    fs::path wt = worktree(c.name);
    fs::remove(wt / "work.txt");
    c.change(wt);
    places.push_back(stage(wt));
    held.push_back(contents(places.back()));
  }
  sb.git({"worktree", "prune"}, repo);

  auto listed = sb.qv({"list"}, repo);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  remove_and_drain("other");
  auto again = sb.qv({"list"}, repo);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fs::exists(places[i]), !cases[i].deleted) << listed.err;
    if (!cases[i].deleted && fs::exists(places[i])) EXPECT_EQ(contents(places[i]), held[i]) << "nothing in it changed";
    for (const auto* r : {&listed, &again}) {
      bool named = r->err.find("@ " + qv::path::format_path_for_terminal(places[i]) + " whose git entry is gone") != std::string::npos;
      EXPECT_EQ(named, !cases[i].deleted) << r->err;
    }
  }
}

// A kept place is named at every listing without any git command looking into it, and a
// verdict an older qv recorded beside it (`<place>.kept`) is neither read nor touched. Once
// it holds nothing but its `.git` file, the sweep after a removal deletes it.
TEST_F(InterruptedRemoval, AKeptStagedWorktreeIsNamedWithoutAGitLookingIntoIt) {
  fs::path wt = worktree("kept");
  qvtest::write_file(wt / "notes" / "first.txt", "first\n");
  fs::path place = stage(wt);
  sb.git({"worktree", "prune"}, repo);
  fs::path record = place.string() + ".kept";
  const std::string old_record = "qv staging verdict: kept 5:0123456789abcdef\n";
  qvtest::write_file(record, old_record);
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    (void)git.take();
    (void)git.take_directories();
    auto r = sb.qv({"list"}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "@ " + qv::path::format_path_for_display(place) + " whose git entry is gone"), 1u) << r.err;
    auto calls = git.take();
    auto adds = [](const std::string& c) { return c.starts_with("add") || c.find(" add ") != std::string::npos; };
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), adds)) << qvtest::CountingGit::joined(calls);
    for (const auto& dir : git.take_directories())
      EXPECT_FALSE(dir.starts_with(place.string())) << dir << "\n" << qvtest::CountingGit::joined(calls);
  }
  remove_and_drain("other");
  EXPECT_EQ(qvtest::read_file(place / "work.txt").value_or("(missing)"), "kept work\n");
  EXPECT_EQ(qvtest::read_file(place / "notes" / "first.txt").value_or("(missing)"), "first\n");
  EXPECT_EQ(qvtest::read_file(record).value_or("(missing)"), old_record);

  fs::remove(place / "work.txt");
  fs::remove(place / "README.md");
  fs::remove_all(place / "notes");
  remove_and_drain("again");
  EXPECT_TRUE(qvtest::eventually([&] { return !fs::exists(place); }, std::chrono::seconds(60)));
  auto after = sb.qv({"list"}, repo);
  EXPECT_EQ(after.err.find("An interrupted removal"), std::string::npos) << after.err;
  EXPECT_EQ(qvtest::read_file(record).value_or("(missing)"), old_record) << "an older qv's record is left alone";
}

// `qv config state clear` clears trash entries, not staging places: one whose entry remains
// goes back, one that holds nothing but its `.git` file goes with the entries, and one that
// holds work stays, named with the commands a listing prints, which work when run with sh.
TEST_F(InterruptedRemoval, StateClearKeepsAStagingPlaceAndNamesIt) {
  struct Case {
    std::string dir;
    bool keep;
  };
  const std::vector<Case> cases{{"r-work", true}, {"r-it's \"q\" x", false}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    ++round;
    std::string n = std::to_string(round);
    fs::path work_wt = sb.root() / c.dir;
    sb.git({"worktree", "add", "-q", "-b", "work" + n, "../" + c.dir}, repo);
    qvtest::write_file(work_wt / "notes.txt", "my notes\n");
    std::string entry_name = sb.git({"rev-parse", "--git-dir"}, work_wt);
    entry_name = fs::path(entry_name.substr(0, entry_name.find('\n'))).filename().string();
    fs::path work = trash / (entry_name + kStaged);
    fs::rename(work_wt, work);
    fs::path empty_wt = worktree("empty" + n);
    fs::remove(empty_wt / "work.txt");
    fs::remove(empty_wt / "README.md");
    fs::path empty = stage(empty_wt);
    sb.git({"worktree", "prune"}, repo);
    fs::path back_wt = worktree("back" + n);
    fs::path back = stage(back_wt);
    qvtest::write_file(trash / ("old" + n + "-1700000000") / "f.txt", "old\n");

    auto r = sb.qv({"config", "state", "clear", "--yes"}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "An interrupted removal left a worktree @ "), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, "whose git entry is gone"), 1u) << r.err;
    EXPECT_NE(r.err.find("✓ Cleared 2 trash entries"), std::string::npos) << r.err;
    EXPECT_EQ(qvtest::read_file(work / "notes.txt").value_or("(missing)"), "my notes\n") << r.err;
    EXPECT_FALSE(fs::exists(empty)) << r.err;
    EXPECT_FALSE(fs::exists(trash / ("old" + n + "-1700000000"))) << r.err;
    EXPECT_FALSE(fs::exists(back)) << r.err;
    EXPECT_EQ(qvtest::read_file(back_wt / "work.txt").value_or("(missing)"), "back" + n + " work\n") << r.err;
    // Only the kept place is left to name: that is stored state, named again.
    auto again = sb.qv({"config", "state", "clear", "--yes"}, repo);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(occurrences(again.err, "whose git entry is gone"), 1u) << again.err;
    EXPECT_EQ(again.err.find("No stored state to clear"), std::string::npos) << again.err;

    ASSERT_NO_FATAL_FAILURE(run_printed_way_out(r.err, c.keep, work));
    if (c.keep) {
      fs::path kept = sb.root() / entry_name;
      EXPECT_EQ(qvtest::read_file(kept / "notes.txt").value_or("(missing)"), "my notes\n") << r.err;
      fs::remove_all(kept);
    }
    fs::create_directories(trash);
  }
}

// A trash that is a symbolic link, lies under one, or is no directory is never worked
// through: neither the removal, nor the sweep, nor `state clear` moves or deletes anything
// there, and each says so.
TEST_F(InterruptedRemoval, ATrashThatIsALinkIsLeftAloneAndSaid) {
  enum class Made { TrashLinked, QvLinked, QvLinkedToNoTrash, TrashAFile, QvAFile };
  struct Case {
    std::string name;
    Made made;
  };
  const std::vector<Case> cases{{"trash-linked", Made::TrashLinked},
                                {"qv-linked", Made::QvLinked},
                                {"qv-linked-to-no-trash", Made::QvLinkedToNoTrash},
                                {"trash-a-file", Made::TrashAFile},
                                {"qv-a-file", Made::QvAFile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool qv_linked = c.made == Made::QvLinked || c.made == Made::QvLinkedToNoTrash;
    fs::path outside = sb.root() / ("outside-" + c.name);
    fs::path outside_trash = qv_linked ? outside / "trash" : outside;
    if (c.made == Made::QvLinkedToNoTrash) {
      fs::create_directories(outside);
    } else {
      qvtest::write_file(outside_trash / "precious-123" / "data.txt", "precious\n");
    }
    fs::remove_all(repo / ".git" / "qv");
    fs::create_directories(repo / ".git" / "qv");
    if (qv_linked) {
      fs::remove(repo / ".git" / "qv");
      fs::create_directory_symlink(outside, repo / ".git" / "qv");
    } else if (c.made == Made::TrashLinked) {
      fs::create_directory_symlink(outside, trash);
    } else if (c.made == Made::QvAFile) {
      fs::remove(repo / ".git" / "qv");
      qvtest::write_file(repo / ".git" / "qv", "not a directory\n");
    } else {
      qvtest::write_file(trash, "not a directory\n");
    }
    const std::string said = "The trash @ " + qv::path::format_path_for_display(trash) + " is no directory of the repository";
    // A removal writes its log under the qv folder: with that folder a file, only `state
    // clear` has something to show.
    if (c.made != Made::QvAFile) {
      fs::path wt = worktree("other-" + c.name);
      fs::remove(wt / "work.txt");
      auto removed = sb.qv({"remove", "other-" + c.name, "--yes"}, repo);
      EXPECT_EQ(removed.exit_code, 0) << removed.err;
      // Git removes it, in the background.
      EXPECT_TRUE(qvtest::eventually([&] { return !fs::exists(wt); })) << removed.err;
      EXPECT_NE(removed.err.find(said), std::string::npos) << removed.err;
      auto drained = sb.qv({"_drain-trash"}, repo);
      EXPECT_EQ(drained.exit_code, 0) << drained.err;
      EXPECT_NE(drained.err.find(said), std::string::npos) << drained.err;
    }
    auto cleared = sb.qv({"config", "state", "clear", "--yes"}, repo);
    EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
    EXPECT_NE(cleared.err.find(said), std::string::npos) << cleared.err;
    EXPECT_TRUE(qvtest::eventually([&] { return sweeps_running().empty(); }, std::chrono::seconds(60)))
        << qvtest::describe(sweeps_running());
    if (c.made == Made::QvLinkedToNoTrash) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside_trash))) << "nothing made in the link's target";
    } else if (c.made != Made::QvAFile) {
      EXPECT_EQ(qvtest::read_file(outside_trash / "precious-123" / "data.txt").value_or("(missing)"), "precious\n");
      std::vector<std::string> left;
      std::error_code ec;
      for (fs::directory_iterator it(outside_trash, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        left.push_back(it->path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"precious-123"}) << "nothing moved in";
    }
    if (c.made == Made::TrashAFile)
      EXPECT_EQ(qvtest::read_file(trash).value_or("(missing)"), "not a directory\n");
    if (c.made == Made::QvAFile)
      EXPECT_EQ(qvtest::read_file(repo / ".git" / "qv").value_or("(missing)"), "not a directory\n");
    fs::remove(qv_linked || c.made == Made::QvAFile ? repo / ".git" / "qv" : trash);
  }
}

// A place staged before git pruned its entry, then an entry of the same name made for another
// worktree (at the same path or elsewhere) whose directory is gone too: the place never goes
// back under that worktree's HEAD and index. It is one git forgot, named with the ways out.
TEST_F(InterruptedRemoval, AStagingPlaceGoesBackOnlyIntoItsOwnEntry) {
  struct Case {
    std::string name;
    bool same_path;
  };
  const std::vector<Case> cases{{"same", true}, {"elsewhere", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path wt = worktree(c.name);
    qvtest::write_file(wt / "README.md", "# my edit\n");
    // Staged a while ago, before any entry of the test was made.
    fs::path place = trash / (wt.filename().string() + "-" + std::to_string(::time(nullptr) - 1000) + ".staging");
    fs::rename(wt, place);
    sb.git({"worktree", "prune"}, repo);
    fs::path other = c.same_path ? wt : sb.root() / "elsewhere" / wt.filename();
    sb.git({"worktree", "add", "-q", "-b", c.name + "2", other.string()}, repo);
    qvtest::write_file(other / "newwork", "new\n");
    sb.git({"add", "newwork"}, other);
    ASSERT_EQ(sb.git({"rev-parse", "--git-dir"}, other), (repo / ".git" / "worktrees" / wt.filename()).string() + "\n");
    fs::remove_all(other);

    auto r = sb.qv({"list"}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Moved the worktree of an interrupted removal back"), std::string::npos) << r.err;
    EXPECT_EQ(occurrences(r.err, "@ " + qv::path::format_path_for_display(place) + " whose git entry is gone"), 1u) << r.err;
    EXPECT_FALSE(fs::exists(other)) << r.err;
    EXPECT_EQ(qvtest::read_file(place / "README.md").value_or("(missing)"), "# my edit\n");
    EXPECT_EQ(qvtest::read_file(place / "work.txt").value_or("(missing)"), c.name + " work\n");
    ASSERT_NO_FATAL_FAILURE(run_printed_way_out(r.err, false, place));
    sb.git({"worktree", "prune"}, repo);
  }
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
    EXPECT_EQ(occurrences(r.err, "An interrupted removal left a worktree @ " + qv::path::format_path_for_display(place) + "; move it back by hand"),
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
