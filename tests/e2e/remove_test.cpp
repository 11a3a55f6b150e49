// `qv remove` and the detached branch deletion after it, through the built program in real
// repositories.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/processes.hpp"
#include "support/counting_git.hpp"
#include "e2e/removal_fixture.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "toml/write.hpp"

namespace {

namespace fs = qvtest::fs;

using qvtest::contains;

class RemoveTest : public qvtest::RemovalFixture {
 protected:
  std::string rev(const std::string& what) {
    std::string out = sb.git({"rev-parse", what}, repo);
    return out.substr(0, out.find('\n'));
  }
};

TEST_F(RemoveTest, BranchFateByIntegrationWithReportLinesAndJson) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    bool add_commit;    // the branch has work of its own
    bool squash_merge;  // that work reached main as a squash commit
    std::string line;   // the removal line
    std::string outcome;  // "deferred": the detached child deletes the branch after qv returned
    bool branch_stays;
  };
  const std::vector<Case> cases = {
      {"same", {}, false, false, "◎ Removing same worktree & branch in background (same commit as main, _)", "deferred",
       false},
      {"unmerged", {}, true, false, "◎ Removing unmerged worktree in background", "retained_unmerged", true},
      {"squashed", {}, true, true, "◎ Removing squashed worktree & branch in background (", "deferred", false},
      {"forced", {"-D"}, true, false, "◎ Removing forced worktree & branch in background (--force-delete)", "deferred",
       false},
      {"kept", {"--no-delete-branch"}, false, false, "◎ Removing kept worktree in background", "not_attempted", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path wt = add_worktree(c.name);
    if (c.add_commit) sb.commit_file(wt, c.name + ".txt", c.name + "\n", "work on " + c.name);
    if (c.squash_merge) {
      sb.git({"merge", "-q", "--squash", c.name}, repo);
      sb.git({"commit", "-q", "-m", "squash " + c.name}, repo);
    }
    std::vector<std::string> args{"remove", "--format=json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(c.name);
    auto r = sb.qv(args, repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, c.line)) << r.err;
    EXPECT_FALSE(fs::exists(wt));
    if (c.branch_stays)
      EXPECT_TRUE(branch_exists(c.name));
    else
      EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists(c.name); }))
          << qvtest::read_file(repo / ".git" / "qv" / "logs" / c.name / "internal" / "remove.log").value_or("");
    auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc.size(), 1u) << r.out;
    EXPECT_EQ(doc[0]["kind"], "worktree");
    EXPECT_EQ(doc[0]["branch"], c.name);
    EXPECT_EQ(doc[0]["path"], wt.string());
    EXPECT_EQ(doc[0]["branch_outcome"], c.outcome);
    EXPECT_TRUE(doc[0]["branch_checked_out_at"].is_null());
    if (c.outcome == "retained_unmerged") {
      EXPECT_TRUE(contains(r.err, "↳ Branch unmerged; to delete, run qv remove -D unmerged")) << r.err;
    }
  }
  // The keys of one record, in order.
  fs::path wt = add_worktree("order");
  auto r = sb.qv({"remove", "--format=json", "order"}, repo);
  EXPECT_EQ(r.out.find("\"kind\""), r.out.find('"'));
  EXPECT_LT(r.out.find("\"path\""), r.out.find("\"branch_outcome\""));
}

TEST_F(RemoveTest, DirtyWorktreeNeedsForceAndKeepsABackup) {
  fs::path wt = add_worktree("dirty");
  qvtest::write_file(wt / "README.md", "changed\n");
  qvtest::write_file(wt / "new.txt", "untracked\n");
  auto refused = sb.qv({"remove", "dirty"}, repo);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(contains(refused.err, "Cannot remove worktree: dirty has uncommitted changes")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "qv remove --force dirty")) << refused.err;
  EXPECT_TRUE(fs::exists(wt / "new.txt"));

  auto forced = sb.qv({"remove", "--force", "dirty"}, repo);
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_TRUE(contains(forced.err, "Removing dirty worktree (--force)")) << forced.err;
  // The backup commit holds both changes.
  EXPECT_EQ(sb.git({"show", "refs/qv-backup/dirty:new.txt"}, repo), "untracked\n");
  EXPECT_EQ(sb.git({"show", "refs/qv-backup/dirty:README.md"}, repo), "changed\n");
}

