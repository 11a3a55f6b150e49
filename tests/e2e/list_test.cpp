// `qv list` run on real repositories: rows, their order and symbols, the footer, the
// messages, time budgets and the number of git processes it starts.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;
using namespace std::chrono_literals;

// A sandbox whose `git` is a wrapper that logs each command line, and can be told to make
// one subcommand hang or fail (the word may stand anywhere among the arguments).
struct ListSandbox : qvtest::Sandbox {
  ListSandbox() {
    unset_env("QV_LOG");
    unset_env("QUORVEL_VERBOSE");
    auto which = run({"bash", "-c", "command -v git"}, root());
    real = which.out.substr(0, which.out.find('\n'));
    fs::create_directories(bin());
    qvtest::write_file(bin() / "git", "#!/bin/bash\nprintf '%s\\n' \"$*\" >> " + qvtest::sh_quote(log().string()) +
                                          "\n"
                                          "for a in \"$@\"; do\n"
                                          "  [ -n \"$QVTEST_HANG\" ] && [ \"$a\" = \"$QVTEST_HANG\" ] && sleep 600\n"
                                          "  [ -n \"$QVTEST_FAIL\" ] && [ \"$a\" = \"$QVTEST_FAIL\" ] && "
                                          "{ echo 'fatal: injected failure' >&2; exit 128; }\n"
                                          "done\n"
                                          "exec " +
                                          qvtest::sh_quote(real) + " \"$@\"\n");
    fs::permissions(bin() / "git", fs::perms::owner_all);
    set_env("PATH", bin().string() + ":" + env()["PATH"]);
  }
  fs::path bin() const { return root() / "bin"; }
  std::string real;  // the git the wrapper runs
  fs::path log() const { return root() / "git.log"; }
  // The git command lines logged since the last call.
  std::vector<std::string> take_log() {
    std::vector<std::string> out;
    for (auto line : split(qvtest::read_file(log()).value_or(""))) out.push_back(line);
    fs::remove(log());
    return out;
  }
  static std::vector<std::string> split(const std::string& text) { return qvtest::split_lines(text); }
  // A commit at a fixed time, so that "newest first" is decided.
  void commit_at(const fs::path& dir, const std::string& file, int64_t epoch) {
    set_env("GIT_COMMITTER_DATE", std::to_string(epoch) + " +0000");
    set_env("GIT_AUTHOR_DATE", std::to_string(epoch) + " +0000");
    commit_file(dir, file, file + "\n", "add " + file);
    unset_env("GIT_COMMITTER_DATE");
    unset_env("GIT_AUTHOR_DATE");
  }
  fs::path add_worktree(const fs::path& repo, const std::string& branch) {
    fs::path dir = root() / ("repo." + branch);
    git({"worktree", "add", "-q", "-b", branch, dir.string()}, repo);
    return dir;
  }
  void list_config(const std::string& body) { qvtest::write_file(user_config_path(), "[list]\n" + body); }
};

// The rows' names in printed order (the second field of each row under the header line).
std::vector<std::string> row_names(const std::string& out) {
  std::vector<std::string> names;
  const auto lines = ListSandbox::split(out);
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.size() < 3) continue;
    auto rest = line.substr(2);
    names.push_back(rest.substr(0, rest.find(' ')));
  }
  return names;
}

// The row whose name is `name`.
std::string row_of(const std::string& out, const std::string& name) {
  for (const auto& line : ListSandbox::split(out))
    if (line.size() > 2 && line.substr(2, name.size() + 1) == name + " ") return line;
  return {};
}

