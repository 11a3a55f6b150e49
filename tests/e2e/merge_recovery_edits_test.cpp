// A `qv merge` killed with its process group, then the user's own work in the worktree it
// left behind before the next qv: the recovery changes nothing it cannot prove its own. A
// cut-down file in main's worktree is an edit even where it is a start of the merge's new
// content; a HEAD the squash left detached stays so while the user's rebase runs there (the
// qv command printed for when it is done judges HEAD then, keeping the commits the rebase
// made), or while the index is not the squash's, and is said until HEAD is on a branch again
// once the user has committed on it. A move that the user's commit in main's worktree followed
// is finished onto that commit; one that main left for a commit without the merge's is said
// and left alone. Every command the recovery prints is run as printed,
// with sh, for files whose names a shell would split, expand or end too, for names that git
// quotes or that end in a line feed, and for a repository whose path holds a tab or ends in
// a line feed.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e/step_fixture.hpp"
#include "path/path.hpp"
#include "support/background_qv.hpp"
#include "support/git_wrapper.hpp"
#include "support/pid_namespace.hpp"
#include "support/printed_command.hpp"
#include "support/shell_quote.hpp"

namespace {

using qvtest::contains;
using qvtest::printed_after;
using qvtest::run_printed;
namespace fs = qvtest::fs;

class EditedAfterAKill : public qvtest::FeatureFixture {
 protected:
  // Runs `qv merge --no-remove` in `from` (the feature's worktree by default) through a git
  // that, once it has run a command whose arguments pass the shell test `when`, kills qv's
  // process group; returns once that group is gone.
  void merge_killed_after(const std::string& when, std::optional<fs::path> from = std::nullopt) {
    std::string real = sb.run({"bash", "-c", "command -v git"}, sb.root()).out;
    real = real.substr(0, real.find('\n'));
    fs::path bin = sb.root() / "killing-bin";
    qvtest::write_file(bin / "git", "#!/bin/sh\n" + qvtest::sh_quote(real) + " \"$@\"\nrc=$?\nif " + when +
                                        "; then kill -KILL -$PPID; exit 137; fi\nexit $rc\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    std::string path = sb.env()["PATH"];
    sb.set_env("PATH", bin.string() + ":" + path);
    {
      qvtest::BackgroundQv killed(sb, {"merge", "--no-remove"}, from.value_or(wt));
      auto status_word = killed.wait();
      ASSERT_TRUE(status_word.has_value());
      ASSERT_TRUE(WIFSIGNALED(*status_word)) << killed.output();
      ASSERT_TRUE(qvtest::eventually([&] { return qvtest::living_in_group(killed.pid()).empty(); }));
    }
    sb.set_env("PATH", path);
  }
  bool attached(const fs::path& where) { return sb.run({"git", "symbolic-ref", "-q", "HEAD"}, where).exit_code == 0; }
  // Whether `commit` is on the history of `of`.
  bool holds(const std::string& of, const std::string& commit) {
    return sb.run({"git", "merge-base", "--is-ancestor", commit, of}, wt).exit_code == 0;
  }
  // What qv says of a HEAD that the squash left detached: the command that attaches it now.
  std::string left_detached() const {
    return "▲ An interrupted squash left HEAD of " + qv::path::format_path_for_terminal(wt) + " detached; to put it back, run git -C " +
           qv::path::format_path_for_terminal(wt) + " symbolic-ref HEAD refs/heads/feature\n";
  }
  // The same while the user's rebase runs there: the qv command that judges HEAD once it is done.
  std::string left_detached_during_rebase() const {
    return "▲ An interrupted squash left HEAD of " + qv::path::format_path_for_terminal(wt) +
           " detached; to put it back once the rebase there is done, run qv -C " + qv::path::format_path_for_command(wt) + " list\n";
  }
  // Starts an interactive rebase of HEAD's last commit in the feature's worktree, stopped at
  // an edit of it.
  void rebase_stopped_at_an_edit() {
    sb.set_env("GIT_EDITOR", "true");
    sb.set_env("GIT_SEQUENCE_EDITOR", "sed -i -e 1s/^pick/edit/");
    auto rebase = sb.run({"git", "rebase", "-i", "HEAD~1"}, wt);
    ASSERT_EQ(rebase.exit_code, 0) << rebase.out << rebase.err;
    ASSERT_TRUE(fs::exists(repo / ".git" / "worktrees" / "repo.feature" / "rebase-merge"));
  }
  // The records that an interrupted squash left.
  int detached_records() {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(repo / ".git" / "qv" / "syncs", ec))
      if (entry.path().extension() == ".detached") ++n;
    return n;
  }
  int stashes(const fs::path& where) {
    return static_cast<int>(qvtest::split_lines(git({"stash", "list"}, where)).size());
  }
};

// The hints of the two ways out of main's files in the way of its move.
constexpr const char* kTakeNew = "↳ To take main's new version of those files, dropping your changes to them, run ";
constexpr const char* kSetAside =
    "↳ To keep your changes instead, set aside as a stash and applied onto main's new version, run ";

// The squash's git commands after which a merge is killed.
constexpr const char* kAfterTheBranchMoved = "[ \"$1 $2 $4\" = 'update-ref -m refs/heads/feature' ]";
constexpr const char* kAfterTheDetach =
    "[ \"$1 $2 $4\" = 'update-ref --no-deref qv squash: detach to build the squash commit' ]";

// What qv says of a HEAD detached at commits the branch does not hold.
std::string off_branch(const fs::path& wt) {
  return "▲ HEAD of " + qv::path::format_path_for_terminal(wt) + " is detached at a commit that feature does not hold\n";
}
constexpr const char* kBringOnto = "↳ To bring its commits onto feature, run ";

// Main's files cut down by the user after the kill: each start of what the merge appends.
struct Cut {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;  // file, what the user left in it
};

void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.name; }

