// `qv merge` on real repositories: from the source worktree and with --branch, the JSON
// flags wherever an outcome exists (and none for the stops before anything changes), the
// switches, the upstream of a lagging target, the reasons a worktree is preserved, the
// background removal, and the hooks: approved once, post-* only after success.

#include <gtest/gtest.h>

#include <functional>

#include "e2e/step_fixture.hpp"
#include "path/path.hpp"
#include "support/background_qv.hpp"
#include "support/pid_namespace.hpp"
#include "support/pty_run.hpp"
#include "support/shell_quote.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

Json flags(bool committed, bool squashed, bool rebased, bool merged, Json removed, const std::string& branch = "feature",
           const std::string& target = "main") {
  return Json({{"branch", branch},
               {"target", target},
               {"committed", committed},
               {"squashed", squashed},
               {"rebased", rebased},
               {"merged", merged},
               {"removed", removed}});
}

class Merge : public qvtest::FeatureFixture {
 protected:
  bool removed_eventually(const fs::path& p) {
    return qvtest::eventually([&] { return !fs::exists(p); });
  }
};

TEST_F(Merge, OneCommitAheadFastForwardsAndRemovesTheWorktree) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string tip = rev("HEAD", wt);
  auto r = sb.qv({"merge", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), flags(false, false, false, true, true));
  EXPECT_EQ(rev("main", repo), tip);
  EXPECT_EQ(last_reflog("refs/heads/main", repo), "qv merge: fast-forward");
  std::string sha = tip.substr(0, short_rev("HEAD", repo).size());
  EXPECT_TRUE(contains(r.err, "◎ Merging 1 commit to main @ " + sha + " (no commit/squash/rebase needed)\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "✓ Merged to main (1 commit, 1 file, +1)\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Removing feature worktree & branch in background (same commit as main, _)")) << r.err;
  EXPECT_FALSE(contains(r.err, "Nothing to squash")) << r.err;
  EXPECT_FALSE(contains(r.err, "Merge source")) << r.err;
  EXPECT_TRUE(removed_eventually(wt));
  EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("feature"); }));
  EXPECT_EQ(qvtest::read_file(repo / "f.txt"), "f\n");
}

TEST_F(Merge, SquashesRebasesAndMovesTheTarget) {
  commit_a_and_b();
  sb.commit_file(repo, "m.txt", "m\n", "main moved on");
  qvtest::write_file(wt / "c.txt", "c\n");
  auto r = sb.qv({"merge", "--format=json", "--no-remove"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), flags(false, true, true, true, false));
  EXPECT_EQ(count("HEAD~1..main", repo), 1);
  EXPECT_EQ(git({"show", "--format=", "--name-only", "main"}, repo), "a.txt\nb.txt\nc.txt\n");
  EXPECT_TRUE(contains(r.err, "◎ Squashing 2 commits & working tree changes into a single commit")) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Rebasing onto main...\n✓ Rebased onto main\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Worktree preserved (--no-remove)\n")) << r.err;
  EXPECT_TRUE(fs::exists(wt));
}

TEST_F(Merge, NoSquashCommitsUncommittedWorkOrdinarily) {
  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  qvtest::write_file(wt / "b.txt", "b\n");
  auto r = sb.qv({"merge", "--no-squash", "--no-remove", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), flags(true, false, false, true, false));
  EXPECT_TRUE(contains(r.err, "◎ Committing changes with default message... (1 file, +1, no squashing needed)\n"))
      << r.err;
  EXPECT_EQ(count("HEAD~2..main", repo), 2);
}

TEST_F(Merge, NoCommitRefusesADirtyWorktreeBeforeAnything) {
  sb.commit_file(wt, "a.txt", "a\n", "Add a");
  qvtest::write_file(wt / "dirty.txt", "x\n");
  std::string main_before = rev("main", repo);
  auto r = sb.qv({"merge", "--no-commit", "--format=json"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "merge with --no-commit")) << r.err;
  EXPECT_EQ(rev("main", repo), main_before);
}