TEST(ListCommand, FooterCountsWorktreesBranchesRemotesChangesAndAhead) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  auto origin = sb.root() / "origin.git";
  sb.git({"init", "-q", "--bare", origin.string()}, sb.root());
  sb.git({"remote", "add", "origin", origin.string()}, repo);
  sb.git({"push", "-q", "origin", "main", "main:lonely"}, repo);
  sb.git({"fetch", "-q", "origin"}, repo);
  sb.git({"branch", "-q", "--set-upstream-to=origin/main", "main"}, repo);
  auto a = sb.add_worktree(repo, "a");
  sb.add_worktree(repo, "b");
  sb.commit_at(a, "a.txt", 1700000000);
  qvtest::write_file(a / "dirty.txt", "x\n");
  sb.git({"branch", "one"}, repo);
  sb.git({"branch", "two"}, repo);

  auto plain = sb.qv({"list"}, repo);
  ASSERT_TRUE(plain.ok()) << plain.err;
  EXPECT_NE(plain.err.find("○ Showing 3 worktrees, 1 with changes, 1 ahead"), std::string::npos) << plain.err;

  auto all = sb.qv({"list", "--branches", "--remotes"}, repo);
  ASSERT_TRUE(all.ok()) << all.err;
  EXPECT_NE(all.err.find("○ Showing 3 worktrees, 2 branches, 1 remote branch, 1 with changes, 1 ahead"),
            std::string::npos)
      << all.err;
  // origin/main is main's upstream, so only origin/lonely gets a row of its own; b's head
  // (made now) is newer than a's (2023).
  EXPECT_EQ(row_names(all.out), (std::vector<std::string>{"main", "b", "a", "one", "two", "origin/lonely"}));

  sb.list_config("branches = true\n");
  auto configured = sb.qv({"list"}, repo);
  EXPECT_NE(configured.err.find("○ Showing 3 worktrees, 2 branches, 1 with changes"), std::string::npos)
      << configured.err;
}

// A git that has the file-system monitor daemon (as macOS and Windows builds do, and git 2.55
// on Linux) or lacks it, whatever the real git: the wrapper drops the real git's claim,
// makes its own when asked to and answers the daemon's start itself, noting where it ran.
struct DaemonGitSandbox : ListSandbox {
  DaemonGitSandbox() {
    qvtest::write_file(bin() / "git", "#!/bin/bash\nprintf '%s\\n' \"$*\" >> " + qvtest::sh_quote(log().string()) + "\n" +
                                          "if [ \"$*\" = 'version --build-options' ]; then\n"
                                          "  options=\"$(" + qvtest::sh_quote(real) + " \"$@\")\" || exit\n"
                                          "  printf '%s\\n' \"$options\" | grep -v fsmonitor--daemon\n"
                                          "  [ -n \"$QVTEST_DAEMON\" ] && echo 'feature: fsmonitor--daemon'\n"
                                          "  exit 0\n"
                                          "fi\n"
                                          "if [ \"$*\" = 'fsmonitor--daemon start' ]; then\n"
                                          "  pwd -P >> " + qvtest::sh_quote(starts().string()) + "\n"
                                          "  exit \"${QVTEST_DAEMON_EXIT:-0}\"\n"
                                          "fi\n"
                                          "exec " + qvtest::sh_quote(real) + " \"$@\"\n");
  }
  fs::path starts() const { return root() / "daemon-starts.log"; }
  std::vector<std::string> take_starts() {
    auto lines = split(qvtest::read_file(starts()).value_or(""));
    fs::remove(starts());
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TEST(ListCommand, MonitorDaemonStartsPerWorktreeOnlyWhereConfiguredAndBuiltIn) {
  DaemonGitSandbox sb;
  auto repo = sb.make_repo();
  auto a = sb.add_worktree(repo, "a");
  auto count = [](const std::vector<std::string>& calls, const std::string& line) {
    return std::count(calls.begin(), calls.end(), line);
  };
  struct Case {
    const char* name;
    std::optional<std::string> fsmonitor;  // core.fsmonitor
    bool built_in;
    size_t build_questions;
    bool started;
  };
  const std::vector<Case> cases = {
      {"unset", std::nullopt, true, 0, false},
      {"false", "false", true, 0, false},
      {"true, a git without the daemon", "true", false, 1, false},
      {"true, a git with the daemon", "true", true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fsmonitor)
      sb.git({"config", "core.fsmonitor", *c.fsmonitor}, repo);
    else
      sb.run({"git", "config", "--unset-all", "core.fsmonitor"}, repo);
    if (c.built_in)
      sb.set_env("QVTEST_DAEMON", "1");
    else
      sb.unset_env("QVTEST_DAEMON");
    sb.take_log();
    auto r = sb.qv({"list"}, repo);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(row_names(r.out), (std::vector<std::string>{"main", "a"}));
    auto calls = sb.take_log();
    EXPECT_EQ(count(calls, "version --build-options"), c.build_questions) << qvtest::CountingGit::joined(calls);
    EXPECT_EQ(count(calls, "fsmonitor--daemon start"), c.started ? 2 : 0) << qvtest::CountingGit::joined(calls);
    std::vector<std::string> where;
    if (c.started) where = {fs::canonical(repo).string(), fs::canonical(a).string()};
    std::sort(where.begin(), where.end());
    EXPECT_EQ(sb.take_starts(), where);
  }
  // A start that fails is no failure of the listing.
  sb.set_env("QVTEST_DAEMON_EXIT", "1");
  auto failed = sb.qv({"list"}, repo);
  EXPECT_TRUE(failed.ok()) << failed.err;
  EXPECT_EQ(sb.take_starts().size(), 2u);
  EXPECT_EQ(failed.err.find("fsmonitor"), std::string::npos) << failed.err;
}

TEST(ListCommand, OneWorktreeAndBranchesRequestedWithoutAny) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  auto r = sb.qv({"list", "--branches"}, repo);
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_NE(r.err.find("○ Showing 1 worktree\n"), std::string::npos) << r.err;
  EXPECT_EQ(row_names(r.out), (std::vector<std::string>{"main"}));
}

TEST(ListCommand, MissingDefaultBranchWarnsAndGoesOn) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  sb.git({"config", "quorvel.default-branch", "gone"}, repo);
  auto r = sb.qv({"list"}, repo);
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_NE(r.err.find("▲ Configured default branch gone does not exist locally\n"
                       "↳ To reset, run qv config state default-branch clear\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Showing 1 worktree"), std::string::npos);
}