class CutDown : public EditedAfterAKill, public ::testing::WithParamInterface<Cut> {};

TEST_P(CutDown, IsKeptAndNamedWithTheCommandsThatFinish) {
  sb.commit_file(repo, "notes.txt", "A\nB\n", "notes");
  sb.commit_file(repo, "list.txt", "1\n2\n", "list");
  git({"merge", "-q", "--ff-only", "main"}, wt);
  qvtest::write_file(wt / "notes.txt", "A\nB\nC\n");
  qvtest::write_file(wt / "list.txt", "1\n2\n3\n");
  git({"commit", "-q", "-am", "append"}, wt);
  std::string tip = rev("HEAD", wt);
  merge_killed_after("[ \"$1 $3\" = 'update-ref qv merge: fast-forward' ]");
  ASSERT_EQ(rev("main", repo), tip);
  for (const auto& [file, text] : GetParam().edits) qvtest::write_file(repo / file, text);

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_FALSE(contains(next.err, "Finished syncing")) << next.err;
  EXPECT_TRUE(contains(next.err, "▲ main is at " + tip.substr(0, 12) + ", but an interrupted qv left its worktree at " +
                                     qv::path::format_path_for_terminal(repo) + " with the files of "))
      << next.err;
  for (const auto& [file, text] : GetParam().edits) {
    EXPECT_TRUE(contains(next.err, " " + file + "\n")) << file << " is named in " << next.err;
    EXPECT_EQ(qvtest::read_file(repo / file), text) << "the user's " << file << " is kept";
  }
  std::string command = printed_after(next.err, kTakeNew);
  ASSERT_NE(command, "") << next.err;

  // Asked again, the recovery still keeps them; the printed commands take the merge's files.
  auto again = sb.qv({"list"}, repo);
  EXPECT_TRUE(contains(again.err, "▲ main is at ")) << again.err;
  for (const auto& [file, text] : GetParam().edits) EXPECT_EQ(qvtest::read_file(repo / file), text);
  auto finished = run_printed(sb, command);
  ASSERT_EQ(finished.exit_code, 0) << command << "\n" << finished.err;
  EXPECT_TRUE(contains(finished.err, "○ Finished syncing the main worktree")) << finished.err;
  EXPECT_EQ(status(repo), "");
  EXPECT_EQ(qvtest::read_file(repo / "notes.txt"), "A\nB\nC\n");
  auto after = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(after.err, "▲")) << after.err;
  EXPECT_EQ(status(repo), "");
}