TEST_F(RemoveTest, RefusalsLeaveEverythingInPlace) {
  fs::path locked = add_worktree("locked");
  sb.git({"worktree", "lock", "--reason", "on a stick", locked.string()}, repo);
  auto l = sb.qv({"remove", "locked"}, repo);
  EXPECT_EQ(l.exit_code, 1);
  EXPECT_TRUE(contains(l.err, "Cannot remove locked, worktree is locked (on a stick)")) << l.err;
  auto lf = sb.qv({"remove", "--force", "locked"}, repo);
  EXPECT_EQ(lf.exit_code, 1) << "a lock holds even against --force";
  EXPECT_TRUE(fs::exists(locked));

  auto m = sb.qv({"remove", "main"}, repo);
  EXPECT_EQ(m.exit_code, 1);
  EXPECT_TRUE(contains(m.err, "The main worktree cannot be removed")) << m.err;

  auto none = sb.qv({"remove", "nothing-here"}, repo);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(contains(none.err, "No branch named nothing-here")) << none.err;
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_TRUE(branch_exists("main"));
}

TEST_F(RemoveTest, FlagConflictsAreRefusedBeforeAnything) {
  fs::path wt = add_worktree("topic");
  auto a = sb.qv({"remove", "-D", "--no-delete-branch", "topic"}, repo);
  EXPECT_EQ(a.exit_code, 1);
  EXPECT_TRUE(contains(a.err, "Cannot use --force-delete with --no-delete-branch")) << a.err;
  qvtest::write_file(sb.user_config_path(), "[remove]\ndelete-branch = false\n");
  auto b = sb.qv({"remove", "-D", "topic"}, repo);
  EXPECT_EQ(b.exit_code, 1);
  EXPECT_TRUE(contains(b.err, "Cannot use --force-delete with [remove] delete-branch = false; use --delete-branch to "
                              "override it"))
      << b.err;
  EXPECT_TRUE(fs::exists(wt));
  // The setting keeps the branch; --delete-branch overrides it.
  auto kept = sb.qv({"remove", "--format=json", "topic"}, repo);
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(nlohmann::json::parse(kept.out)[0]["branch_outcome"], "not_attempted");
  EXPECT_TRUE(branch_exists("topic"));
  add_worktree("other");
  auto over = sb.qv({"remove", "--delete-branch", "-D", "other"}, repo);
  ASSERT_EQ(over.exit_code, 0) << over.err;
  // The detached child deletes it once qv has returned.
  EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("other"); }));
}

TEST_F(RemoveTest, SeveralTargetsInOrderWithOneFailure) {
  fs::path a = add_worktree("a");
  fs::path b = add_worktree("b");
  sb.git({"branch", "loose"}, repo);
  auto r = sb.qv({"remove", "--format=json", "a", "missing", "loose", "b", "a"}, repo);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "No branch named missing")) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc.size(), 3u) << r.out;  // "a" twice is one removal
  EXPECT_EQ(doc[0]["branch"], "a");
  EXPECT_EQ(doc[1]["branch"], "b");  // worktrees first, then branches
  EXPECT_EQ(doc[2]["kind"], "branch_only");
  EXPECT_EQ(doc[2]["branch"], "loose");
  EXPECT_EQ(doc[2]["pruned"], false);
  EXPECT_EQ(doc[2]["branch_outcome"], "deleted");
  EXPECT_TRUE(doc[2]["detached_worktree"].is_null());
  EXPECT_TRUE(contains(r.err, "○ No worktree found for branch loose")) << r.err;
  EXPECT_TRUE(contains(r.err, "✓ Removed branch loose (same commit as main, _)")) << r.err;
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(branch_exists("loose"));
}

TEST_F(RemoveTest, CurrentWorktreeGoesLastAndTheShellIsSentToMain) {
  fs::path other = add_worktree("other");
  fs::path here = add_worktree("here");
  fs::create_directories(here / "src");
  fs::create_directories(repo / "src");
  fs::path cd_file = sb.root() / "cd-target";
  qvtest::write_file(cd_file, "");
  sb.set_env("QUORVEL_DIRECTIVE_CD_FILE", cd_file.string());
  sb.set_env("QUORVEL_SHELL_CWD", (here / "src").string());
  auto r = sb.qv({"remove", "@", "other"}, here / "src");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_LT(r.err.find("Removing other worktree"), r.err.find("Removing here worktree")) << r.err;
  EXPECT_TRUE(contains(r.err, "Switched to worktree for main @ ")) << r.err;
  EXPECT_EQ(qvtest::read_file(cd_file).value_or(""), (repo / "src").string());
  EXPECT_FALSE(fs::exists(other));
  // The placeholder directory goes about a second later; the branch goes in a detached child
  // of its own, so neither waits for the other.
  EXPECT_TRUE(qvtest::eventually([&] { return !fs::exists(here); }));
  EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("here"); }));
}