TEST(ListCommand, BareRepositories) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  auto bare = sb.root() / "bare.git";
  sb.git({"clone", "-q", "--bare", repo.string(), bare.string()}, sb.root());
  auto none = sb.qv({"list"}, bare);
  ASSERT_TRUE(none.ok()) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "○ No worktrees\n↳ To see the branches, run qv list --branches; to check one out, run qv switch "
            "<branch>\n");

  auto empty = sb.root() / "empty.git";
  sb.git({"init", "-q", "--bare", empty.string()}, sb.root());
  auto fresh = sb.qv({"list"}, empty);
  ASSERT_TRUE(fresh.ok()) << fresh.err;
  EXPECT_NE(fresh.err.find("○ No worktrees\n↳ To create a worktree, run qv switch --create <branch>\n"),
            std::string::npos)
      << fresh.err;

  // The bare repository's own entry is never a row; its linked worktrees are.
  sb.git({"worktree", "add", "-q", (sb.root() / "linked").string(), "main"}, bare);
  auto linked = sb.qv({"list"}, bare);
  ASSERT_TRUE(linked.ok()) << linked.err;
  EXPECT_EQ(row_names(linked.out), (std::vector<std::string>{"main"}));
  EXPECT_NE(linked.err.find("Showing 1 worktree\n"), std::string::npos);
}

TEST(ListCommand, OrderIsCurrentThenMainThenNewest) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  auto old_wt = sb.add_worktree(repo, "old");
  auto new_wt = sb.add_worktree(repo, "new");
  auto mid_wt = sb.add_worktree(repo, "mid");
  sb.commit_at(old_wt, "o.txt", 1600000000);
  sb.commit_at(new_wt, "n.txt", 1800000000);
  sb.commit_at(mid_wt, "m.txt", 1700000000);

  auto from_main = sb.qv({"list"}, repo);
  ASSERT_TRUE(from_main.ok()) << from_main.err;
  EXPECT_EQ(row_names(from_main.out), (std::vector<std::string>{"main", "new", "mid", "old"}));
  auto from_linked = sb.qv({"list"}, old_wt);
  EXPECT_EQ(row_names(from_linked.out), (std::vector<std::string>{"old", "main", "new", "mid"}));
}

TEST(ListCommand, LockedPrunableDetachedAndOrphanRows) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  auto locked = sb.add_worktree(repo, "locked");
  sb.git({"worktree", "lock", locked.string()}, repo);
  auto gone = sb.add_worktree(repo, "gone");
  fs::remove_all(gone);
  auto orphan = sb.add_worktree(repo, "orphan-base");
  sb.git({"switch", "-q", "--orphan", "orphan"}, orphan);
  sb.commit_at(orphan, "o.txt", 1700000000);

  auto r = sb.qv({"list"}, repo);
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_NE(row_of(r.out, "locked").find("⊞"), std::string::npos) << r.out;
  EXPECT_NE(row_of(r.out, "gone").find("⊟"), std::string::npos) << r.out;
  EXPECT_NE(row_of(r.out, "orphan").find("∅"), std::string::npos) << r.out;
  EXPECT_NE(row_of(r.out, "main").find("^"), std::string::npos) << r.out;
  // A prunable worktree shows no subject: its commit details are not taken.
  EXPECT_EQ(row_of(r.out, "gone").find("Initial commit"), std::string::npos) << r.out;
}