INSTANTIATE_TEST_SUITE_P(
    Edits, CutDown,
    ::testing::Values(Cut{"LastLineCut", {{"notes.txt", "A\n"}}},
                      Cut{"TwoFilesOneEmptied", {{"list.txt", "1\n"}, {"notes.txt", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The squash was killed once it had moved the branch, HEAD still detached on the squash
// commit; the user then starts an interactive rebase there that stops at an edit. The next
// qv leaves HEAD detached and says how to attach it; the user's amend and the rest of the
// rebase go through without touching the branch.
TEST_F(EditedAfterAKill, TheUsersRebaseKeepsTheDetachedHead) {
  commit_a_and_b();
  merge_killed_after(kAfterTheBranchMoved);
  ASSERT_FALSE(attached(wt));
  std::string squashed = rev("feature", wt);
  ASSERT_EQ(rev("HEAD", wt), squashed);
  ASSERT_NO_FATAL_FAILURE(rebase_stopped_at_an_edit());

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_FALSE(contains(next.err, "Put HEAD")) << next.err;
  EXPECT_TRUE(contains(next.err, left_detached_during_rebase())) << next.err;
  EXPECT_FALSE(attached(wt));

  git({"commit", "-q", "--amend", "-m", "The user's own words"}, wt);
  auto resumed = sb.run({"git", "rebase", "--continue"}, wt);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
  EXPECT_EQ(rev("feature", wt), squashed) << "the amend left the branch alone";
  EXPECT_EQ(subject(wt), "The user's own words");
  auto later = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(later.err, "interrupted squash")) << later.err;
  EXPECT_TRUE(contains(later.err, off_branch(wt))) << later.err;
  EXPECT_FALSE(attached(wt));
}

// The same rebase, in which the user commits a file of their own at the stop. Run once the
// rebase is done, the command printed during it keeps that commit on HEAD and says how to
// bring it onto the branch; the command it prints for that does.
TEST_F(EditedAfterAKill, TheCommandPrintedDuringTheRebaseKeepsTheUsersCommit) {
  commit_a_and_b();
  merge_killed_after(kAfterTheBranchMoved);
  ASSERT_FALSE(attached(wt));
  std::string squashed = rev("feature", wt);
  ASSERT_NO_FATAL_FAILURE(rebase_stopped_at_an_edit());
  auto during = sb.qv({"list"}, repo);
  ASSERT_EQ(during.exit_code, 0) << during.err;
  std::string command = printed_after(during.err, " once the rebase there is done, run ");
  EXPECT_EQ(command, "qv -C " + qv::path::format_path_for_command(wt) + " list") << during.err;

  qvtest::write_file(wt / "c.txt", "the user's c\n");
  git({"add", "c.txt"}, wt);
  git({"commit", "-q", "-m", "The user's commit"}, wt);
  std::string mine = rev("HEAD", wt);
  auto resumed = sb.run({"git", "rebase", "--continue"}, wt);
  ASSERT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
  ASSERT_TRUE(holds("HEAD", mine));

  auto done = run_printed(sb, command);
  ASSERT_EQ(done.exit_code, 0) << command << "\n" << done.err;
  EXPECT_TRUE(holds("HEAD", mine)) << "the user's commit is on HEAD's history";
  EXPECT_TRUE(contains(done.err, off_branch(wt))) << done.err;
  std::string onto = printed_after(done.err, kBringOnto, "; to attach");
  ASSERT_NE(onto, "") << done.err;
  auto brought = run_printed(sb, onto);
  ASSERT_EQ(brought.exit_code, 0) << onto << "\n" << brought.err;
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, wt)), "refs/heads/feature");
  EXPECT_TRUE(holds("feature", mine));
  EXPECT_TRUE(holds("feature", squashed));
  EXPECT_EQ(status(wt), "");
}

// Killed just after it detached HEAD at the base; the user then resets the index to that
// base. Attached to the branch, that index would stage the undoing of its commits, so HEAD
// stays detached, said on every qv until the user attaches it with the printed command.
TEST_F(EditedAfterAKill, AnIndexThatIsNotTheSquashsKeepsTheDetachedHead) {
  commit_a_and_b();
  std::string tip = rev("HEAD", wt);
  merge_killed_after(kAfterTheDetach);
  ASSERT_FALSE(attached(wt));
  git({"reset", "-q"}, wt);
  std::string base = rev("HEAD", wt);
  ASSERT_EQ(status(wt), "?? a.txt\n?? b.txt\n");

  for (int run = 0; run < 2; ++run) {
    auto next = sb.qv({"list"}, repo);
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_FALSE(contains(next.err, "Put HEAD")) << next.err;
    EXPECT_TRUE(contains(next.err, left_detached())) << next.err;
    EXPECT_FALSE(attached(wt));
    EXPECT_EQ(rev("HEAD", wt), base);
    EXPECT_EQ(status(wt), "?? a.txt\n?? b.txt\n");
  }
  EXPECT_EQ(rev("feature", wt), tip);
  git({"symbolic-ref", "HEAD", "refs/heads/feature"}, wt);
  auto after = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(after.err, "interrupted squash")) << after.err;
}

// Killed while the two-tree update of main's worktree ran, once it had written one file and
// left git's lock of the index; a live git works in main's worktree (one that takes no lock),
// so the next qv keeps the lock. Once that git ended, the printed commands finish the sync:
// the file already written counts as updated, the user's change stays.
TEST_F(EditedAfterAKill, ALockKeptForALiveGitIsFinishedByThePrintedCommands) {
  sb.commit_file(wt, "f.txt", "f\n", "Add f");
  sb.commit_file(wt, "g.txt", "g\n", "Add g");
  fs::path lock = repo / ".git" / "index.lock";
  merge_killed_after("[ \"$1 $2\" = 'update-index -q' ] && printf 'f\\n' > " + qvtest::sh_quote((repo / "f.txt").string()) +
                     " && : > " + qvtest::sh_quote(lock.string()));
  std::string tip = rev("feature", wt);  // the squash commit
  ASSERT_EQ(rev("main", repo), tip);
  ASSERT_EQ(qvtest::read_file(repo / "f.txt"), "f\n");
  ASSERT_FALSE(fs::exists(repo / "g.txt"));
  ASSERT_TRUE(fs::exists(lock));
  qvtest::write_file(repo / "README.md", "the user's own\n");

  // `git hash-object --stdin` in main's worktree, reading a pipe that stays open until "go"
  // is there; the shell around it works elsewhere.
  fs::path pid_file = at("idle-git.pid");
  auto idle = std::make_unique<qvtest::BackgroundRun>(
      sb,
      std::vector<std::string>{"sh", "-c",
                               "i=0; while [ ! -e " + qvtest::sh_quote(at("go").string()) +
                                   " ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done | (cd " +
                                   qvtest::sh_quote(repo.string()) + " && exec git hash-object --stdin) & echo $! > " +
                                   qvtest::sh_quote(pid_file.string()) + "; wait"},
      sb.root(), "idle-git");
  std::string idle_pid;
  ASSERT_TRUE(qvtest::eventually([&] {
    auto pid = qvtest::read_file(pid_file);
    if (!pid || pid->empty() || pid->back() != '\n') return false;
    idle_pid = pid->substr(0, pid->size() - 1);
    std::error_code ec;
    return fs::read_symlink("/proc/" + idle_pid + "/exe", ec).filename() == "git";
  }));

  auto next = sb.qv({"list"}, wt);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(next.err, ", and git cannot move them: " + qv::path::format_path_for_terminal(lock) + " may be held by process " +
                                     idle_pid + " (git), which works in " + qv::path::format_path_for_terminal(repo) + "\n"))
      << next.err;
  std::string lead = "↳ qv tries again at its next command; to sync it now once no git runs there, run ";
  std::string command = printed_after(next.err, lead);
  EXPECT_EQ(command, "qv -C " + qv::path::format_path_for_command(repo) + " list") << next.err;
  EXPECT_TRUE(fs::exists(lock));

  qvtest::write_file(at("go"), "");
  ASSERT_TRUE(qvtest::exited_with(idle->wait(), 0)) << idle->output();
  auto finished = qvtest::past_a_doubt(sb, run_printed(sb, command), lock);
  ASSERT_EQ(finished.exit_code, 0) << command << "\n" << finished.err;
  EXPECT_TRUE(contains(finished.err, "○ Finished syncing the main worktree after an interrupted move of main\n"))
      << finished.err;
  EXPECT_EQ(status(repo), " M README.md\n");
  EXPECT_EQ(qvtest::read_file(repo / "f.txt"), "f\n");
  EXPECT_EQ(qvtest::read_file(repo / "g.txt"), "g\n");
  EXPECT_EQ(rev("HEAD", repo), tip);
  auto after = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(after.err, "▲")) << after.err;
}