TEST_F(RemoveTest, DetachedWorktreeAndForegroundRemoval) {
  fs::path detached = sb.root() / "repo.detached";
  sb.git({"worktree", "add", "-q", "--detach", detached.string()}, repo);
  auto d = sb.qv({"remove", "--format=json", detached.string()}, repo);
  ASSERT_EQ(d.exit_code, 0) << d.err;
  EXPECT_TRUE(contains(d.err, "Removing worktree @ ")) << d.err;
  EXPECT_TRUE(contains(d.err, " in background (detached HEAD, no branch to delete)")) << d.err;
  auto doc = nlohmann::json::parse(d.out);
  EXPECT_TRUE(doc[0]["branch"].is_null());
  EXPECT_EQ(doc[0]["branch_outcome"], "not_attempted");
  EXPECT_FALSE(fs::exists(detached));

  fs::path fg = add_worktree("fg");
  auto f = sb.qv({"remove", "--foreground", "--format=json", "fg"}, repo);
  ASSERT_EQ(f.exit_code, 0) << f.err;
  EXPECT_TRUE(contains(f.err, "◎ Removing fg worktree...")) << f.err;
  EXPECT_TRUE(contains(f.err, "✓ Removed fg worktree & branch (same commit as main, _)")) << f.err;
  EXPECT_EQ(nlohmann::json::parse(f.out)[0]["branch_outcome"], "deleted");
  EXPECT_FALSE(fs::exists(fg));
  EXPECT_FALSE(fs::exists(repo / ".git" / "worktrees" / "repo.fg"));  // git's entry went with it
  // The foreground removal deleted the staged directory itself.
  fs::path trash = repo / ".git" / "qv" / "trash";
  bool staged_left = false;
  std::error_code ec;
  for (fs::directory_iterator it(trash, ec); !ec && it != fs::directory_iterator(); ++it)
    if (it->path().filename().string().rfind("repo.fg-", 0) == 0) staged_left = true;
  EXPECT_FALSE(staged_left);
}

TEST_F(RemoveTest, BranchElsewhereCheckedOutIsKept) {
  fs::path wt = add_worktree("twice");
  fs::path second = sb.root() / "repo.twice2";
  sb.git({"worktree", "add", "-q", "-f", second.string(), "twice"}, repo);
  auto r = sb.qv({"remove", "--format=json", wt.string()}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc[0]["branch_outcome"], "not_attempted");
  EXPECT_EQ(doc[0]["branch_checked_out_at"], second.string());
  EXPECT_TRUE(contains(r.err, "○ Branch twice retained; still checked out @ ")) << r.err;
  EXPECT_TRUE(branch_exists("twice"));
}

// A removal in the foreground reads the configuration once, the start-up's serving the
// handle of the worktree it continues in (unless a pre-remove command ran, which may have
// changed it): the branch's marker is cleared by what that reading shows. What the branch
// deletion checks is read once the worktree has left its path: a branch that a pre-remove
// command checked out elsewhere, after planning, is kept; where no HEAD names the branch, git
// is not asked for the worktrees again.
TEST_F(RemoveTest, ForegroundDeletionReadsTheConfigurationOnceAndChecksOtherCheckoutsAfterTheMove) {
  qvtest::CountingGit counting(sb, qvtest::CountingGit::For::SandboxRuns);
  sb.git({"config", "quorvel.default-branch", "main"}, repo);  // as the first run stores it
  const std::string wip = R"({"marker":"wip","set_at":1})";
  struct Case {
    std::string branch, hook;
    bool kept;
  } cases[] = {
      {"plain", "", false},
      {"noted", "git config quorvel.state.other.marker x", false},
      {"late", "git worktree add -q -f ../late.{{ branch }} {{ branch }}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    fs::path wt = add_worktree(c.branch);
    sb.git({"config", "quorvel.state." + c.branch + ".marker", wip}, repo);
    qvtest::write_file(sb.user_config_path(), c.hook.empty() ? "" : "[pre-remove]\nrun = \"" + c.hook + "\"\n");
    counting.take();
    auto r = sb.qv({"remove", "--foreground", "--yes", wt.string()}, repo);
    auto calls = counting.take();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(wt));
    EXPECT_EQ(branch_exists(c.branch), c.kept) << r.err;
    if (c.kept) {
      EXPECT_TRUE(contains(r.err, "checked out @ ")) << r.err;
    }
    auto marker = sb.run({"git", "config", "--get", "quorvel.state." + c.branch + ".marker"}, repo);
    EXPECT_EQ(marker.exit_code == 0, c.kept) << marker.out;
    auto worktree_lists = std::count(calls.begin(), calls.end(), "worktree list --porcelain -z");
    EXPECT_EQ(worktree_lists, c.kept ? 2 : 1) << qvtest::CountingGit::joined(calls);
    auto lists = std::count(calls.begin(), calls.end(), "config --list -z");
    if (c.hook.empty()) {
      EXPECT_EQ(lists, 1) << qvtest::CountingGit::joined(calls);
    } else {
      EXPECT_GE(lists, 2) << qvtest::CountingGit::joined(calls);
    }
  }
}