TEST_F(Merge, NoCommitNoRebase) {
  commit_a_and_b();
  auto r = sb.qv({"merge", "--no-commit", "--no-rebase", "--no-remove", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(rev("main", repo), rev("HEAD", wt));  // the source's exact tip, both commits
  EXPECT_EQ(json(r), flags(false, false, false, true, false));

  sb.commit_file(repo, "m.txt", "m\n", "main moved on");
  sb.commit_file(wt, "c.txt", "c\n", "Add c");
  auto refused = sb.qv({"merge", "--no-commit", "--no-rebase", "--format=json"}, wt);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(json(refused), flags(false, false, false, false, nullptr));
  EXPECT_TRUE(contains(refused.err, "✗ Branch not rebased onto main")) << refused.err;
}

TEST_F(Merge, BranchOptionFromThePrimaryWorktree) {
  user_config("pre-commit = \"pwd > ../pre-commit-dir\"\npost-switch = \"touch ../post-switch-ran\"\n");
  qvtest::write_file(wt / "a.txt", "a\n");
  auto r = sb.qv({"merge", "--branch", "feature", "--format=json", "--yes"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), flags(false, true, false, true, true));
  EXPECT_EQ(qvtest::read_file(sb.root() / "pre-commit-dir"), wt.string() + "\n");
  EXPECT_TRUE(removed_eventually(wt));
  EXPECT_TRUE(fs::exists(repo / "a.txt"));
  EXPECT_FALSE(contains(r.err, "post-switch")) << r.err;  // the user's worktree stays
}

TEST_F(Merge, StandingInTheSourcePostSwitchHooksAreApprovedWithTheRest) {
  project_config("post-switch = \"touch ../post-switch-ran\"\npre-merge = \"touch ../pre-merge-ran\"\n", repo);
  git({"add", ".config"}, repo);
  git({"commit", "-q", "-m", "config"}, repo);
  git({"rebase", "-q", "main"}, wt);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = qvtest::run_on_terminal(sb, {QV_BINARY_PATH, "merge"}, wt, "y\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  size_t asked = r.err.find("touch ../post-switch-ran");
  EXPECT_NE(asked, std::string::npos) << r.err;
  EXPECT_LT(asked, r.err.find("Merging 1 commit")) << r.err;
  EXPECT_TRUE(fs::exists(sb.root() / "pre-merge-ran"));
  EXPECT_TRUE(qvtest::eventually([&] { return fs::exists(sb.root() / "post-switch-ran"); }));
}

// The approval list names exactly the hooks the merge will run. Project pre-merge, remove
// and switch hooks in both worktrees; the question is declined, so nothing runs.
class MergeApprovalList : public Merge {
 protected:
  void SetUp() override {
    Merge::SetUp();
    project_config("pre-merge = \"echo PRE-MERGE\"\npre-remove = \"echo PRE-REMOVE\"\n"
                   "post-remove = \"echo POST-REMOVE\"\npost-switch = \"echo POST-SWITCH\"\n",
                   repo);
    git({"add", ".config"}, repo);
    git({"commit", "-q", "-m", "config"}, repo);
    git({"rebase", "-q", "main"}, wt);
    sb.commit_file(wt, "f.txt", "f\n", "feature work");
  }
  // The hooks put up for approval, in the order listed.
  std::vector<std::string> listed(const std::vector<std::string>& args, const fs::path& from) {
    std::vector<std::string> argv{QV_BINARY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = qvtest::run_on_terminal(sb, argv, from, "n\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "○ Commands declined, continuing merge without hooks\n")) << r.err;
    std::vector<std::string> names;
    for (const char* hook : {"PRE-MERGE", "PRE-REMOVE", "POST-REMOVE", "POST-SWITCH"})
      if (contains(r.err, std::string("echo ") + hook)) names.emplace_back(hook);
    return names;
  }
};

// Merging a branch into itself removes nothing: no removal hooks, no switch.
TEST_F(MergeApprovalList, ASelfMergeAsksForNoRemovalOrSwitchHooks) {
  EXPECT_EQ(listed({"merge", "feature"}, wt), std::vector<std::string>{"PRE-MERGE"});
  EXPECT_TRUE(fs::exists(wt));
}

// Run from the primary worktree, the source worktree goes but the user stays where they are:
// the removal hooks are asked for, the switch hook is not.
TEST_F(MergeApprovalList, AMergeFromAnotherWorktreeAsksForNoSwitchHook) {
  EXPECT_EQ(listed({"merge", "--branch", "feature"}, repo),
            (std::vector<std::string>{"PRE-MERGE", "PRE-REMOVE", "POST-REMOVE"}));
}

// Standing in the source worktree, the user ends up in the target's: all four.
TEST_F(MergeApprovalList, AMergeFromTheSourceAsksForTheSwitchHookToo) {
  EXPECT_EQ(listed({"merge"}, wt), (std::vector<std::string>{"PRE-MERGE", "PRE-REMOVE", "POST-REMOVE", "POST-SWITCH"}));
}

TEST_F(Merge, PreMergeHookFailureStopsBeforeTheTargetMoves) {
  user_config("pre-merge = \"exit 3\"\npost-merge = \"touch ../post-merge-ran\"\npost-commit = \"touch ../post-commit-ran\"\n");
  qvtest::write_file(wt / "a.txt", "a\n");
  std::string main_before = rev("main", repo);
  auto r = sb.qv({"merge", "--no-squash", "--format=json"}, wt);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(json(r), flags(true, false, false, false, nullptr));
  EXPECT_EQ(rev("main", repo), main_before);
  EXPECT_FALSE(contains(r.err, "Running post-")) << r.err;  // deferred hooks are dropped
  EXPECT_FALSE(fs::exists(repo.parent_path() / "post-commit-ran"));
  EXPECT_TRUE(fs::exists(wt));
}

TEST_F(Merge, PostMergeHooksStartAfterSuccess) {
  user_config("post-merge = \"echo {{ target }} {{ branch }} > ../post-merge-ran\"\n");
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = sb.qv({"merge"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Running post-merge: user")) << r.err;
  EXPECT_TRUE(qvtest::eventually(
      [&] { return qvtest::read_file(sb.root() / "post-merge-ran").value_or("") == "main feature\n"; }));
}

TEST_F(Merge, NoHooksSkipsEveryHookWithOneNote) {
  user_config("pre-commit = \"touch ../pre-commit-ran\"\npre-merge = \"touch ../pre-merge-ran\"\n");
  qvtest::write_file(wt / "a.txt", "a\n");
  auto r = sb.qv({"merge", "--no-hooks", "--no-remove"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Skipping pre-commit hooks (--no-hooks)\n")) << r.err;
  EXPECT_FALSE(fs::exists(sb.root() / "pre-commit-ran"));
  EXPECT_FALSE(fs::exists(sb.root() / "pre-merge-ran"));
}

TEST_F(Merge, DeclinedApprovalMergesWithoutHooks) {
  project_config("pre-merge = \"touch ../pre-merge-ran\"\n", repo);
  git({"add", ".config"}, repo);
  git({"commit", "-q", "-m", "config"}, repo);
  git({"rebase", "-q", "main"}, wt);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = qvtest::run_on_terminal(sb, {QV_BINARY_PATH, "merge", "--no-remove"}, wt, "n\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Commands declined, continuing merge without hooks\n")) << r.err;
  EXPECT_FALSE(fs::exists(sb.root() / "pre-merge-ran"));
  EXPECT_EQ(rev("main", repo), rev("HEAD", wt));
}

TEST_F(Merge, MergeSourceLineWhenTheUserStandsElsewhere) {
  sb.commit_file(wt, "README.md", "feature side\n", "feature edit");
  sb.commit_file(repo, "README.md", "main side\n", "main edit");
  auto r = sb.qv({"merge", "--branch", "feature"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "○ Merge source @ " + qv::path::format_path_for_display(wt) + "\n")) << r.err;
  auto here = sb.qv({"merge"}, wt);
  EXPECT_FALSE(contains(here.err, "Merge source")) << here.err;
}

TEST_F(Merge, TheWorktreeIsPreservedForEachReason) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::vector<std::string> args;
    fs::path from;
    std::string line;
  };
  fs::path nested = wt / "inner";
  const std::vector<Case> cases = {
      {"no-remove", [] {}, {"--no-remove"}, wt, "○ Worktree preserved (--no-remove)"},
      {"locked", [&] { git({"worktree", "lock", "--reason", "busy", wt.string()}, repo); }, {}, wt,
       "○ Worktree preserved (locked: busy)"},
      {"locked without reason",
       [&] {
         git({"worktree", "unlock", wt.string()}, repo);
         git({"worktree", "lock", wt.string()}, repo);
       },
       {}, wt, "○ Worktree preserved (locked)"},
      {"contains a worktree",
       [&] {
         git({"worktree", "unlock", wt.string()}, repo);
         git({"worktree", "add", "-q", "-b", "inner", nested.string()}, repo);
       },
       {}, wt, "○ Worktree preserved (contains worktree @ " + qv::path::format_path_for_display(nested) + ")"},
      {"already on target", [] {}, {"main"}, repo, "○ Worktree preserved (already on target branch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    std::vector<std::string> args{"merge", "--format=json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = sb.qv(args, c.from);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, c.line + "\n")) << r.err;
    EXPECT_EQ(json(r)["removed"], false);
    EXPECT_TRUE(fs::exists(c.from));
  }
}

TEST_F(Merge, PrimaryWorktreeIsPreserved) {
  git({"branch", "release", "main"}, repo);
  sb.commit_file(repo, "r.txt", "r\n", "main work");
  auto r = sb.qv({"merge", "release", "--format=json"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Worktree preserved (primary worktree)\n")) << r.err;
  EXPECT_EQ(json(r), flags(false, false, false, true, false, "main", "release"));
}

TEST_F(Merge, LeftoverChangesStopTheRemovalAfterTheTargetMoved) {
  qvtest::write_file(wt / "README.md", "tracked change\n");
  qvtest::write_file(wt / "untracked.txt", "stays\n");
  auto r = sb.qv({"merge", "--stage=tracked", "--format=json"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(json(r), flags(false, true, false, true, nullptr));
  EXPECT_TRUE(contains(r.err, "remove worktree after merge")) << r.err;
  EXPECT_EQ(rev("main", repo), rev("HEAD", wt));
  EXPECT_TRUE(fs::exists(wt / "untracked.txt"));
}

TEST_F(Merge, ABranchCheckedOutTwiceLosesOnlyTheWorktree) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  fs::path twin = at("twin");
  git({"worktree", "add", "-q", "--force", twin.string(), "feature"}, repo);
  auto r = sb.qv({"merge"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(removed_eventually(wt));
  EXPECT_TRUE(branch_exists("feature"));
  EXPECT_TRUE(fs::exists(twin));
}

// qv killed right after it moved the target's ref, before the target's worktree followed
// (alone, or with its whole process group as a closed terminal does): the next qv command in
// the repository finishes the sync, and a change made in that worktree meanwhile stays.
class MergeKilled : public Merge, public ::testing::WithParamInterface<bool> {
 protected:
  // A git that kills its parent qv (with `group`, qv's process group) after moving main.
  void kill_after_the_move(bool group) {
    kill_at("[ \"$1 $3\" = 'update-ref qv merge: fast-forward' ]", group, false);
  }
  // A git that kills its parent qv when the shell test `when` holds of its arguments (before
  // it runs git with `before`, else after) and ends with it.
  void kill_at(const std::string& when, bool group, bool before) {
    std::string real = sb.run({"bash", "-c", "command -v git"}, sb.root()).out;
    real = real.substr(0, real.find('\n'));
    fs::path bin = sb.root() / "killing-bin";
    std::string kill = "if " + when + "; then kill -KILL " + std::string(group ? "-" : "") + "$PPID; exit 137; fi\n";
    qvtest::write_file(bin / "git", "#!/bin/sh\n" + (before ? kill : "") + qvtest::sh_quote(real) + " \"$@\"\nrc=$?\n" +
                                        (before ? "" : kill) + "exit $rc\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    path_before = sb.env()["PATH"];
    sb.set_env("PATH", bin.string() + ":" + path_before);
  }
  // Runs qv in the background and expects a kill.
  void killed_run(const std::vector<std::string>& args, const fs::path& where) {
    qvtest::BackgroundQv killed(sb, args, where);
    auto status_word = killed.wait();
    ASSERT_TRUE(status_word.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status_word)) << killed.output();
    sb.set_env("PATH", path_before);
  }
  // The records of moves under the repository's qv directory that hold a move.
  int recorded_moves() {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(repo / ".git" / "qv" / "syncs", ec))
      if (entry.path().extension() == ".sync" && fs::file_size(entry.path()) > 0) ++n;
    return n;
  }
  std::string path_before;
};

TEST_P(MergeKilled, TheNextCommandFinishesTheSync) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string tip = rev("HEAD", wt);
  kill_after_the_move(GetParam());
  killed_run({"merge", "--no-remove"}, wt);
  ASSERT_EQ(rev("main", repo), tip);
  ASSERT_EQ(status(repo), "D  f.txt\n");  // what git shows meanwhile: the merge undone, staged
  qvtest::write_file(repo / "README.md", "edited meanwhile\n");

  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(next.err, "○ Finished syncing the main worktree after an interrupted move of main\n"))
      << next.err;
  EXPECT_EQ(status(repo), " M README.md\n");
  EXPECT_EQ(qvtest::read_file(repo / "f.txt"), "f\n");
  EXPECT_EQ(rev("main", repo), tip);
  auto again = sb.qv({"list"}, repo);
  EXPECT_FALSE(contains(again.err, "interrupted")) << again.err;  // finished once
}

// Killed with git's lock of the main worktree's index left behind, as a kill in the middle
// of the files' update leaves it: the next qv knows the lock for its own and finishes (in a
// PID namespace of its own, where a git outside may hold it, once its printed command ran).
TEST_P(MergeKilled, AnIndexLockLeftByTheSyncIsCleared) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string tip = rev("HEAD", wt);
  kill_at("[ \"$1\" = update-index ] && : > " + qvtest::sh_quote((repo / ".git" / "index.lock").string()), GetParam(), true);
  killed_run({"merge", "--no-remove"}, wt);
  ASSERT_TRUE(fs::exists(repo / ".git" / "index.lock"));
  auto next = qvtest::past_a_doubt(sb, sb.qv({"list"}, repo), repo / ".git" / "index.lock");
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(next.err, "○ Finished syncing the main worktree after an interrupted move of main\n"))
      << next.err;
  EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));
  EXPECT_EQ(status(repo), "");
  EXPECT_EQ(rev("main", repo), tip);
}

// Killed while the two-tree update had written some files but not the index: the files that
// are the new commit's already count as updated, the user's own change stays.
TEST_P(MergeKilled, FilesAlreadyWrittenCountAsUpdated) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  sb.commit_file(wt, "g.txt", "g\n", "more feature work");
  std::string tip = rev("HEAD", wt);
  qvtest::write_file(repo / "README.md", "the user's own\n");
  kill_at("[ \"$1\" = update-index ] && printf 'f\\n' > " + qvtest::sh_quote((repo / "f.txt").string()), GetParam(), true);
  killed_run({"merge", "--no-remove", "--no-squash"}, wt);
  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(next.err, "○ Finished syncing the main worktree")) << next.err;
  EXPECT_EQ(status(repo), " M README.md\n");
  EXPECT_EQ(qvtest::read_file(repo / "g.txt"), "g\n");
  EXPECT_EQ(rev("main", repo), tip);
}

// A sync that cannot be finished (a local file where the move puts one) is said with what is
// where and the commands that finish it; another merge into main is refused, the record kept.
TEST_P(MergeKilled, AnUnfinishableSyncStopsTheNextMerge) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string tip = rev("HEAD", wt);
  kill_after_the_move(GetParam());
  killed_run({"merge", "--no-remove"}, wt);
  qvtest::write_file(repo / "f.txt", "the user's own f\n");
  fs::path other = add_worktree("other", tip);
  sb.commit_file(other, "o.txt", "o\n", "other work");

  auto r = sb.qv({"merge", "--no-remove"}, other);
  EXPECT_EQ(r.exit_code, 1);
  std::string short_tip = tip.substr(0, 12);
  EXPECT_TRUE(contains(r.err, "▲ main is at " + short_tip + ", but an interrupted qv left its worktree at " +
                                  qv::path::format_path_for_terminal(repo) + " with the files of "))
      << r.err;
  EXPECT_TRUE(contains(r.err, "↳ To take main's new version of those files, dropping your changes to them, run git -C " +
                                  qv::path::format_path_for_command(repo) + " --literal-pathspecs checkout " + tip + " -- f.txt && qv -C " +
                                  qv::path::format_path_for_command(repo) + " list\n"))
      << r.err;
  EXPECT_FALSE(contains(r.err, "exit code")) << r.err;
  EXPECT_TRUE(contains(r.err, "✗ An interrupted qv left the move of main unfinished; see git -C " + qv::path::format_path_for_command(repo) +
                                  " status\n"))
      << r.err;
  EXPECT_EQ(rev("main", repo), tip);
  EXPECT_EQ(rev("HEAD", other), rev("other", other));
  EXPECT_EQ(recorded_moves(), 1);
  EXPECT_EQ(qvtest::read_file(repo / "f.txt"), "the user's own f\n");
}