// Killed while the update of main's worktree ran, once it had written one file of the move;
// then the user commits a file of theirs there, with an index that still holds main's old
// files: main moves on past the merge's commit, and git shows the old files staged, a revert
// of the merge that the next `git commit -a` would make. The next qv syncs the worktree to
// main's head, the file already written taken for the move's own.
TEST_F(EditedAfterAKill, AMoveThatTheUsersCommitFollowedIsFinishedOntoIt) {
  sb.commit_file(repo, "f.txt", "f\n", "Add f");
  sb.commit_file(repo, "user.txt", "main's\n", "Add user.txt");
  git({"merge", "-q", "--ff-only", "main"}, wt);
  qvtest::write_file(wt / "f.txt", "f\nF\n");
  qvtest::write_file(wt / "n.txt", "n\n");
  git({"add", "f.txt", "n.txt"}, wt);
  git({"commit", "-q", "-m", "change f, add n"}, wt);
  std::string tip = rev("HEAD", wt);
  merge_killed_after("[ \"$1 $2\" = 'update-index -q' ] && printf 'f\\nF\\n' > " + qvtest::sh_quote((repo / "f.txt").string()));
  ASSERT_EQ(rev("main", repo), tip);
  qvtest::write_file(repo / "user.txt", "the user's\n");
  git({"commit", "-q", "-m", "the user's", "--", "user.txt"}, repo);
  ASSERT_EQ(rev("HEAD^", repo), tip);
  std::string head = rev("HEAD", repo);
  ASSERT_EQ(status(repo), "MM f.txt\nD  n.txt\n");
  qvtest::write_file(repo / "README.md", "the user's own\n");

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(next.err, "○ Finished syncing the main worktree after an interrupted move of main\n"))
      << next.err;
  EXPECT_FALSE(contains(next.err, "▲")) << next.err;
  EXPECT_EQ(status(repo), " M README.md\n");
  EXPECT_EQ(rev("HEAD", repo), head);
  EXPECT_EQ(qvtest::read_file(repo / "f.txt"), "f\nF\n");
  EXPECT_EQ(qvtest::read_file(repo / "n.txt"), "n\n");
  EXPECT_EQ(qvtest::read_file(repo / "user.txt"), "the user's\n");
  auto after = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(after.err, "▲")) << after.err;
}

// Killed once the update of main's worktree had written f.txt; then main is moved on, by
// hand, to a commit that changes f.txt again. The file the update wrote is not the new head's:
// it is named in the way, and the printed command that takes the head's version syncs.
TEST_F(EditedAfterAKill, AFileThatTheBranchChangedAgainSinceTheUpdateWroteItIsInTheWay) {
  sb.commit_file(repo, "f.txt", "f\n", "Add f");
  git({"merge", "-q", "--ff-only", "main"}, wt);
  sb.commit_file(wt, "f.txt", "f\nF\n", "Change f");
  std::string tip = rev("HEAD", wt);
  merge_killed_after("[ \"$1 $2\" = 'update-index -q' ] && printf 'f\\nF\\n' > " + qvtest::sh_quote((repo / "f.txt").string()));
  ASSERT_EQ(rev("main", repo), tip);
  sb.commit_file(wt, "f.txt", "f\nF\nG\n", "Change f again");
  std::string head = rev("HEAD", wt);
  git({"update-ref", "refs/heads/main", head, tip}, repo);

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(next.err, "▲ main is at " + head.substr(0, 12))) << next.err;
  EXPECT_TRUE(contains(next.err, " f.txt\n")) << next.err;
  std::string command = printed_after(next.err, kTakeNew);
  ASSERT_NE(command, "") << next.err;
  auto finished = run_printed(sb, command);
  ASSERT_EQ(finished.exit_code, 0) << command << "\n" << finished.err;
  EXPECT_TRUE(contains(finished.err, "○ Finished syncing the main worktree")) << finished.err;
  EXPECT_EQ(status(repo), "");
  EXPECT_EQ(qvtest::read_file(repo / "f.txt"), "f\nF\nG\n");
  EXPECT_EQ(rev("HEAD", repo), head);
}