// When the trash cannot take the directory, a detached shell runs `git worktree remove` and
// then `_delete-branch-if-safe`, which deletes the branch after qv has returned.
// The branches are read once per run, and only those the run judges (tips of checked-out
// ones from the worktree list, the others with one `show-ref`): planning and every deletion
// share that view, and a deletion removes only the tip it shows. A branch a pre-remove hook
// commits on is therefore kept, by a removal in the foreground and by the detached child of
// one in the background.
TEST_F(RemoveTest, OneBranchReadingPerRunAndABranchMovedSinceIsKept) {
  qvtest::CountingGit counting(sb, qvtest::CountingGit::For::SandboxRuns);
  sb.git({"config", "quorvel.default-branch", "main"}, repo);  // as the first run stores it
  add_worktree("f1");
  add_worktree("f2");
  sb.git({"branch", "plain"}, repo);
  counting.take();
  auto r = sb.qv({"remove", "--foreground", "f1", "f2", "plain"}, repo);
  auto calls = counting.take();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto listings = std::count_if(calls.begin(), calls.end(), [](const std::string& line) {
    return line.rfind("for-each-ref", 0) == 0 && contains(line, "refs/heads");
  });
  EXPECT_EQ(listings, 0) << qvtest::CountingGit::joined(calls);
  auto lookups = std::count_if(calls.begin(), calls.end(), [](const std::string& line) {
    return line == "show-ref --verify refs/heads/plain";
  });
  EXPECT_EQ(lookups, 1) << qvtest::CountingGit::joined(calls);
  for (const char* branch : {"f1", "f2", "plain"}) EXPECT_FALSE(branch_exists(branch)) << branch;

  qvtest::write_file(sb.user_config_path(), "[pre-remove]\nlate = \"git commit -q --allow-empty -m late\"\n");
  fs::path moved = add_worktree("moved");
  auto fg = sb.qv({"remove", "--foreground", "moved"}, repo);
  EXPECT_EQ(fg.exit_code, 0) << fg.err;
  EXPECT_TRUE(contains(fg.err, "kept branch moved (moved during deletion)")) << fg.err;
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(repo / ".git" / "worktrees" / "repo.moved"));
  EXPECT_TRUE(branch_exists("moved"));

  fs::path late = add_worktree("late");
  std::string planned_tip = rev("late");
  auto bg = sb.qv({"remove", "--format=json", "late"}, repo);
  ASSERT_EQ(bg.exit_code, 0) << bg.err;
  EXPECT_EQ(nlohmann::json::parse(bg.out)[0]["branch_outcome"], "deferred");
  fs::path log = repo / ".git" / "qv" / "logs" / "late" / "internal" / "remove.log";
  EXPECT_TRUE(qvtest::eventually(
      [&] { return contains(qvtest::read_file(log).value_or(""), "kept branch late (moved during deletion)"); }))
      << qvtest::read_file(log).value_or("");
  EXPECT_TRUE(branch_exists("late"));
  EXPECT_NE(rev("late"), planned_tip);
}

