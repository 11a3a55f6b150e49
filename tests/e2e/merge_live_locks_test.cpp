// The recovery of an interrupted merge or squash while the user's own git is at work in the
// same worktree (a commit waiting in its editor holds git's lock of the index): the lock is
// never removed, the recovery says what is where and the commands that finish the move once
// that git is done (run as printed then, they keep what it committed), and its record stays
// for a later qv. And a sync whose git child outlived its killed qv is left to that child
// until it ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>

#include "e2e/step_fixture.hpp"
#include "path/path.hpp"
#include "support/background_qv.hpp"
#include "support/printed_command.hpp"
#include "support/shell_quote.hpp"
#include "support/waiting_editor.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;
using namespace std::chrono_literals;

class MergeLiveLocks : public qvtest::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    sb.commit_file(repo, "user.txt", "user\n", "Add user");
    wt = add_worktree("feature");
    std::string found = sb.run({"/bin/sh", "-c", "command -v git"}, sb.root()).out;
    real_git = found.substr(0, found.find('\n'));
    editor = std::make_unique<qvtest::WaitingEditor>(sb);
  }

  // A git before the real one on PATH for the next qv: `script` runs first, with git's words
  // as its arguments; $PPID is that qv.
  void git_wrapper(const std::string& script) {
    fs::path bin = at("wrapper-bin");
    qvtest::write_file(bin / "git", "#!/bin/sh\n" + script + "\nexec " + qvtest::sh_quote(real_git) + " \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    path_before = sb.env()["PATH"];
    sb.set_env("PATH", bin.string() + ":" + path_before);
  }
  // `qv merge --no-remove` from the feature's worktree, killed alone by the wrapper; the
  // real git on PATH again afterwards.
  void killed_merge(std::unique_ptr<qvtest::BackgroundQv>& merge) {
    merge = std::make_unique<qvtest::BackgroundQv>(sb, std::vector<std::string>{"merge", "--no-remove"}, wt);
    auto st = merge->wait();
    ASSERT_TRUE(st && WIFSIGNALED(*st)) << qvtest::describe_status(st) << merge->output();
    sb.set_env("PATH", path_before);
  }
  // The user's `git …` (the words after the program) in `where`, left waiting in its editor.
  std::unique_ptr<qvtest::BackgroundRun> user_commit(const std::vector<std::string>& argv, const fs::path& where) {
    return editor->start(argv, where);
  }
  void finish_commit(qvtest::BackgroundRun& run) { editor->finish(run); }
  int recorded_moves() {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(repo / ".git" / "qv" / "syncs", ec))
      if (entry.path().extension() == ".sync" && fs::file_size(entry.path()) > 0) ++n;
    return n;
  }
  std::string git_dir(const fs::path& where) { return trimmed(git({"rev-parse", "--absolute-git-dir"}, where)); }

  fs::path wt;
  std::string real_git, path_before;
  // Its "go" mark also lets a waiting git stand-in end.
  std::unique_ptr<qvtest::WaitingEditor> editor;
};