// Killed just before the ref moved: nothing to finish, the record goes without a word, and
// the merge goes through when run again.
TEST_P(MergeKilled, BeforeTheRefMovedTheRecordGoesQuietly) {
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string tip = rev("HEAD", wt), main_before = rev("main", repo);
  kill_at("[ \"$1 $3\" = 'update-ref qv merge: fast-forward' ]", GetParam(), true);
  killed_run({"merge", "--no-remove"}, wt);
  ASSERT_EQ(rev("main", repo), main_before);
  ASSERT_EQ(recorded_moves(), 1);
  auto next = sb.qv({"list"}, repo);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_FALSE(contains(next.err, "interrupted")) << next.err;
  EXPECT_FALSE(contains(next.err, "▲")) << next.err;
  EXPECT_EQ(recorded_moves(), 0);
  auto again = sb.qv({"merge", "--no-remove"}, wt);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(rev("main", repo), tip);
  EXPECT_EQ(status(repo), "");
}

// Killed while the squash had HEAD detached: the next qv puts HEAD back on the branch, whose
// commits are all kept.
TEST_P(MergeKilled, ASquashLeftDetachedIsPutBack) {
  commit_a_and_b();
  std::string tip = rev("HEAD", wt);
  kill_at("[ \"$1 $2 $4\" = 'update-ref --no-deref qv squash: detach to build the squash commit' ]", GetParam(),
          false);
  killed_run({"merge", "--no-remove"}, wt);
  ASSERT_NE(sb.run({"git", "symbolic-ref", "-q", "HEAD"}, wt).exit_code, 0) << "HEAD was left detached";
  auto next = sb.qv({"list"}, wt);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(next.err, "○ Put HEAD of " + qv::path::format_path_for_terminal(wt) + " back on feature after an interrupted squash\n"))
      << next.err;
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, wt)), "refs/heads/feature");
  EXPECT_EQ(rev("feature", wt), tip);
  auto again = sb.qv({"merge", "--no-remove"}, wt);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(qvtest::read_file(repo / "b.txt"), "b\n");
}