// The git processes of a background removal of a clean worktree, its detached trash sweep's
// included: the index is read once, its changes are judged twice (before anything moves, and
// once the directory left its path), nothing is asked that the start-up or the listings
// already answered, and the sweep asks only where the trash is.
TEST_F(RemoveTest, BackgroundRemovalAsksGitEachThingOnce) {
  qvtest::CountingGit counting(sb, qvtest::CountingGit::For::SandboxRuns);
  sb.git({"config", "quorvel.default-branch", "main"}, repo);  // as the first run stores it
  add_worktree("lean");
  counting.take();
  auto r = sb.qv({"remove", "--no-delete-branch", "lean"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Unregistered when the removal returns; the sweep deletes the entry with the directory.
  EXPECT_FALSE(fs::exists(repo / ".git" / "worktrees" / "repo.lean"));
  fs::path trash = repo / ".git" / "qv" / "trash";
  auto swept = [&] {  // nothing staged is left beside the sweep's lock file
    for (const auto& entry : fs::directory_iterator(trash))
      if (entry.path().filename() != "lock") return false;
    return true;
  };
  EXPECT_TRUE(qvtest::eventually(swept, std::chrono::seconds(60)));
  auto calls = counting.take();
  // A check's `-c core.fsmonitor=false` aside, each call by its command.
  for (std::string& line : calls)
    while (line.starts_with("-c ")) line.erase(0, std::min(line.size(), line.find(' ', 3) + 1));
  auto count = [&](const std::string& prefix, bool whole = false) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& line) {
      return whole ? line == prefix : line.rfind(prefix, 0) == 0;
    });
  };
  EXPECT_EQ(count("ls-files"), 0) << qvtest::CountingGit::joined(calls);  // the index file tells
  EXPECT_EQ(count("status --porcelain"), 2) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("--literal-pathspecs"), 0) << qvtest::CountingGit::joined(calls);  // nothing flagged to compare
  EXPECT_EQ(count("version --build-options"), 0) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("rev-parse --git-dir", true), 0) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("rev-parse --git-common-dir", true), 1) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("for-each-ref"), 0) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("show-ref"), 0) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("worktree list"), 1) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("--version", true), 1) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("config --list"), 1) << qvtest::CountingGit::joined(calls);
}

// The detached deletion of a background removal reads its branch and the commit it was
// judged against with one `show-ref` beside the default branch's tip: no listing of every
// branch, no resolving of the target.
TEST_F(RemoveTest, DetachedDeletionReadsItsBranchWithoutAListing) {
  qvtest::CountingGit counting(sb, qvtest::CountingGit::For::SandboxRuns);
  sb.git({"config", "quorvel.default-branch", "main"}, repo);  // as the first run stores it
  add_worktree("done");
  counting.take();
  auto r = sb.qv({"remove", "done"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("done"); }));
  auto calls = counting.take();
  auto count = [&](const std::string& prefix) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("for-each-ref"), 0) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("show-ref --verify refs/heads/done refs/heads/main refs/heads/"), 1)
      << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("rev-parse --verify --end-of-options"), 0) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("update-ref -d refs/heads/done"), 1) << qvtest::CountingGit::joined(calls);
}

TEST_F(RemoveTest, FallbackRemovalDeletesTheBranchInTheBackground) {
  fs::path wt = add_worktree("late");
  sb.set_env("QUORVEL_TEST_EPOCH", "1700000000");
  qvtest::write_file(repo / ".git" / "qv" / "trash" / "repo.late-1700000000" / "taken", "x");
  auto r = sb.qv({"remove", "--format=json", "late"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)[0]["branch_outcome"], "deferred");
  EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("late") && !fs::exists(wt); }))
      << qvtest::read_file(repo / ".git" / "qv" / "logs" / "late" / "internal" / "remove.log").value_or("");
}

TEST_F(RemoveTest, DetachedDeletionKeepsABranchThatMovedOrIsUnmerged) {
  std::string main_tip = rev("main");
  sb.git({"branch", "moved"}, repo);
  std::string old_tip = rev("moved");
  sb.git({"branch", "-f", "moved", "HEAD"}, repo);  // same commit, but the test pretends it moved:
  auto raced = sb.qv({"_delete-branch-if-safe", "--branch=moved", "--target=" + main_tip,
                      "--expected-tip=0000000000000000000000000000000000000001"},
                     repo);
  EXPECT_EQ(raced.exit_code, 0) << raced.err;
  EXPECT_TRUE(contains(raced.err, "▲ Removed worktree but kept branch moved (moved during deletion); inspect commits, "
                                  "then run qv remove -D moved if safe"))
      << raced.err;
  EXPECT_TRUE(branch_exists("moved"));
  auto gone = sb.qv({"_delete-branch-if-safe", "--branch=gone", "--target=" + main_tip, "--expected-tip=" + old_tip},
                    repo);
  EXPECT_EQ(gone.exit_code, 0) << gone.err;
  EXPECT_TRUE(contains(gone.err, "kept branch gone (moved during deletion)")) << gone.err;

  auto deleted = sb.qv({"_delete-branch-if-safe", "--branch=moved", "--target=" + main_tip,
                        "--expected-tip=" + old_tip},
                       repo);
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_FALSE(branch_exists("moved"));

  sb.git({"checkout", "-q", "-b", "ahead"}, repo);
  sb.commit_file(repo, "x.txt", "x\n", "ahead work");
  sb.git({"checkout", "-q", "main"}, repo);
  auto kept = sb.qv({"_delete-branch-if-safe", "--branch=ahead", "--target=" + main_tip,
                     "--expected-tip=" + rev("ahead")},
                    repo);
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_TRUE(contains(kept.err, "kept branch ahead (not integrated); to delete, run qv remove -D ahead")) << kept.err;
  EXPECT_TRUE(branch_exists("ahead"));
  auto forced = sb.qv({"_delete-branch-if-safe", "--branch=ahead", "--target=HEAD", "--force-delete"}, repo);
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_FALSE(branch_exists("ahead"));
}