// Killed once main had moved, before its files followed; then main is set, by hand, to a
// commit that does not hold the merge's: not a move that the sync can finish, so the next qv
// says so, changes nothing, and drops the record.
TEST_F(EditedAfterAKill, AMoveThatTheBranchLeftIsSaidAndLeftAlone) {
  git({"switch", "-q", "-c", "side", "main"}, wt);
  sb.commit_file(wt, "side.txt", "side\n", "Add side");
  std::string side = rev("HEAD", wt);
  git({"switch", "-q", "feature"}, wt);
  sb.commit_file(wt, "f.txt", "f\n", "Add f");
  merge_killed_after("[ \"$1 $3\" = 'update-ref qv merge: fast-forward' ]");
  std::string tip = rev("feature", wt);
  ASSERT_EQ(rev("main", repo), tip);
  git({"update-ref", "refs/heads/main", side, tip}, repo);
  qvtest::write_file(repo / "README.md", "the user's own\n");

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(next.err, "▲ main moved on after an interrupted qv left its worktree unsynced; check git -C " +
                                     qv::path::format_path_for_command(repo) + " status\n"))
      << next.err;
  EXPECT_FALSE(contains(next.err, "Finished syncing")) << next.err;
  EXPECT_FALSE(fs::exists(repo / "side.txt"));
  EXPECT_FALSE(fs::exists(repo / "f.txt"));
  EXPECT_EQ(qvtest::read_file(repo / "README.md"), "the user's own\n");
  EXPECT_EQ(rev("HEAD", repo), side);
  auto after = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(after.err, "▲")) << after.err;
}

// Files in the way of a finished move, each way out the recovery offers, run as printed.
// The merge appends to one file and deletes another; the user edits the first (and the
// second, where said) after the kill, and README.md, which the merge leaves alone.
struct WayOut {
  const char* name;
  const char* lead;      // the hint whose command is run
  bool deleted_edited;   // the user edits the file that the merge deletes too
  int exit_code;
  // git status of main's worktree afterwards (the first two letters), per file: README.md,
  // the appended one, the deleted one; empty where the file is clean or gone.
  std::array<const char*, 3> status;
  const char* appended;                // its text afterwards
  std::optional<std::string> deleted;  // its text afterwards; none: gone
  int stashes;
  // A new file that the user adds with git add -N after the kill too, its status afterwards
  // (its text keeps the user's lines; conflict markers may stand beside them).
  const char* intent_to_add = nullptr;
  const char* intent_to_add_status = " A";
  const char* added = nullptr;    // a file that the merge adds too
  const char* tracked = nullptr;  // a file of main's that nothing changes
  bool commits = false;           // after the kill, the user commits in main's worktree: main moves on
};

// The names of the two files: but for the first pair, names that a shell would split,
// expand or end where they are not quoted, or that git quotes; and the repository's folder.
struct FileNames {
  const char* label;  // ends the case's name
  const char* appended;
  const char* deleted;
  const char* repo = "repo";
};

void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }
void PrintTo(const FileNames& names, std::ostream* out) { *out << names.appended << ", " << names.deleted; }

class WaysOut : public EditedAfterAKill, public ::testing::WithParamInterface<std::tuple<WayOut, FileNames>> {
 protected:
  // Each changed file of `where`, named as is, with the first two letters of its status.
  std::map<std::string, std::string> statuses(const fs::path& where) {
    std::map<std::string, std::string> out;
    std::string listed = git({"status", "--porcelain", "-z"}, where);
    for (size_t at = 0; at < listed.size();) {
      size_t end = listed.find('\0', at);
      if (end == std::string::npos || end - at < 4) break;
      out[listed.substr(at + 3, end - at - 3)] = listed.substr(at, 2);
      at = end + 1;
    }
    return out;
  }
};