bool ran(const std::vector<std::string>& log, const std::string& word) {
  for (const auto& line : log)
    if ((" " + line + " ").find(" " + word + " ") != std::string::npos) return true;
  return false;
}

// How many logged git runs start with `head` and hold `part`.
long runs(const std::vector<std::string>& log, std::string_view head, std::string_view part = "") {
  return std::count_if(log.begin(), log.end(),
                       [&](const std::string& l) { return l.starts_with(head) && l.find(part) != std::string::npos; });
}

TEST(ListCommand, OnlyTheTasksOfTheSelectedColumnsRun) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  sb.add_worktree(repo, "a");
  sb.take_log();
  ASSERT_TRUE(sb.qv({"list"}, repo).ok());
  auto full = sb.take_log();
  EXPECT_TRUE(ran(full, "status")) << qvtest::read_file(sb.log()).value_or("");

  sb.list_config("columns = [\"branch\", \"ci\"]\n");
  auto r = sb.qv({"list"}, repo);
  ASSERT_TRUE(r.ok()) << r.err;
  auto narrow = sb.take_log();
  EXPECT_FALSE(ran(narrow, "status"));
  EXPECT_FALSE(ran(narrow, "merge-tree"));
  EXPECT_LT(narrow.size(), full.size());
}

TEST(ListCommand, ATimeBudgetEndsAHungGitPromptlyAndSilently) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  sb.add_worktree(repo, "a");
  // Long enough for the listing before the first rows on a loaded machine, which the budget
  // also bounds; the hung status is what it must end.
  sb.list_config("timeout-ms = 3000\n");
  sb.set_env("QVTEST_HANG", "status");
  auto start = std::chrono::steady_clock::now();
  auto r = sb.qv({"list"}, repo);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.err;
  // Far below the ten minutes the hung git would take.
  EXPECT_LT(took, 300s);
  EXPECT_EQ(r.err.find("timed out"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Showing 2 worktrees"), std::string::npos) << r.err;
  EXPECT_EQ(row_names(r.out), (std::vector<std::string>{"main", "a"}));
}

TEST(ListCommand, FailedTasksAreSummarisedAfterTheTable) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  sb.set_env("QVTEST_FAIL", "status");
  auto r = sb.qv({"list"}, repo);
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_NE(r.err.find("▲ 3 tasks failed:\nmain: working-tree diff ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nmain: merge-conflict check ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nmain: working-tree conflict check ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("↳ To create a diagnostic file, run with -vv\n"), std::string::npos) << r.err;
  // The footer comes before the failures.
  EXPECT_LT(r.err.find("Showing 1 worktree"), r.err.find("tasks failed"));
}

TEST(ListCommand, GitProcessesBeforeTheFirstOutputDoNotGrowWithRows) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  sb.set_env("QUORVEL_SKELETON_ONLY", "1");
  ASSERT_TRUE(sb.qv({"list"}, repo).ok());  // the first run also detects and stores the default branch
  sb.take_log();
  ASSERT_TRUE(sb.qv({"list"}, repo).ok());
  size_t one = sb.take_log().size();
  for (auto name : {"a", "b", "c", "d", "e"}) sb.add_worktree(repo, name);
  sb.take_log();
  auto r = sb.qv({"list"}, repo);
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(sb.take_log().size(), one);
}

// However the list is asked for, the worktree list started at start-up is the one the
// collection reads: git lists the worktrees once, and every worktree's row has its changes.
TEST(ListCommand, TheWorktreeListStartedAtStartUpIsReadOnce) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  auto wt = sb.add_worktree(repo, "topic");
  qvtest::write_file(wt / "new.txt", "new\n");
  fs::create_directories(wt / "sub");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path dir;
  };
  const std::vector<Case> cases{
      {"plain", {"list"}, repo},
      {"json", {"list", "--format=json"}, repo},
      {"branches", {"list", "--branches"}, repo},
      {"-C", {"-C", repo.string(), "list"}, sb.root()},
      {"linked subdirectory", {"list"}, wt / "sub"},
      {"skeleton only", {"list"}, repo},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.name) == "skeleton only") sb.set_env("QUORVEL_SKELETON_ONLY", "1");
    sb.take_log();
    auto r = sb.qv(c.args, c.dir);
    ASSERT_TRUE(r.ok()) << c.name << "\n" << r.err;
    auto log = sb.take_log();
    const std::string joined = qvtest::CountingGit::joined(log);
    EXPECT_EQ(runs(log, "worktree list"), 1) << c.name << "\n" << joined;
    EXPECT_EQ(runs(log, "--no-optional-locks status"), std::string_view(c.name) == "skeleton only" ? 0 : 2)
        << c.name << "\n" << joined;
    if (std::string_view(c.name) == "json") {
      EXPECT_NE(r.out.find("\"untracked\": true"), std::string::npos) << r.out;
    }
  }
}