TEST_F(RemoveTest, SubmoduleCommitsOnNoRemoteRefuseRemovalEvenWithForce) {
  fs::path sub = sb.make_repo("sub");
  fs::path wt = add_worktree("withsub");
  sb.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "lib"}, wt);
  sb.git({"commit", "-q", "-m", "add lib"}, wt);
  sb.commit_file(wt / "lib", "local.txt", "only here\n", "unpushed submodule work");
  sb.git({"add", "lib"}, wt);
  sb.git({"commit", "-q", "-m", "bump lib"}, wt);
  // The refusal comes while planning, before any hook runs.
  fs::path ran = sb.root() / "pre-remove-ran";
  qvtest::write_file(sb.user_config_path(), "[pre-remove]\nmark = " + qv::toml::format_string("touch " + qvtest::sh_quote(ran.string())) + "\n");
  // --force does not override it: no backup of the parent can hold a submodule's commits.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"remove", "-D", "withsub"}, std::vector<std::string>{"remove", "-D", "--force", "withsub"}}) {
    auto r = sb.qv(args, repo);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Cannot remove withsub: submodule lib has commits on no remote")) << r.err;
    EXPECT_TRUE(contains(r.err, "git worktree remove --force " + qv::path::format_path_for_command(wt))) << r.err;
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_TRUE(fs::exists(wt / "lib" / "local.txt"));
    EXPECT_TRUE(branch_exists("withsub"));
  }
  // Pushed, the submodule's commits are safe and the worktree goes.
  sb.git({"push", "-q", "origin", "HEAD:refs/heads/pushed"}, wt / "lib");
  auto pushed = sb.qv({"remove", "-D", "withsub"}, repo);
  EXPECT_EQ(pushed.exit_code, 0) << pushed.err;
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_TRUE(fs::exists(ran));
}

TEST_F(RemoveTest, StaleRegistrationIsPrunedAndTheDefaultBranchGuarded) {
  fs::path gone = add_worktree("gone");
  fs::remove_all(gone);
  auto r = sb.qv({"remove", "--format=json", "gone"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "✓ Pruned stale worktree & removed branch gone (same commit as main, _)")) << r.err;
  EXPECT_FALSE(contains(r.err, "Pruned stale worktree for")) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc[0]["kind"], "branch_only");
  EXPECT_EQ(doc[0]["pruned"], true);
  EXPECT_FALSE(branch_exists("gone"));
  EXPECT_EQ(sb.git({"worktree", "list", "--porcelain"}, repo).find("repo.gone"), std::string::npos);

  sb.git({"config", "quorvel.default-branch", "dev"}, repo);
  fs::path dev = add_worktree("dev");
  for (std::vector<std::string> args : {std::vector<std::string>{"remove", "dev"},
                                        std::vector<std::string>{"remove", "--no-delete-branch", "dev"}}) {
    auto refused = sb.qv(args, repo);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(contains(refused.err, "Cannot remove the default branch dev")) << refused.err;
  }
  EXPECT_TRUE(fs::exists(dev));
  auto forced = sb.qv({"remove", "-D", "dev"}, repo);
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("dev"); }));
}

