// `qv list` draws its table: piped it prints the final table once (no escape sequences
// with colour off); on a terminal (a tmux pane) the live table fills in place and its final
// screen equals the piped table.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;

using qvtest::split_lines;

class ListTable : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = sb.make_repo();
    sb.git({"worktree", "add", "-q", "-b", "feature", (sb.root() / "repo.feature").string()}, repo);
    sb.commit_file(sb.root() / "repo.feature", "f.txt", "one\ntwo\n", "Feature work");
    // Newer than the first commit whatever the clock does during the test: a fixed order.
    auto amended = sb.run({"sh", "-c", "GIT_COMMITTER_DATE=2090-01-01T00:00:00Z git commit -q --amend --no-edit"},
                          sb.root() / "repo.feature");
    ASSERT_EQ(amended.exit_code, 0) << amended.err;
    qvtest::write_file(sb.root() / "repo.feature" / "untracked.txt", "x\n");
    sb.git({"worktree", "add", "-q", "--detach", (sb.root() / "repo.detached").string()}, repo);
    sb.git({"branch", "idle"}, repo);
  }
  qvtest::Sandbox sb;
  fs::path repo;
};

TEST_F(ListTable, PipedTableAtWidths) {
  sb.set_env("NO_COLOR", "1");
  struct Case {
    std::string columns;
    std::vector<std::string> out;
    std::string footer;
  };
  const std::vector<Case> cases = {
      {"40",
       {"  Branch   Status       @±        ^↕", "@ main         ^", "+ feature    ? ↑       +1        ↑1",
        "+ " + std::string("DETACHED") + "     ⊘_", "/ idle        /_"},
       "○ Showing 3 worktrees, 1 branch, 1 with\n  changes, 1 ahead, hidden: ^…±,\n  Remote⇅, Path, Commit, Age, Message"},
      {"80",
       {"  Branch   Status       @±        ^↕        ^…±     Path              Commit",
        "@ main         ^                                    .                 DETACHED",
        "+ feature    ? ↑       +1        ↑1        +2       ../repo.feature   FEATURE",
        "+ DETACHED     ⊘_                                    ../repo.detached  DETACHED",
        "/ idle        /_                                                      DETACHED"},
       "○ Showing 3 worktrees, 1 branch, 1 with changes, 1 ahead, hidden: Remote⇅, Age,\n  Message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    sb.set_env("COLUMNS", c.columns);
    auto r = sb.qv({"list", "--branches"}, repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    auto lines = split_lines(r.out);
    const std::string short_head = sb.git({"rev-parse", "--short", "HEAD"}, repo).substr(0, 7);
    auto expected = c.out;
    const std::string feature_head =
        sb.git({"rev-parse", "--short", "HEAD"}, sb.root() / "repo.feature").substr(0, 7);
    for (auto& l : expected) {
      for (size_t at; (at = l.find("DETACHED")) != std::string::npos;) l.replace(at, 8, short_head);
      for (size_t at; (at = l.find("FEATURE")) != std::string::npos;) l.replace(at, 7, feature_head);
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(r.err, "\n" + c.footer + "\n");
  }
}

// Runs `qv list` in a detached tmux pane of the given size and returns the pane's text once
// it finished (lines, trailing blanks removed by tmux).
std::vector<std::string> live_screen(qvtest::Sandbox& sb, const fs::path& repo, int width, int height) {
  const std::string socket = "qv-list-" + std::to_string(::getpid()) + "-" + std::to_string(width) + "x" +
                             std::to_string(height);
  const fs::path done = sb.root() / ("done-" + socket);
  const std::string script = "cd " + qvtest::sh_quote(repo.string()) + " && " + qvtest::sh_quote(QV_BINARY_PATH) +
                             " list --branches; touch " + qvtest::sh_quote(done.string()) + "; sleep 60";
  auto started = sb.run({"tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-x", std::to_string(width),
                         "-y", std::to_string(height), "sh", "-c", script},
                        repo);
  EXPECT_EQ(started.exit_code, 0) << started.err;
  EXPECT_TRUE(qvtest::eventually([&] { return fs::exists(done); }));
  auto captured = sb.run({"tmux", "-L", socket, "capture-pane", "-p", "-t", "0"}, repo);
  sb.run({"tmux", "-L", socket, "kill-server"}, repo);
  auto lines = split_lines(captured.out);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST_F(ListTable, LiveTableEndsAsThePipedTable) {
  if (sb.run({"sh", "-c", "command -v tmux"}, repo).exit_code != 0) GTEST_SKIP() << "tmux is not installed";
  sb.set_env("NO_COLOR", "1");
  sb.set_env("COLUMNS", "100");
  // More statuses than the live table lets run before its skeleton is drawn, each of a
  // worktree with an untracked file: those held back still reach the final screen.
  qvtest::write_file(sb.root() / "repo.detached" / "new.txt", "y\n");
  for (std::string name : {"more1", "more2"}) {
    sb.git({"worktree", "add", "-q", "-b", name, (sb.root() / ("repo." + name)).string()}, repo);
    qvtest::write_file(sb.root() / ("repo." + name) / "new.txt", "y\n");
  }
  auto piped = sb.qv({"list", "--branches"}, repo);
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  std::vector<std::string> expected = split_lines(piped.out);
  ASSERT_EQ(expected.size(), 7u);
  for (std::string path : {"repo.detached", "repo.more1", "repo.more2"}) {
    auto row = std::find_if(expected.begin(), expected.end(),
                            [&](const std::string& l) { return l.find(path) != std::string::npos; });
    ASSERT_NE(row, expected.end()) << path;
    EXPECT_NE(row->find('?'), std::string::npos) << *row;
  }
  expected.push_back("");
  for (const auto& l : split_lines(piped.err.substr(1))) expected.push_back(l);
  sb.unset_env("COLUMNS");

  // A tall pane: every row is live; the two reserved lines stay blank and nothing but the
  // table is on the screen.
  auto tall = live_screen(sb, repo, 100, 30);
  EXPECT_EQ(tall, expected);

  // A pane too short for the rows (6 rows, 8 lines: 2 shown while loading): the final
  // table is printed whole, scrolling the pane; its last lines stand above the cursor and
  // the two reserved blank lines.
  auto short_screen = live_screen(sb, repo, 100, 8);
  ASSERT_EQ(short_screen.size(), 5u);
  EXPECT_EQ(short_screen, std::vector<std::string>(expected.end() - 5, expected.end()));
}

TEST_F(ListTable, FirstOutputPrintsOnlyTheHeader) {
  sb.set_env("NO_COLOR", "1");
  sb.set_env("COLUMNS", "40");
  sb.set_env("QUORVEL_FIRST_OUTPUT", "1");
  auto r = sb.qv({"list"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  Branch   Status       @±        ^↕\n");
}

TEST_F(ListTable, CustomColumnsAndSelection) {
  sb.set_env("NO_COLOR", "1");
  sb.set_env("COLUMNS", "80");
  sb.git({"config", "quorvel.state.feature.vars.ticket", "QV-42"}, repo);
  qvtest::write_file(sb.user_config_path(),
                     "[list]\ncolumns = [\"Ticket\", \"branch\"]\n"
                     "[list.custom-columns.Ticket]\ntemplate = \"{{ vars.ticket }}\"\n");
  auto r = sb.qv({"list"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(split_lines(r.out),
            (std::vector<std::string>{"  Ticket  Branch", "@         main", "+ QV-42   feature",
                                      "+         " + sb.git({"rev-parse", "--short", "HEAD"}, repo).substr(0, 7)}));

  struct Bad {
    std::string config;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {"[list]\ncolumns = [\"brnch\"]\n", "Unknown column \"brnch\" in [list] columns. Valid columns: branch, status, "},
      {"[list]\ncolumns = [\"ci\", \"ci\"]\n", "Duplicate column \"ci\" in [list] columns"},
      {"[list.custom-columns.T]\ntemplate = \"{{ tiket }}\"\n", "tiket"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.config);
    qvtest::write_file(sb.user_config_path(), b.config);
    auto e = sb.qv({"list"}, repo);
    EXPECT_EQ(e.exit_code, 1);
    EXPECT_NE(e.err.find(b.message), std::string::npos) << e.err;
    EXPECT_EQ(e.out, "");
  }
}

}  // namespace
