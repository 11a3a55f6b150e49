// How long `qv list` waits for its answers. A wrapper on PATH makes every git command whose
// words hold SLOW_ON take SLOW_FOR seconds before it runs. Without `[list] timeout-ms` (or with
// `--full`) the table waits for every answer, however slow, and shows it; with a budget the
// cells still owed at its end show "·", silently. Either way nothing the listing started runs
// on once it has returned.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bounded_run.hpp"
#include "support/git_wrapper.hpp"
#include "support/sandbox.hpp"
#include "support/sandbox_processes.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;

class ListWait : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = sb.make_repo();
    sb.git({"worktree", "add", "-q", "-b", "feature", feature().string()}, repo);
    qvtest::write_file(feature() / "feature.txt", "feature\n");
    sb.git({"add", "feature.txt"}, feature());
    sb.git({"commit", "-q", "-m", "feature"}, feature());
    qvtest::write_file(feature() / "untracked.txt", "x\n");
    // A remote-tracking branch no local branch follows: a row of its own with --remotes.
    sb.git({"update-ref", "refs/remotes/origin/topic", "feature"}, repo);
    sb.set_env("NO_COLOR", "1");
    qvtest::install_git_wrapper(sb, "slow-bin",
                                "case \"$*\" in *\"$SLOW_ON\"*)\n"
                                "  echo \"$*\" >> " + qvtest::sh_quote(slow_log().string()) + "; sleep \"$SLOW_FOR\";;\n"
                                "esac\n");
  }

  fs::path feature() const { return sb.root() / "repo.feature"; }
  fs::path slow_log() const { return sb.root() / "slow.log"; }

  // Each row up to its commit column (the commit ids differ from run to run), right-trimmed.
  std::vector<std::string> rows_before_commits(const std::string& out) {
    std::vector<std::string> ids;
    for (const char* name : {"main", "feature"}) {
      std::string id = sb.git({"rev-parse", "--short", name}, repo);
      ids.push_back(id.substr(0, id.find('\n')));
    }
    std::vector<std::string> rows;
    for (const auto& line : qvtest::split_lines(out)) {
      size_t cut = line.find("  Commit");
      for (const auto& id : ids)
        if (auto at = line.find(id); at != std::string::npos) cut = at;
      std::string row = line.substr(0, cut);
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  }

  // Each row up to the header's `column` (counted in characters, one column each here),
  // right-trimmed.
  static std::vector<std::string> rows_before_column(const std::string& out, const std::string& column) {
    auto is_lead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    auto lines = qvtest::split_lines(out);
    if (lines.empty()) return {};
    const std::string& header = lines.front();
    const size_t at = std::min(header.find("  " + column), header.size());
    const auto columns = std::count_if(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(at), is_lead);
    std::vector<std::string> rows;
    for (const auto& line : lines) {
      size_t end = 0;
      for (std::ptrdiff_t seen = 0; end < line.size(); ++end)
        if (is_lead(line[end]) && seen++ == columns) break;
      std::string row = line.substr(0, end);
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  }

  qvtest::Sandbox sb;
  qvtest::EndsSandboxProcesses ends{sb};
  fs::path repo;
};

struct WaitCase {
  const char* name;
  const char* slow_on;
  const char* config;  // the user configuration
  std::vector<std::string> args;
  std::vector<std::string> rows;  // the header and each row, up to the commit column
  const char* footer;             // stderr is a blank line and the footer, nothing else
  // Seconds each slow git takes: past a budget it never answers, so that the budget, not the
  // machine's load, decides what is owed.
  const char* slow_for = "4";
};

const std::vector<std::string> kAnswered = {
    "  Branch        Status       @±        ^↕        ^…±     Remote⇅  Path",
    "@ main              ^                                             .",
    "+ feature         ? ↑       +1        ↑1        +1                ../repo.feature",
    "| origin/topic     /↑                 ↑1        +1",
};

TEST_F(ListWait, TheTableWaitsForEveryAnswerUnlessABudgetIsSet) {
  const std::vector<WaitCase> cases = {
      // No budget: the counts and the merges, however slow, are in the table.
      {"slow counts", "ahead-behind", "", {"list", "--remotes"}, kAnswered,
       "○ Showing 2 worktrees, 1 remote branch, 1 with changes, 2 ahead\n"},
      {"slow merges", "merge-tree", "", {"list", "--remotes"}, kAnswered,
       "○ Showing 2 worktrees, 1 remote branch, 1 with changes, 2 ahead\n"},
      {"a zero budget is none", "merge-tree", "[list]\ntimeout-ms = 0\n", {"list", "--remotes"}, kAnswered,
       "○ Showing 2 worktrees, 1 remote branch, 1 with changes, 2 ahead\n"},
      {"--full has no budget", "ahead-behind", "[list]\ntimeout-ms = 500\n", {"list", "--remotes", "--full"},
       {"  Branch        Status       @±        ^↕        ^…±     Remote⇅  CI     Path",
        "@ main              ^                                                    .",
        "+ feature         ? ↑       +1        ↑1        +1                       ../repo.feature",
        "| origin/topic     /↑                 ↑1        +1"},
       "○ Showing 2 worktrees, 1 remote branch, 1 with changes, 2 ahead\n"},
      // A budget that ends first: what is owed shows "·", with no warning; without the
      // counts the facts that wait for them are owed too, and the footer counts none.
      {"budget before the merges", "merge-tree", "[list]\ntimeout-ms = 3000\n", {"list", "--remotes"},
       {kAnswered[0], kAnswered[1], "+ feature         ? ·       +1        ↑1        +1                ../repo.feature",
        "| origin/topic     /·                 ↑1        +1"},
       "○ Showing 2 worktrees, 1 remote branch, 1 with changes, 2 ahead\n", "60"},
      {"budget before the counts", "ahead-behind", "[list]\ntimeout-ms = 3000\n", {"list", "--remotes"},
       {kAnswered[0], "@ main          ·  ·^··       ·                             ·     .",
        "+ feature       ·  ····       ·         ·         ·         ·     ../repo.feature",
        "| origin/topic     /··                  ·         ·         ·"},
       "○ Showing 2 worktrees, 1 remote branch\n", "60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing kept from an earlier case answers for git.
    fs::remove_all(repo / ".git" / "qv" / "cache");
    fs::remove(slow_log());
    qvtest::write_file(sb.user_config_path(), c.config);
    sb.set_env("SLOW_ON", c.slow_on);
    sb.set_env("SLOW_FOR", c.slow_for);
    auto r = qvtest::qv_bounded(sb, c.args, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(qvtest::contains(qvtest::read_file(slow_log()).value_or(""), c.slow_on)) << "no slow git ran";
    EXPECT_EQ(rows_before_commits(r.out), c.rows) << r.out;
    EXPECT_EQ(r.err, std::string("\n") + c.footer);
    qvtest::end_processes_of(sb);
  }
}

// The calls the rows are made of run to their end, however far past the budget: each one named
// late answers only once the budget, which starts before them, is spent (measured from its own
// start, so load cannot make it shorter), and the worktree list waits for a branch listing to
// have answered. The rows are drawn with their short commits and subjects (the commit lookup
// being one of those calls), every task's cell owed, and qv succeeds. Only a lookup that fails,
// however late, leaves the commits out, and says so.
TEST_F(ListWait, ABudgetNeverCutsTheListingsTheRowsAreMadeOf) {
  struct Case {
    const char* name;
    const char* late;  // which calls answer late: "branches", "worktrees", "log"
    std::vector<std::string> args;
    std::vector<std::string> rows;
    const char* footer;
    bool log_fails = false;
  };
  const std::vector<std::string> all_rows = {
      "  Branch        Status       @±        ^↕        ^…±     Remote⇅  Path",
      "@ main          ·  ·^··       ·                             ·     .",
      "+ feature       ·  ····       ·         ·         ·         ·     ../repo.feature",
      "/ side             /··                  ·         ·         ·",
      "| origin/topic     /··                  ·         ·         ·"};
  const char* all_footer = "○ Showing 2 worktrees, 1 branch, 1 remote branch\n";
  const std::vector<Case> cases = {
      {"the branch listings", "branches", {"list", "--branches", "--remotes"}, all_rows, all_footer},
      {"the worktree list too", "branches worktrees", {"list", "--branches", "--remotes"}, all_rows, all_footer},
      {"the worktree list without branch rows", "branches worktrees", {"list"},
       {"  Branch   Status       @±        ^↕        ^…±     Remote⇅  Path",
        "@ main     ·  ·^··       ·                             ·     .",
        "+ feature  ·  ····       ·         ·         ·         ·     ../repo.feature"},
       "○ Showing 2 worktrees\n"},
      {"the commit lookup", "log", {"list", "--branches", "--remotes"}, all_rows, all_footer},
      {"a failed commit lookup", "log", {"list", "--branches", "--remotes"}, all_rows, all_footer, true},
  };
  sb.git({"branch", "side", "main"}, repo);
  // The commit and subject each row shows, in row order.
  std::vector<std::pair<std::string, std::string>> commits;
  for (const char* name : {"main", "feature", "side", "origin/topic"}) {
    std::string line = sb.git({"log", "-1", "--format=%h %s", name}, repo);
    line = line.substr(0, line.find('\n'));
    commits.emplace_back(line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1));
  }
  const fs::path answered = sb.root() / "answered";
  qvtest::install_git_wrapper(
      sb, "listing-bin",
      "uptime_ms() { local up; read -r up _ < /proc/uptime; up=${up/./}; echo $(( 10#$up * 10 )); }\n"
      "after_budget() { local begun; begun=$(uptime_ms); until (( $(uptime_ms) - begun > BUDGET_MS )); do sleep 0.01; done; }\n"
      "case \"$*\" in\n"
      "  \"for-each-ref \"*\" refs/heads/\"|\"for-each-ref \"*\" refs/remotes/\") if [[ $LATE == *branches* ]]; then\n"
      "    after_budget; echo \"$*\" >> " + qvtest::sh_quote(slow_log().string()) + "; fi; : > " + qvtest::sh_quote(answered.string()) + ";;\n"
      "  \"worktree list\"*) if [[ $LATE == *worktrees* ]]; then\n"
      "    for _ in $(seq 6000); do [ -e " + qvtest::sh_quote(answered.string()) + " ] && break; sleep 0.01; done\n"
      "    echo \"$*\" >> " + qvtest::sh_quote(slow_log().string()) + "; fi;;\n"
      "  \"log --no-walk\"*) if [[ $LATE == *log* ]]; then after_budget; echo \"$*\" >> " + qvtest::sh_quote(slow_log().string()) + "; fi\n"
      "    if [ -n \"$LOG_FAILS\" ]; then exit 128; fi;;\n"
      "esac\n");
  sb.set_env("BUDGET_MS", "300");
  sb.set_env("SLOW_ON", "no command has these words");
  qvtest::write_file(sb.user_config_path(), "[list]\ntimeout-ms = 300\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repo / ".git" / "qv" / "cache");
    fs::remove(slow_log());
    fs::remove(answered);
    sb.set_env("LATE", c.late);
    sb.set_env("LOG_FAILS", c.log_fails ? "1" : "");
    auto r = qvtest::qv_bounded(sb, c.args, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string slow = qvtest::read_file(slow_log()).value_or("");
    if (qvtest::contains(c.late, "branches")) EXPECT_TRUE(qvtest::contains(slow, "refs/heads/")) << slow;
    if (qvtest::contains(c.late, "worktrees")) EXPECT_TRUE(qvtest::contains(slow, "worktree list")) << slow;
    if (qvtest::contains(c.late, "log")) EXPECT_TRUE(qvtest::contains(slow, "log --no-walk")) << slow;
    EXPECT_EQ(rows_before_column(r.out, "Commit"), c.rows) << r.out;
    const auto lines = qvtest::split_lines(r.out);
    if (c.log_fails) {
      EXPECT_TRUE(r.err.starts_with("▲ Failed to batch-fetch commit details: git log --no-walk ")) << r.err;
      EXPECT_TRUE(r.err.ends_with(" failed (exit code 128)\n\n" + std::string(c.footer))) << r.err;
      for (size_t i = 1; i < lines.size(); ++i) EXPECT_FALSE(qvtest::contains(lines[i], commits[0].first)) << r.out;
      qvtest::end_processes_of(sb);
      continue;
    }
    for (size_t i = 1; i < c.rows.size(); ++i) {
      ASSERT_LT(i, lines.size()) << r.out;
      const auto& [id, subject] = commits[i - 1];
      EXPECT_TRUE(qvtest::contains(lines[i], "  " + id + "  ")) << id << " not in row " << i << ":\n" << r.out;
      EXPECT_TRUE(qvtest::contains(lines[i], subject)) << subject << " not in row " << i << ":\n" << r.out;
    }
    EXPECT_EQ(r.err, std::string("\n") + c.footer);
    qvtest::end_processes_of(sb);
  }
}

// Once `qv list` has returned, no process it started runs: no second listing, no git
// command, no helper of one, whether the answers were slow or a remote never answered.
TEST_F(ListWait, NothingTheListingStartedOutlivesIt) {
  struct Case {
    const char* name;
    const char* slow_on;
    bool hung_remote;  // the default branch is asked of a remote whose ssh never answers
  };
  const Case cases[] = {
      {"slow counts", "ahead-behind", false},
      {"a remote that hangs", "no command has these words", true},
  };
  fs::path ssh = sb.root() / "silent-ssh";
  qvtest::write_file(ssh, "#!/bin/sh\nsleep 60\n");
  fs::permissions(ssh, fs::perms::owner_all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repo / ".git" / "qv" / "cache");
    sb.set_env("SLOW_ON", c.slow_on);
    sb.set_env("SLOW_FOR", "4");
    if (c.hung_remote) {
      sb.git({"remote", "add", "origin", "ssh://example.invalid/x.git"}, repo);
      sb.git({"update-ref", "-d", "refs/remotes/origin/topic"}, repo);
      // The first case stored the default branch it found; this one asks the remote.
      sb.run({"git", "config", "--unset-all", "quorvel.default-branch"}, repo);
      sb.set_env("GIT_SSH_COMMAND", qvtest::sh_quote(ssh.string()));
    }
    auto r = qvtest::qv_bounded(sb, {"list", "--remotes"}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(qvtest::contains(r.out, "feature")) << r.out;
    // A child ended at the end may take a moment to go.
    bool none = qvtest::eventually([&] { return qvtest::processes_of(sb).empty(); }, std::chrono::seconds(2));
    EXPECT_TRUE(none) << qvtest::describe(qvtest::processes_of(sb));
    qvtest::end_processes_of(sb);
  }
}

// A git that outlives a 300 ms budget and only then starts a long child of its own, and any git
// of the work the budget bounds begun once it was spent, which starts one at once: a wrapper on
// PATH tells the budget spent from the age of the qv that started it. Wherever such a git runs
// (a worktree's status inside the tasks' work, the counts beside the rows), nothing of it lives
// once `qv list` has returned. The start-up's queries and the calls the rows are made of (the
// listings and the commit lookup), which run to their end, answer at once however late.
TEST_F(ListWait, NoChildStartedAfterTheBudgetOutlivesTheListing) {
  struct Case {
    const char* name;
    const char* late_on;  // the words of the git that waits for the budget to be spent
  };
  const Case cases[] = {
      {"a worktree's status", "status --porcelain"},
      {"the counts beside the rows", "ahead-behind"},
  };
  const fs::path late_log = sb.root() / "late.log";
  qvtest::install_git_wrapper(sb, "late-bin",
                              qvtest::parent_age_function() +
                                  "bounded=1\n"
                                  "case \"$*\" in --version|\"config --list\"*|\"rev-parse --git-common-dir\"*) bounded=;;\n"
                                  "  \"worktree list\"*|\"for-each-ref \"*\" refs/heads/\"|\"for-each-ref \"*\" refs/remotes/\"|\"log --no-walk\"*) bounded=;;\n"
                                  "esac\n"
                                  "if [ -n \"$bounded\" ]; then\n"
                                  "  case \"$*\" in *\"$LATE_ON\"*)\n"
                                  "    until (( $(parent_age_ms) >= BUDGET_MS )); do sleep 0.01; done;;\n"
                                  "  esac\n"
                                  "  if (( $(parent_age_ms) >= BUDGET_MS )); then\n"
                                  "    sleep 1000 & echo \"$$ $! $*\" >> " + qvtest::sh_quote(late_log.string()) + "; wait; exit 1\n"
                                  "  fi\n"
                                  "fi\n");
  sb.set_env("BUDGET_MS", "300");
  sb.set_env("SLOW_ON", "no command has these words");
  qvtest::write_file(sb.user_config_path(), "[list]\ntimeout-ms = 300\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repo / ".git" / "qv" / "cache");
    fs::remove(late_log);
    sb.set_env("LATE_ON", c.late_on);
    auto r = qvtest::qv_bounded(sb, {"list", "--remotes"}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(qvtest::contains(r.out, "feature")) << r.out;
    const std::string late = qvtest::read_file(late_log).value_or("");
    EXPECT_TRUE(qvtest::contains(late, c.late_on)) << "no long child started by the waiting git:\n" << late;
    bool none = qvtest::eventually([&] { return qvtest::processes_of(sb).empty(); }, std::chrono::seconds(2));
    EXPECT_TRUE(none) << qvtest::describe(qvtest::processes_of(sb)) << "started late:\n" << late;
    qvtest::end_processes_of(sb);
  }
}

}  // namespace