TEST_F(RemoveTest, FirstOutputStopsAfterPlanning) {
  fs::path wt = add_worktree("probe");
  sb.set_env("QUORVEL_FIRST_OUTPUT", "1");
  auto r = sb.qv({"remove", "probe"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(wt));
  EXPECT_TRUE(branch_exists("probe"));
}

// Pre-remove runs in the worktree before it goes; post-remove runs in the remaining worktree
// after qv has returned, with the removed worktree's variables.
TEST_F(RemoveTest, RemovalHooksRunBeforeAndAfterWithTheRemovedWorktreesVariables) {
  fs::path a = add_worktree("ha");
  fs::path b = add_worktree("hb");
  fs::path log = sb.root() / "hooks.log";
  qvtest::write_file(sb.user_config_path(),
                     "[pre-remove]\nlog = " +
                         qv::toml::format_string("echo pre {{ branch }} {{ worktree_path }} {{ target }} {{ target_worktree_path }} $PWD >> " +
                           qvtest::sh_quote(log.string())) +
                         "\n[post-remove]\nlog = " +
                         qv::toml::format_string("echo post {{ branch }} {{ worktree_path }} {{ worktree_name }} {{ target }} "
                           "{{ target_worktree_path }} {{ commit }} $PWD >> " + qvtest::sh_quote(log.string())) + "\n");
  std::string commit = rev("ha");
  auto r = sb.qv({"remove", "ha", "hb"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Running pre-remove user:log @ " + qv::path::format_path_for_display(a))) << r.err;
  // Several removals name their branch in the announcement.
  EXPECT_TRUE(contains(r.err, "◎ Running post-remove for ha: log (user)")) << r.err;
  EXPECT_LT(r.err.find("Running pre-remove user:log @ " + qv::path::format_path_for_display(b)), r.err.find("Removing hb worktree")) << r.err;
  EXPECT_TRUE(
      qvtest::eventually([&] { return qvtest::split_lines(qvtest::read_file(log).value_or("")).size() == 4; }));
  auto lines = qvtest::split_lines(qvtest::read_file(log).value_or(""));
  for (std::string line : {"pre ha " + a.string() + " main " + repo.string() + " " + a.string(),
                           "pre hb " + b.string() + " main " + repo.string() + " " + b.string(),
                           "post ha " + a.string() + " repo.ha main " + repo.string() + " " + commit + " " +
                               repo.string()})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << *qvtest::read_file(log);
  // The pre-remove lines were written before qv returned, in removal order.
  EXPECT_EQ(lines[0].rfind("pre ha", 0), 0u);
}

TEST_F(RemoveTest, FailingPreRemoveHookKeepsTheWorktree) {
  fs::path wt = add_worktree("guarded");
  fs::path dirty = add_worktree("dirty");
  qvtest::write_file(dirty / "README.md", "edited\n");
  fs::path ran = sb.root() / "ran";
  qvtest::write_file(sb.user_config_path(), "[pre-remove]\nguard = " + qv::toml::format_string("touch " + qvtest::sh_quote(ran.string()) + "; exit 3") + "\n");
  // A refusal in planning comes before any hook.
  auto refused = sb.qv({"remove", "dirty"}, repo);
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_FALSE(fs::exists(ran));

  auto r = sb.qv({"remove", "guarded"}, repo);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "✗ pre-remove user:guard failed (exit code 3)")) << r.err;
  EXPECT_TRUE(contains(r.err, "To skip pre-remove hooks, re-run with --no-hooks")) << r.err;
  EXPECT_FALSE(contains(r.err, "Removing guarded")) << r.err;
  EXPECT_TRUE(fs::exists(ran));
  EXPECT_TRUE(fs::exists(wt / "README.md"));
  EXPECT_TRUE(branch_exists("guarded"));

  fs::remove(ran);
  auto bypass = sb.qv({"remove", "--no-hooks", "guarded"}, repo);
  EXPECT_EQ(bypass.exit_code, 0) << bypass.err;
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(fs::exists(ran));
}

// The detached work of a background removal starts while the moved worktree is judged and
// goes on only once it passed: a worktree found dirty there goes back with its branch, and
// nothing deletes the branch afterwards.
TEST_F(RemoveTest, WorktreeFoundDirtyAfterTheMoveKeepsItsBranch) {
  fs::path wt = add_worktree("late");
  qvtest::write_file(sb.user_config_path(), "[pre-remove]\nscribble = \"echo note > scribble.txt\"\n");
  auto r = sb.qv({"remove", "late"}, repo);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "?? scribble.txt")) << r.err;
  EXPECT_EQ(qvtest::read_file(wt / "scribble.txt").value_or(""), "note\n");
  // A deletion let go by mistake would be done within moments.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(branch_exists("late"));
  // The detached work did nothing at all (its own checks would also keep a checked-out branch).
  EXPECT_EQ(qvtest::read_file(repo / ".git" / "qv" / "logs" / "late" / "internal" / "remove.log").value_or(""), "");
  EXPECT_EQ(sb.git({"worktree", "list", "--porcelain"}, repo).find("repo.late") != std::string::npos, true);

  fs::remove(wt / "scribble.txt");
  auto again = sb.qv({"remove", "--no-hooks", "late"}, repo);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("late"); }, std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(wt));
}