// The state a merge killed right after it moved main leaves; then the user commits a file in
// main's worktree and the next qv runs while that commit waits in its editor.
TEST_F(MergeLiveLocks, TheIndexLockOfTheUsersCommitStaysAndTheSyncWaitsForIt) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string tip = rev("HEAD", wt), before = rev("main", repo);
  git_wrapper("[ \"$1 $3\" = 'update-ref qv merge: fast-forward' ] && { " + qvtest::sh_quote(real_git) +
              " \"$@\"; kill -KILL $PPID; exit 137; }");
  std::unique_ptr<qvtest::BackgroundQv> merge;
  ASSERT_NO_FATAL_FAILURE(killed_merge(merge));
  ASSERT_EQ(rev("main", repo), tip);
  ASSERT_EQ(recorded_moves(), 1);
  qvtest::write_file(repo / "user.txt", "the user's change\n");
  auto commit = user_commit({real_git, "commit", "-q", "user.txt"}, repo);
  fs::path lock = fs::path(git_dir(repo)) / "index.lock";
  ASSERT_TRUE(fs::exists(lock));

  auto next = sb.qv({"list"}, wt);
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_FALSE(contains(next.err, "Finished syncing")) << next.err;
  EXPECT_TRUE(contains(next.err, "▲ main is at " + tip.substr(0, 12) + ", but an interrupted qv left its worktree at " +
                                     qv::path::format_path_for_terminal(repo) + " with the files of " + before.substr(0, 12) +
                                     ", and git cannot move them: " + qv::path::format_path_for_terminal(lock) + " may be held by process " +
                                     std::to_string(commit->pid()) + " (git), which works in " + qv::path::format_path_for_terminal(repo) + "\n"))
      << next.err;
  EXPECT_TRUE(contains(next.err, "↳ qv tries again at its next command; to sync it now once no git runs there, run "
                                 "qv -C " + qv::path::format_path_for_command(repo) + " list\n"))
      << next.err;
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(recorded_moves(), 1);

  finish_commit(*commit);
  EXPECT_EQ(sb.git({"status", "--porcelain", "--", "user.txt"}, repo), "");
  EXPECT_EQ(sb.git({"show", "HEAD:user.txt"}, repo), "the user's change\n");
  EXPECT_EQ(rev("HEAD^", repo), tip);
}

// A squash killed while HEAD was detached; then the user commits in that worktree, by each of
// the ways git may be started there, and the next qv runs while that commit waits. The command
// it prints for when that git is done lets qv judge HEAD then, the commit on it.
struct UserGit {
  const char* name;
  const char* program;  // "git", or "g": a link of that name to git
  bool from_elsewhere;  // with --git-dir and --work-tree, from the sandbox's root
};

void PrintTo(const UserGit& how, std::ostream* out) { *out << how.name; }

class MergeLiveHeadLocks : public MergeLiveLocks, public ::testing::WithParamInterface<UserGit> {};

TEST_P(MergeLiveHeadLocks, TheLockOfALiveGitStaysAndHeadStaysDetached) {
  const UserGit& how = GetParam();
  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  sb.commit_file(wt, "b.txt", "b\n", "Add b");
  git_wrapper("[ \"$1 $2 $4\" = 'update-ref --no-deref qv squash: detach to build the squash commit' ] && { " +
              qvtest::sh_quote(real_git) + " \"$@\"; kill -KILL $PPID; exit 137; }");
  std::unique_ptr<qvtest::BackgroundQv> merge;
  ASSERT_NO_FATAL_FAILURE(killed_merge(merge));
  ASSERT_NE(sb.run({"git", "symbolic-ref", "-q", "HEAD"}, wt).exit_code, 0) << "HEAD was left detached";
  qvtest::write_file(wt / "a.txt", "the user's a\n");

  std::string program = real_git;
  if (std::string(how.program) == "g") {
    program = at("g").string();
    fs::create_symlink(real_git, program);
  }
  std::string gitdir = git_dir(wt);
  std::vector<std::string> argv{program};
  if (how.from_elsewhere) argv.insert(argv.end(), {"--git-dir=" + gitdir, "--work-tree=" + wt.string()});
  argv.insert(argv.end(), {"commit", "-q", "-a"});
  auto commit = user_commit(argv, how.from_elsewhere ? sb.root() : wt);
  fs::path lock = fs::path(gitdir) / "index.lock";
  ASSERT_TRUE(fs::exists(lock));

  auto next = sb.qv({"list"}, repo);
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_FALSE(contains(next.err, "back on feature")) << next.err;
  std::string lead = "▲ An interrupted squash left HEAD of " + qv::path::format_path_for_terminal(wt) + " detached, and " + qv::path::format_path_for_terminal(lock) +
                     " may be held by process " + std::to_string(commit->pid()) + " (" + how.program +
                     "), which works in " + qv::path::format_path_for_terminal(wt) + "; to put it back once no git runs there, run ";
  std::string command = qvtest::printed_after(next.err, lead);
  EXPECT_EQ(command, "qv -C " + qv::path::format_path_for_command(wt) + " list") << next.err;
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_NE(sb.run({"git", "symbolic-ref", "-q", "HEAD"}, wt).exit_code, 0) << "HEAD stays detached";

  // The user's commit lands on the detached HEAD; the printed command, run then, keeps it
  // there and says so.
  finish_commit(*commit);
  EXPECT_EQ(sb.git({"show", "HEAD:a.txt"}, wt), "the user's a\n");
  std::string mine = rev("HEAD", wt);
  ASSERT_NE(command, "") << next.err;
  auto done = qvtest::run_printed(sb, command);
  ASSERT_EQ(done.exit_code, 0) << command << "\n" << done.err;
  EXPECT_EQ(sb.run({"git", "merge-base", "--is-ancestor", mine, "HEAD"}, wt).exit_code, 0)
      << "the user's commit is on HEAD's history\n" << done.err;
  EXPECT_TRUE(
      contains(done.err, "▲ HEAD of " + qv::path::format_path_for_terminal(wt) + " is detached at a commit that feature does not hold\n"))
      << done.err;
  EXPECT_FALSE(fs::exists(lock));
}