INSTANTIATE_TEST_SUITE_P(Kills, MergeKilled, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WholeGroup" : "QvAlone"; });

class MergeUpstream : public Merge {
 protected:
  // A real bare origin whose main is `ahead` commits past the local main, pushed from a clone
  // and fetched; with `rebase_feature` the feature branch starts from origin/main, else it
  // stays forked from the stale local main.
  void lag_behind(int ahead, bool rebase_feature = true) {
    fs::path origin = at("origin.git"), clone = at("clone");
    sb.git({"init", "-q", "--bare", origin.string()}, sb.root());
    git({"remote", "add", "origin", origin.string()}, repo);
    git({"push", "-q", "-u", "origin", "main"}, repo);
    sb.git({"clone", "-q", origin.string(), clone.string()}, sb.root());
    for (int i = 0; i < ahead; ++i) sb.commit_file(clone, "up" + std::to_string(i), "up\n", "upstream " + std::to_string(i));
    git({"push", "-q", "origin", "main"}, clone);
    git({"fetch", "-q", "origin"}, repo);
    if (rebase_feature) git({"rebase", "-q", "origin/main"}, wt);
  }
  // The first line of `git status -sb` in the primary worktree: how main stands to origin/main.
  std::string tracking() {
    std::string out = git({"status", "-sb"}, repo);
    return out.substr(0, out.find('\n'));
  }
};

TEST_F(MergeUpstream, ALaggingTargetMergesThroughItsUpstream) {
  lag_behind(3);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = sb.qv({"merge", "--no-remove"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Local main is 3 commits behind origin/main; the merge fast-forwards through them\n"))
      << r.err;
  EXPECT_EQ(rev("main", repo), rev("HEAD", wt));
  EXPECT_EQ(count("origin/main..main", repo), 1);
  EXPECT_EQ(tracking(), "## main...origin/main [ahead 1]");
}

// Forked from the stale local main, the branch is still rebased onto the upstream: the local
// main moves through the upstream's commits instead of diverging from them.
TEST_F(MergeUpstream, ABranchForkedFromTheStaleTargetIsRebasedOntoTheUpstream) {
  lag_behind(2, false);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  qvtest::write_file(wt / "g.txt", "g\n");
  auto r = sb.qv({"merge", "--no-remove", "--format=json"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json(r), flags(false, true, true, true, false));
  EXPECT_TRUE(contains(r.err, "○ Local main is 2 commits behind origin/main; the merge fast-forwards through them\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "✓ Rebased onto origin/main\n")) << r.err;
  EXPECT_EQ(tracking(), "## main...origin/main [ahead 1]");
  EXPECT_EQ(rev("main", repo), rev("HEAD", wt));
  EXPECT_TRUE(fs::exists(repo / "up1")) << "the upstream's files reach the primary worktree";
  EXPECT_EQ(status(repo), "");
}

// With --no-rebase, a branch forked from the stale local main is not based on the upstream
// that main lags behind: refused, main unmoved.
TEST_F(MergeUpstream, NoRebaseRefusesABranchForkedFromTheStaleTarget) {
  lag_behind(2, false);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  std::string main_before = rev("main", repo);
  auto r = sb.qv({"merge", "--no-rebase", "--no-remove"}, wt);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "✗ Branch not rebased onto main\n")) << r.err;
  EXPECT_EQ(rev("main", repo), main_before);
  EXPECT_EQ(tracking(), "## main...origin/main [behind 2]");
}

// A local main with a commit its upstream lacks, and nothing behind: an ordinary fast-forward.
TEST_F(MergeUpstream, ATargetAheadOfItsUpstreamFastForwards) {
  lag_behind(0, false);
  sb.commit_file(repo, "local.txt", "local\n", "local only");
  fs::path ahead = add_worktree("ahead");
  sb.commit_file(ahead, "f.txt", "f\n", "feature work");
  auto r = sb.qv({"merge", "--no-remove"}, ahead);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "diverged")) << r.err;
  EXPECT_TRUE(contains(r.err, "✓ Merged to main (1 commit, 1 file, +1)\n")) << r.err;
  EXPECT_EQ(rev("main", repo), rev("HEAD", ahead));
  EXPECT_EQ(tracking(), "## main...origin/main [ahead 2]");
}

TEST_F(MergeUpstream, OneCommitBehindUsesTheSingular) {
  lag_behind(1, false);
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  auto r = sb.qv({"merge", "--no-remove"}, wt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Local main is 1 commit behind origin/main; the merge fast-forwards through it\n"))
      << r.err;
}

// A local main with a commit of its own and behind origin/main: refused before anything
// changes, wherever the branch forked, with both names and both counts.
class MergeDiverged : public MergeUpstream, public ::testing::WithParamInterface<bool> {};

TEST_P(MergeDiverged, StopsBeforeAnything) {
  lag_behind(2, GetParam());
  sb.commit_file(repo, "local.txt", "local\n", "local only");
  sb.commit_file(wt, "f.txt", "f\n", "feature work");
  qvtest::write_file(wt / "dirty.txt", "uncommitted\n");
  std::string main_before = rev("main", repo), head_before = rev("HEAD", wt);
  auto r = sb.qv({"merge", "--format=json"}, wt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "✗ Local main has diverged from origin/main — can't fast-forward to a branch based on "
                              "origin/main\n↳ main has 1 commit that origin/main lacks; origin/main has 2 commits that "
                              "main lacks\n"))
      << r.err;
  EXPECT_EQ(rev("main", repo), main_before);
  EXPECT_EQ(rev("HEAD", wt), head_before);
  EXPECT_EQ(status(wt), "?? dirty.txt\n");  // nothing committed or squashed
}

INSTANTIATE_TEST_SUITE_P(Forks, MergeDiverged, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromTheUpstream" : "FromTheLocalTarget"; });

}  // namespace