TEST_P(WaysOut, ThePrintedCommandsSyncTheWorktree) {
  const auto& [way, names] = GetParam();
  const std::string appended = names.appended, deleted = names.deleted;
  if (std::string(names.repo) != "repo") {
    repo = sb.make_repo(names.repo);
    wt = at(std::string(names.repo) + ".feature");
    git({"worktree", "add", "-q", "-b", "feature", wt.string(), "main"}, repo);
  }
  sb.commit_file(repo, appended, "A\nB\n", "appended");
  sb.commit_file(repo, deleted, "gone\n", "deleted");
  if (way.tracked) sb.commit_file(repo, way.tracked, "tracked\n", "tracked");
  if (way.commits) sb.commit_file(repo, "user.txt", "main's\n", "user.txt");
  git({"merge", "-q", "--ff-only", "main"}, wt);
  qvtest::write_file(wt / appended, "A\nB\nC\n");
  git({"rm", "-q", "--", deleted}, wt);
  if (way.added) {
    qvtest::write_file(wt / way.added, "the merge's new\n");
    git({"add", "--", way.added}, wt);
  }
  git({"commit", "-q", "-am", "append, delete"}, wt);
  std::string tip = rev("HEAD", wt);
  merge_killed_after("[ \"$1 $3\" = 'update-ref qv merge: fast-forward' ]");
  ASSERT_EQ(rev("main", repo), tip);
  if (way.commits) {
    // The index still holds main's old files: git commits user.txt alone onto main's new commit.
    qvtest::write_file(repo / "user.txt", "the user's\n");
    git({"commit", "-q", "-m", "the user's", "--", "user.txt"}, repo);
    ASSERT_EQ(rev("HEAD^", repo), tip);
    tip = rev("HEAD", repo);
  }
  std::vector<std::string> edited{appended};
  qvtest::write_file(repo / appended, "a\nB\n");
  if (way.deleted_edited) {
    qvtest::write_file(repo / deleted, "the user's gone\n");
    edited.push_back(deleted);
  }
  qvtest::write_file(repo / "README.md", "the user's own\n");
  if (way.intent_to_add) {
    qvtest::write_file(repo / way.intent_to_add, "the user's new\n");
    git({"add", "-N", "--", way.intent_to_add}, repo);
  }

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  for (std::string file : edited) {
    for (size_t at = 0; (at = file.find('\n', at)) != std::string::npos; at += 2) file.replace(at, 1, "\\n");
    EXPECT_TRUE(contains(next.err, " " + file + "\n")) << next.err;
  }
  std::string command = printed_after(next.err, way.lead);
  ASSERT_NE(command, "") << next.err;
  auto finished = run_printed(sb, command);
  EXPECT_EQ(finished.exit_code, way.exit_code) << command << "\n" << finished.out << finished.err;
  EXPECT_TRUE(contains(finished.err, "○ Finished syncing the main worktree")) << command << "\n" << finished.err;
  EXPECT_EQ(rev("HEAD", repo), tip);
  std::map<std::string, std::string> expected;
  for (const auto& [file, letters] : {std::pair<std::string, const char*>{"README.md", way.status[0]},
                                      {appended, way.status[1]},
                                      {deleted, way.status[2]}})
    if (*letters) expected[file] = letters;
  if (way.intent_to_add) expected[way.intent_to_add] = way.intent_to_add_status;
  EXPECT_EQ(statuses(repo), expected);
  EXPECT_EQ(qvtest::read_file(repo / "README.md"), "the user's own\n");
  EXPECT_EQ(qvtest::read_file(repo / appended), way.appended);
  EXPECT_EQ(qvtest::read_file(repo / deleted), way.deleted);
  if (way.intent_to_add) {
    std::string text = qvtest::read_file(repo / way.intent_to_add).value_or("");
    EXPECT_TRUE(contains(text, "the user's new\n")) << text;
  }
  if (way.added && (!way.intent_to_add || std::string(way.added) != way.intent_to_add))
    EXPECT_EQ(qvtest::read_file(repo / way.added), "the merge's new\n");
  if (way.tracked) EXPECT_EQ(git({"show", std::string(":") + way.tracked}, repo), "tracked\n");
  if (way.commits) EXPECT_EQ(git({"show", "HEAD:user.txt"}, repo), "the user's\n");
  EXPECT_EQ(stashes(repo), way.stashes);
  auto after = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(after.err, "▲")) << after.err;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WaysOut,
    ::testing::Combine(
        ::testing::Values(WayOut{"TakingTheNewVersionRemovesWhatTheMergeDeletes",
                                 kTakeNew,
                                 true,
                                 0,
                                 {" M", "", ""},
                                 "A\nB\nC\n",
                                 std::nullopt,
                                 0},
                          WayOut{"SetAsideTheEditLandsOnTheMerge",
                                 kSetAside,
                                 false,
                                 0,
                                 {" M", " M", ""},
                                 "a\nB\nC\n",
                                 std::nullopt,
                                 0},
                          WayOut{"SetAsideAnEditOfADeletedFileComesBackAsAConflict",
                                 kSetAside,
                                 true,
                                 1,
                                 {" M", "M ", "DU"},
                                 "a\nB\nC\n",
                                 "the user's gone\n",
                                 1},
                          WayOut{"SetAsideBesideAnIntentToAddFileLandsOnTheMerge",
                                 kSetAside,
                                 false,
                                 0,
                                 {" M", " M", ""},
                                 "a\nB\nC\n",
                                 std::nullopt,
                                 0,
                                 "later.txt"},
                          // Named by a byte that is no UTF-8, beside a tracked file named by
                          // the character that stands in for it where bytes are read as text.
                          WayOut{"SetAsideBesideAnIntentToAddFileNamedByANonUtf8Byte",
                                 kSetAside,
                                 false,
                                 0,
                                 {" M", " M", ""},
                                 "a\nB\nC\n",
                                 std::nullopt,
                                 0,
                                 "i\xE9",
                                 " A",
                                 nullptr,
                                 "i\xEF\xBF\xBD"},
                          WayOut{"SetAsideAnIntentToAddFileThatTheMergeAddsComesBackAsAConflict",
                                 kSetAside,
                                 false,
                                 1,
                                 {" M", "M ", ""},
                                 "a\nB\nC\n",
                                 std::nullopt,
                                 1,
                                 "n",
                                 "AA",
                                 "n"},
                          WayOut{"TakingTheNewVersionAfterTheUsersCommitSyncsToIt",
                                 kTakeNew,
                                 true,
                                 0,
                                 {" M", "", ""},
                                 "A\nB\nC\n",
                                 std::nullopt,
                                 0,
                                 nullptr,
                                 " A",
                                 "n",
                                 nullptr,
                                 true},
                          WayOut{"SetAsideAfterTheUsersCommitLandsOnIt",
                                 kSetAside,
                                 false,
                                 0,
                                 {" M", " M", ""},
                                 "a\nB\nC\n",
                                 std::nullopt,
                                 0,
                                 "later.txt",
                                 " A",
                                 "n",
                                 nullptr,
                                 true}),
        ::testing::Values(FileNames{"", "notes.txt", "gone.txt"},
                          FileNames{"NamedWithASpace", "my notes.txt", "it's"},
                          FileNames{"NamedWithADollar", "x$HOME", "my notes.txt"},
                          FileNames{"NamedWithAQuote", "it's", "x$HOME"},
                          FileNames{"NamedInDoubleQuotes", "\"q\".txt", "gone.txt"},
                          FileNames{"NamedWithALineFeed", "a\nb.txt", "\"q\".txt"},
                          FileNames{"NamedEndingInALineFeed", "notes\n", "gone.txt\n"},
                          FileNames{"InAFolderEndingInALineFeed", "notes.txt", "gone.txt", "m\n"},
                          FileNames{"InAFolderWithATab", "notes.txt", "gone.txt", "m\ta"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).label;
    });