// Project commands need approval: without a terminal to ask on nothing is removed; --yes
// runs them and records nothing.
TEST_F(RemoveTest, ProjectRemovalHooksNeedApproval) {
  fs::path wt = add_worktree("proj");
  fs::path marker = sb.root() / "project-post";
  sb.set_env("QUORVEL_APPROVALS_PATH", (sb.root() / "approvals.toml").string());
  qvtest::write_file(repo / ".config" / "qv.toml",
                     "[post-remove]\nbye = " + qv::toml::format_string("echo {{ branch }} > " + qvtest::sh_quote(marker.string())) + "\n");
  auto refused = sb.qv({"remove", "proj"}, repo);
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_TRUE(contains(refused.err, "▲ repo needs approval to execute 1 command:")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "✗ Cannot prompt for approval in non-interactive environment")) << refused.err;
  EXPECT_TRUE(fs::exists(wt));
  EXPECT_TRUE(branch_exists("proj"));

  auto yes = sb.qv({"--yes", "remove", "proj"}, repo);
  ASSERT_EQ(yes.exit_code, 0) << yes.err;
  EXPECT_TRUE(contains(yes.err, "◎ Running post-remove: bye (project)")) << yes.err;
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_TRUE(qvtest::eventually([&] { return qvtest::read_file(marker).value_or("") == "proj\n"; }));
  EXPECT_FALSE(fs::exists(sb.root() / "approvals.toml"));

  // An approved command runs without asking.
  fs::path again = add_worktree("proj2");
  qvtest::write_file(sb.root() / "approvals.toml", "[projects.\"*\"]\napproved-commands = [\n    " +
                                                       qv::toml::format_string("echo {{ branch }} > " + qvtest::sh_quote(marker.string())) + ",\n]\n");
  auto approved = sb.qv({"remove", "proj2"}, repo);
  ASSERT_EQ(approved.exit_code, 0) << approved.err;
  EXPECT_FALSE(fs::exists(again));
  EXPECT_TRUE(qvtest::eventually([&] { return qvtest::read_file(marker).value_or("") == "proj2\n"; }));
}

// Removing the shell's worktree without the wrapper: the warning, the hint to set the
// wrapper up, and the destination's post-switch hooks.
TEST_F(RemoveTest, CurrentWorktreeWithoutWrapperHintsAndRunsPostSwitch) {
  fs::path here = add_worktree("gohome");
  fs::path marker = sb.root() / "switched";
  qvtest::write_file(sb.user_config_path(),
                     "[post-switch]\nmark = " + qv::toml::format_string("echo {{ branch }} $PWD > " + qvtest::sh_quote(marker.string())) + "\n");
  auto r = sb.qv({"remove"}, here);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "▲ Worktree for main @ " + qv::path::format_path_for_display(repo) +
                                  ", but cannot change directory — shell integration not installed"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "↳ To enable automatic cd, run qv config shell install")) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Running post-switch: mark (user) @ " + qv::path::format_path_for_display(repo))) << r.err;
  EXPECT_TRUE(
      qvtest::eventually([&] { return qvtest::read_file(marker).value_or("") == "main " + repo.string() + "\n"; }));
  EXPECT_TRUE(qvtest::eventually([&] { return !fs::exists(here); }));
}

TEST_F(RemoveTest, ReapEndsProcessesStandingInTheWorktree) {
  fs::path wt = add_worktree("busy");
  auto sleeper = sb.run({"bash", "-c", "cd " + qvtest::sh_quote(wt.string()) + " && (sleep 300 >/dev/null 2>&1 & echo $!)"}, repo);
  std::string pid = sleeper.out.substr(0, sleeper.out.find('\n'));
  ASSERT_FALSE(pid.empty());
  auto r = sb.qv({"remove", "--reap", "busy"}, repo);
  if (!qv::platform::has_process_table()) {
    // A build that cannot read the process table refuses before it changes anything.
    ::kill(std::stoi(pid), SIGKILL);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "--reap is not supported by this build of qv: it cannot read the process table"))
        << r.err;
    EXPECT_TRUE(fs::exists(wt));
    EXPECT_TRUE(branch_exists("busy"));
    return;
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Gone, or a zombie its new parent has not collected yet.
  std::string ended = "[ ! -e /proc/" + pid + " ] || [ \"$(cut -d')' -f2 /proc/" + pid + "/stat | cut -c2)\" = Z ]";
  EXPECT_TRUE(qvtest::eventually([&] { return sb.run({"bash", "-c", ended}, repo).exit_code == 0; }));
}

}  // namespace