// A branch behind the default branch is settled by the batch counts alone, even on a first
// run: no merge base, merge, diff or commit count of that pair; the worktree list is read once.
TEST(ListCommand, ABranchBehindTheDefaultBranchIsSettledByTheBatchCounts) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  sb.add_worktree(repo, "behind");
  sb.commit_file(repo, "later.txt", "later\n", "later");
  sb.take_log();
  auto r = sb.qv({"list", "--format=json"}, repo);
  ASSERT_TRUE(r.ok()) << r.err;
  auto log = sb.take_log();
  const std::string joined = qvtest::CountingGit::joined(log);
  for (auto word : {"merge-base", "merge-tree", "diff-tree", "rev-list"}) EXPECT_FALSE(ran(log, word)) << word << ":\n" << joined;
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("worktree list"); }), 1)
      << joined;
  auto row = r.out.find("\"branch\": \"behind\"");
  ASSERT_NE(row, std::string::npos) << r.out;
  std::string rest = r.out.substr(row);
  for (auto part : {"\"ahead\": 0", "\"behind\": 1", "\"reason\": \"ancestor\"", "\"merge_conflicts\": false",
                    "\"state\": \"integrated\""})
    EXPECT_NE(rest.find(part), std::string::npos) << part << "\n" << rest;
}

// Worktrees ahead1 … aheadN, each with a commit of its own.
void add_ahead_worktrees(ListSandbox& sb, const fs::path& repo, int n) {
  for (int i = 1; i <= n; ++i) {
    auto wt = sb.add_worktree(repo, "ahead" + std::to_string(i));
    sb.commit_file(wt, "own" + std::to_string(i) + ".txt", "own\n", "own");
  }
}

// Branches with commits of their own, on a first run: their merge bases, diffs, merges and the
// paths each side changed come from one batch run each (ten are too few to share out) instead
// of a run of each per branch. A branch without shared history is told apart by its merge
// base, with no count of the default branch's commits.
TEST(ListCommand, BranchesAheadOfTheDefaultBranchShareBatchRuns) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  add_ahead_worktrees(sb, repo, 10);
  auto lone = sb.root() / "repo.lone";
  sb.git({"worktree", "add", "-q", "--orphan", "-b", "lone", lone.string()}, repo);
  sb.commit_file(lone, "lone.txt", "lone\n", "lone");
  sb.commit_file(repo, "later.txt", "later\n", "later");
  sb.take_log();
  auto r = sb.qv({"list", "--format=json"}, repo);
  ASSERT_TRUE(r.ok()) << r.err;
  auto log = sb.take_log();
  const std::string joined = qvtest::CountingGit::joined(log);
  auto count = [&](std::string_view head, std::string_view part) { return runs(log, head, part); };
  EXPECT_EQ(count("merge-base", ""), 0) << joined;
  EXPECT_EQ(count("rev-parse", "..."), 1) << joined;
  EXPECT_EQ(count("merge-tree", ""), 1) << joined;
  EXPECT_EQ(count("merge-tree", "--stdin"), 1) << joined;
  EXPECT_EQ(count("diff-tree", ""), 2) << joined;
  EXPECT_EQ(count("diff-tree", "--stdin"), 2) << joined;
  EXPECT_EQ(count("diff-tree", "--shortstat"), 1) << joined;
  EXPECT_EQ(count("diff-tree", "--raw"), 1) << joined;
  EXPECT_EQ(count("rev-list", ""), 0) << joined;
  auto row = r.out.find("\"branch\": \"lone\"");
  ASSERT_NE(row, std::string::npos) << r.out;
  for (auto part : {"\"orphan\": true", "\"state\": \"orphan\""})
    EXPECT_NE(r.out.find(part, row), std::string::npos) << part << "\n" << r.out.substr(row);
  for (int i = 1; i <= 10; ++i) {
    auto row = r.out.find("\"branch\": \"ahead" + std::to_string(i) + "\"");
    ASSERT_NE(row, std::string::npos) << r.out;
    std::string rest = r.out.substr(row);
    for (auto part : {"\"ahead\": 1", "\"behind\": 1", "\"merge_conflicts\": false"})
      EXPECT_NE(rest.find(part), std::string::npos) << part << "\n" << rest;
  }
}