// A file of the user's where the merge puts a folder: no file of the move is in the way, so
// the recovery names the qv command that finishes once that is fixed, and it does.
TEST_F(EditedAfterAKill, AFileWhereTheMergePutsAFolderIsFixedThenThePrintedCommandSyncs) {
  sb.commit_file(wt, "dir/x.txt", "x\n", "Add dir");
  merge_killed_after("[ \"$1 $3\" = 'update-ref qv merge: fast-forward' ]");
  std::string tip = rev("feature", wt);
  ASSERT_EQ(rev("main", repo), tip);
  qvtest::write_file(repo / "dir", "the user's file\n");

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(next.err, "▲ main is at " + tip.substr(0, 12))) << next.err;
  std::string command = printed_after(next.err, "↳ To sync it once that is fixed, run ");
  EXPECT_EQ(command, "qv -C " + qv::path::format_path_for_command(repo) + " list") << next.err;
  fs::rename(repo / "dir", at("dir.kept"));
  auto finished = run_printed(sb, command);
  ASSERT_EQ(finished.exit_code, 0) << command << "\n" << finished.err;
  EXPECT_TRUE(contains(finished.err, "○ Finished syncing the main worktree")) << finished.err;
  EXPECT_EQ(status(repo), "");
  EXPECT_EQ(qvtest::read_file(repo / "dir" / "x.txt"), "x\n");
}

// Killed while HEAD was detached, then the user commits there: each qv says so and keeps the
// record until HEAD is on a branch again; the printed command does it.
struct Committed {
  const char* name;
  const char* kill_after;  // the squash's git command after which the merge is killed
  int commits;             // made by the user on the detached HEAD
  bool as_it_is;           // the command that attaches HEAD as it is, else the one that brings the commits
};

void PrintTo(const Committed& c, std::ostream* out) { *out << c.name; }

class CommittedOnTheDetachedHead : public EditedAfterAKill, public ::testing::WithParamInterface<Committed> {};