INSTANTIATE_TEST_SUITE_P(Ways, MergeLiveHeadLocks,
                         ::testing::Values(UserGit{"InTheWorktree", "git", false},
                                           UserGit{"ThroughALinkNamedG", "g", false},
                                           UserGit{"WithGitDirAndWorkTreeFromElsewhere", "git", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// qv killed alone while its slowed two-tree update still runs: that git child holds the
// record's lock, so the next qv leaves the sync to it without a word; once it has ended, the
// next qv finishes.
TEST_F(MergeLiveLocks, ASyncWhoseGitChildOutlivedItsQvIsLeftToThatChild) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string tip = rev("HEAD", wt);
  fs::path child = at("child.pid");
  git_wrapper("if [ \"$1 $3\" = '-c read-tree' ]; then echo $$ > " + qvtest::sh_quote(child.string()) +
              "; kill -KILL $PPID; i=0; while [ ! -e " + qvtest::sh_quote(at("go").string()) +
              " ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done; fi");
  std::unique_ptr<qvtest::BackgroundQv> merge;
  ASSERT_NO_FATAL_FAILURE(killed_merge(merge));
  struct EndGroup {
    pid_t group;
    ~EndGroup() { ::kill(-group, SIGKILL); }
  } end_group{merge->pid()};
  auto pid = qvtest::read_file(child);
  ASSERT_TRUE(pid) << "the update had started";
  pid_t updater = static_cast<pid_t>(std::stol(*pid));
  ASSERT_FALSE(qvtest::has_ended(updater));
  ASSERT_EQ(rev("main", repo), tip);
  std::string meanwhile = status(repo);

  auto next = sb.qv({"list"}, wt);
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_FALSE(contains(next.err, "interrupted")) << next.err;
  EXPECT_FALSE(contains(next.err, "▲")) << next.err;
  EXPECT_EQ(status(repo), meanwhile);
  EXPECT_FALSE(fs::exists(repo / "f.txt"));
  EXPECT_EQ(recorded_moves(), 1);

  qvtest::write_file(at("go"), "");
  ASSERT_TRUE(qvtest::eventually([&] { return qvtest::has_ended(updater); }, 60s));
  auto after = sb.qv({"list"}, wt);
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_TRUE(contains(after.err, "○ Finished syncing the main worktree after an interrupted move of main\n"))
      << after.err;
  EXPECT_EQ(status(repo), "");
  EXPECT_EQ(qvtest::read_file(repo / "f.txt"), "f\n");
  EXPECT_EQ(recorded_moves(), 0);
}

}  // namespace