// The merge bases, diffs and merges of a first run do not wait for the ahead/behind counts:
// with the counting run hung until the budget ends it, they still ran.
TEST(ListCommand, BranchBatchesRunWhileTheCountsAreAsked) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  add_ahead_worktrees(sb, repo, 3);
  sb.commit_file(repo, "later.txt", "later\n", "later");
  // Long enough for the rest of the run on a loaded machine; the hung count is what it ends.
  sb.list_config("timeout-ms = 3000\n");
  // Only the counting run names a branch's full reference.
  sb.set_env("QVTEST_HANG", "refs/heads/ahead1");
  sb.take_log();
  auto r = sb.qv({"list", "--format=json"}, repo);
  ASSERT_TRUE(r.ok()) << r.err;
  auto log = sb.take_log();
  const std::string joined = qvtest::CountingGit::joined(log);
  ASSERT_TRUE(ran(log, "refs/heads/ahead1")) << joined;
  auto started = [&](std::string_view head, std::string_view part) { return runs(log, head, part) > 0; };
  EXPECT_TRUE(started("rev-parse", "...")) << joined;
  EXPECT_TRUE(started("diff-tree", "--stdin")) << joined;
  EXPECT_TRUE(started("merge-tree", "--stdin")) << joined;
}

// Without rows of a kind of branch no such branch's age is shown or sorted by: those branches
// are listed once and without their dates (git reads no commit for them). With such rows they
// are listed once with dates, and the branch rows come newest first.
TEST(ListCommand, BranchDatesAreListedOnlyForBranchRows) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  sb.add_worktree(repo, "wt");
  for (auto [name, epoch] : {std::pair{"older", 1600000000}, std::pair{"newer", 1700000000}}) {
    sb.git({"checkout", "-q", "-b", name, "main"}, repo);
    sb.commit_at(repo, std::string(name) + ".txt", epoch);
  }
  sb.git({"checkout", "-q", "main"}, repo);
  sb.take_log();
  // The listings of `refs/heads/` and of `refs/remotes/` in one run: (dated, undated) each.
  auto listings = [&](const std::vector<std::string>& args) {
    auto r = sb.qv(args, repo);
    EXPECT_TRUE(r.ok()) << r.err;
    auto log = sb.take_log();
    auto count = [&](const std::string& kind, bool dated) {
      return std::count_if(log.begin(), log.end(), [&](const std::string& l) {
        return l.starts_with("for-each-ref") && l.ends_with(" " + kind) &&
               (l.find("committerdate") != std::string::npos) == dated;
      });
    };
    const std::string joined = qvtest::CountingGit::joined(log);
    return std::tuple{std::pair{count("refs/heads/", true), count("refs/heads/", false)},
                      std::pair{count("refs/remotes/", true), count("refs/remotes/", false)}, r.out, joined};
  };
  using Counts = std::pair<long, long>;
  {
    auto [heads, remotes, out, log] = listings({"list"});
    EXPECT_EQ(heads, (Counts{0, 1})) << log;
    EXPECT_EQ(remotes, (Counts{0, 1})) << log;
  }
  {
    auto [heads, remotes, out, log] = listings({"list", "--remotes"});
    EXPECT_EQ(heads, (Counts{0, 1})) << log;
    EXPECT_EQ(remotes, (Counts{1, 0})) << log;
  }
  auto [heads, remotes, out, log] = listings({"list", "--branches"});
  EXPECT_EQ(heads, (Counts{1, 0})) << log;
  EXPECT_EQ(remotes, (Counts{0, 1})) << log;
  auto names = row_names(out);
  auto newer = std::find(names.begin(), names.end(), "newer");
  auto older = std::find(names.begin(), names.end(), "older");
  ASSERT_TRUE(newer != names.end() && older != names.end()) << out;
  EXPECT_LT(newer, older) << out;
}