TEST_P(CommittedOnTheDetachedHead, IsSaidUntilHeadIsOnABranch) {
  const Committed& how = GetParam();
  commit_a_and_b();
  merge_killed_after(how.kill_after);
  ASSERT_FALSE(attached(wt));
  for (int i = 0; i < how.commits; ++i) {
    qvtest::write_file(wt / "c.txt", "c" + std::to_string(i) + "\n");
    git({"add", "c.txt"}, wt);
    git({"commit", "-q", "-m", "The user's commit " + std::to_string(i)}, wt);
  }
  std::string mine = rev("HEAD", wt), tip = rev("feature", wt);
  std::string warning = off_branch(wt);

  std::string said;
  for (int run = 0; run < 2; ++run) {
    auto next = sb.qv({"list"}, repo);
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(contains(next.err, warning)) << next.err;
    EXPECT_FALSE(attached(wt));
    EXPECT_EQ(rev("HEAD", wt), mine);
    EXPECT_EQ(detached_records(), 1);
    said = next.err;
  }
  std::string command = how.as_it_is ? printed_after(said, "; to attach HEAD as it is, leaving them on no branch, run ")
                                     : printed_after(said, kBringOnto, "; to attach");
  ASSERT_NE(command, "") << said;
  auto done = run_printed(sb, command);
  ASSERT_EQ(done.exit_code, 0) << command << "\n" << done.out << done.err;
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, wt)), "refs/heads/feature");
  EXPECT_TRUE(holds("feature", tip)) << "the branch's commits are kept";
  if (how.as_it_is) {
    EXPECT_EQ(rev("feature", wt), tip);
    EXPECT_EQ(trimmed(git({"write-tree"}, wt)), trimmed(git({"rev-parse", mine + "^{tree}"}, wt)))
        << "the index is the one HEAD had";
  } else {
    EXPECT_EQ(trimmed(git({"rev-parse", "feature^{tree}"}, wt)), trimmed(git({"rev-parse", mine + "^{tree}"}, wt)))
        << "the branch holds the user's work";
    EXPECT_EQ(status(wt), "");
    if (std::string_view(how.kill_after) == kAfterTheBranchMoved)
      EXPECT_TRUE(holds("feature", mine)) << "moved, not rebased";
  }
  auto after = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(after.err, "▲")) << after.err;
  EXPECT_FALSE(contains(after.err, "detached")) << after.err;
  EXPECT_EQ(detached_records(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commits, CommittedOnTheDetachedHead,
    ::testing::Values(Committed{"OnTheSquashCommitTheBranchMovesToHead", kAfterTheBranchMoved, 1, false},
                      Committed{"OnTheBaseTheyAreBroughtOnTopOfTheBranch", kAfterTheDetach, 2, false},
                      Committed{"OneOnTheBaseIsNotTakenForTheSquashs", kAfterTheDetach, 1, false},
                      Committed{"AttachedAsItIs", kAfterTheBranchMoved, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Killed once the squash had committed on its detached HEAD, before the branch moved: that
// commit is the squash's own, so HEAD goes back on the branch with every commit of it kept
// and nothing staged.
TEST_F(EditedAfterAKill, KilledRightAfterTheSquashCommitHeadIsPutBack) {
  commit_a_and_b();
  std::string tip = rev("HEAD", wt);
  merge_killed_after("[ \"$1\" = commit ]");
  ASSERT_FALSE(attached(wt));
  ASSERT_EQ(rev("feature", wt), tip);
  ASSERT_NE(rev("HEAD", wt), tip);

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(next.err, "○ Put HEAD of " + qv::path::format_path_for_terminal(wt) + " back on feature after an interrupted squash\n"))
      << next.err;
  EXPECT_FALSE(contains(next.err, "▲")) << next.err;
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, wt)), "refs/heads/feature");
  EXPECT_EQ(rev("feature", wt), tip);
  EXPECT_EQ(status(wt), "");
  EXPECT_EQ(detached_records(), 0);
}

// A branch whose name the shell would expand or cut, squashed and killed on its detached
// HEAD, its index then reset: the printed command attaches HEAD to that very branch.
class OddBranchName : public EditedAfterAKill, public ::testing::WithParamInterface<const char*> {};

TEST_P(OddBranchName, ThePrintedAttachCommandNamesTheBranchItself) {
  std::string branch = GetParam();
  fs::path odd = add_worktree(branch);
  sb.commit_file(odd, "a.txt", "a\n", "Add a");
  sb.commit_file(odd, "b.txt", "b\n", "Add b");
  merge_killed_after(kAfterTheDetach, odd);
  ASSERT_FALSE(attached(odd));
  git({"reset", "-q"}, odd);

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  std::string command = printed_after(next.err, " detached; to put it back, run ");
  ASSERT_NE(command, "") << next.err;
  auto done = run_printed(sb, command);
  ASSERT_EQ(done.exit_code, 0) << command << "\n" << done.err;
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, odd)), "refs/heads/" + branch);
}

// The same branch squashed by a merge whose attach of HEAD git refuses: the command printed
// with the error attaches HEAD to that very branch, run from anywhere.
TEST_P(OddBranchName, ThePrintedAttachCommandOfAFailedSquashNamesTheBranchItself) {
  std::string branch = GetParam();
  fs::path odd = add_worktree(branch);
  sb.commit_file(odd, "a.txt", "a\n", "Add a");
  sb.commit_file(odd, "b.txt", "b\n", "Add b");
  std::string path = sb.env()["PATH"];
  qvtest::install_git_wrapper(sb, "refusing-bin",
                              "if [ \"$1 $2\" = 'symbolic-ref HEAD' ] && [ $# = 3 ]; then\n"
                              "  echo 'fatal: refused by the test' >&2; exit 128\nfi\n");
  auto merge = sb.qv({"merge", "--no-remove"}, odd);
  sb.set_env("PATH", path);
  ASSERT_NE(merge.exit_code, 0) << merge.err;
  ASSERT_FALSE(attached(odd));
  std::string squashed = rev("refs/heads/" + branch, odd);
  ASSERT_EQ(rev("HEAD", odd), squashed);

  std::string command = printed_after(merge.err, "HEAD is left detached; to put it back, run ");
  ASSERT_NE(command, "") << merge.err;
  auto done = run_printed(sb, command);
  ASSERT_EQ(done.exit_code, 0) << command << "\n" << done.err;
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, odd)), "refs/heads/" + branch);
  EXPECT_EQ(rev("HEAD", odd), squashed);
  EXPECT_EQ(status(odd), "");
}

INSTANTIATE_TEST_SUITE_P(Names, OddBranchName, ::testing::Values("x$HOME", "it's"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Dollar" : "Quote"); });

}  // namespace