TEST(ListCommand, AWarmRunStartsFewerGitProcessesThanAColdOne) {
  ListSandbox sb;
  auto repo = sb.make_repo();
  for (auto name : {"a", "b", "c"}) {
    auto wt = sb.add_worktree(repo, name);
    sb.commit_at(wt, std::string(name) + ".txt", 1700000000);
  }
  sb.git({"branch", "merged"}, repo);
  sb.take_log();
  ASSERT_TRUE(sb.qv({"list", "--branches"}, repo).ok());
  size_t cold = sb.take_log().size();
  ASSERT_TRUE(sb.qv({"list", "--branches"}, repo).ok());
  size_t warm = sb.take_log().size();
  EXPECT_LT(warm, cold) << "cold " << cold << ", warm " << warm;
}


}  // namespace

namespace {

// A worktree whose path is no UTF-8: listed with its path escaped, its tasks run on the
// path's bytes, and the other commands that read the worktree list go on.
TEST(ListCommand, AWorktreePathThatIsNoUtf8IsShownEscapedAndItsTasksRun) {
  ListSandbox sb;
  sb.set_env("NO_COLOR", "1");
  sb.set_env("COLUMNS", "200");
  auto repo = sb.make_repo();
  const fs::path odd = sb.root() / "repo.b\xff" "d";
  sb.git({"worktree", "add", "-q", "-b", "odd", odd.string()}, repo);
  qvtest::write_file(odd / "new.txt", "x\n");
  auto r = sb.qv({"list"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string row = row_of(r.out, "odd");
  EXPECT_NE(row.find("../repo.b\\xffd"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\xff'), std::string::npos);
  EXPECT_NE(row.find("?"), std::string::npos) << row;  // its untracked file was seen
  EXPECT_EQ(r.err.find("invalid utf-8"), std::string::npos) << r.err;

  auto other = sb.qv({"step", "prune", "--dry-run"}, repo);
  EXPECT_EQ(other.exit_code, 0) << other.err;
}

// A worktree on an unborn branch: the cells no task can fill are empty, not "·".
TEST(ListCommand, AnUnbornWorktreeShowsEmptyCellsNotPlaceholders) {
  ListSandbox sb;
  sb.set_env("NO_COLOR", "1");
  sb.set_env("COLUMNS", "200");
  auto repo = sb.make_repo();
  sb.git({"worktree", "add", "-q", "--orphan", "-b", "fresh", (sb.root() / "repo.fresh").string()}, repo);
  auto r = sb.qv({"list", "--full"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string row = row_of(r.out, "fresh");
  ASSERT_FALSE(row.empty()) << r.out;
  EXPECT_EQ(row.find("·"), std::string::npos) << r.out;
  EXPECT_NE(row.find("../repo.fresh"), std::string::npos) << row;
}

}  // namespace

namespace {

// Links forced onto a pipe: the escape sequences go, so the URL cell keeps the whole URL
// instead of a link's short text; with colour forced too the link itself survives.
TEST(ListCommand, ForcedLinksOffATerminalKeepTheWholeUrl) {
  ListSandbox sb;
  sb.set_env("COLUMNS", "200");
  sb.set_env("FORCE_HYPERLINK", "1");
  sb.set_env("QUORVEL_TEST_SKIP_URL_HEALTH_CHECK", "1");
  auto repo = sb.make_repo();
  qvtest::write_file(repo / ".config/qv.toml", "[list]\nurl = \"http://localhost:12107/{{ branch }}\"\n");
  auto piped = sb.qv({"list"}, repo);
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_NE(row_of(piped.out, "main").find("http://localhost:12107/main"), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;

  sb.set_env("CLICOLOR_FORCE", "1");
  auto coloured = sb.qv({"list"}, repo);
  ASSERT_EQ(coloured.exit_code, 0) << coloured.err;
  EXPECT_NE(coloured.out.find("\x1b]8;;http://localhost:12107/main\x1b\\:12107\x1b]8;;\x1b\\"), std::string::npos)
      << coloured.out;
}

}  // namespace
