// `qv switch` without a branch: the picker over the list's rows. Headless runs print the rows
// as JSON; interactive runs go through tmux: typing filters, Enter switches, alt-c creates,
// alt-x removes, Esc leaves, errors show after the picker has closed, and the terminal is
// sane afterwards.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "cache/kinds.hpp"
#include "support/counting_git.hpp"
#include "utils/text.hpp"
#include "support/sandbox.hpp"
#include "support/shell_facts.hpp"
#include "support/tmux_session.hpp"

namespace {

namespace fs = qvtest::fs;

class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::fix_shell_facts(sb);
    sb.set_env("NO_COLOR", "1");
    repo = fs::canonical(sb.make_repo());
    sb.git({"worktree", "add", "-q", "-b", "feature/auth", (repo.parent_path() / "repo.feature-auth").string()}, repo);
    sb.git({"branch", "topic"}, repo);
    cd_file = sb.root() / "cd-file";
    qvtest::write_file(cd_file, "");
    sb.set_env("QUORVEL_DIRECTIVE_CD_FILE", cd_file.string());
  }
  std::string directive() { return qvtest::read_file(cd_file).value_or("<missing>"); }

  qvtest::Sandbox sb;
  fs::path repo, cd_file;
};

// The line of the screen that shows `text`, empty when none does.
std::string screen_line_with(const std::string& screen, const std::string& text) {
  for (const auto& line : qvtest::split_lines(screen))
    if (line.find(text) != std::string::npos) return line;
  return "";
}

TEST_F(Picker, AHeadlessRunPrintsTheRowsItWouldShow) {
  sb.set_env("QUORVEL_PICKER_DRY_RUN", "1");
  auto run = sb.qv({"switch", "--branches"}, repo, "");  // stdin is no terminal: no error headless
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto doc = nlohmann::ordered_json::parse(run.out);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "rows");
  EXPECT_TRUE(doc["entries"].is_array());  // the preview texts: see the next test
  ASSERT_EQ(doc["rows"].size(), 3u) << run.out;
  // The current worktree first, then the other, then the branch without a worktree.
  EXPECT_EQ(doc["rows"][0].get<std::string>().rfind("@ main", 0), 0u) << doc["rows"][0];
  EXPECT_EQ(doc["rows"][1].get<std::string>().rfind("+ feature/auth", 0), 0u) << doc["rows"][1];
  EXPECT_EQ(doc["rows"][2].get<std::string>().rfind("/ topic", 0), 0u) << doc["rows"][2];
  for (const auto& row : doc["rows"]) EXPECT_EQ(row.get<std::string>().find('\x1b'), std::string::npos);
  EXPECT_EQ(directive(), "");

  // Without --branches only worktrees; the bench run prints nothing.
  auto worktrees = sb.qv({"select"}, repo, "");
  ASSERT_EQ(worktrees.exit_code, 0) << worktrees.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(worktrees.out)["rows"].size(), 2u);
  EXPECT_NE(worktrees.err.find("qv select is deprecated"), std::string::npos);
  sb.unset_env("QUORVEL_PICKER_DRY_RUN");
  sb.set_env("QUORVEL_PREVIEW_BENCH", "1");
  auto bench = sb.qv({"switch"}, repo, "");
  EXPECT_EQ(bench.exit_code, 0) << bench.err;
  EXPECT_EQ(bench.out, "");
}

// A custom column the picker cannot use is left out with a warning; the rows still come.
TEST_F(Picker, ACustomColumnErrorDisablesTheColumnsAndKeepsTheRows) {
  sb.set_env("QUORVEL_PICKER_DRY_RUN", "1");
  qvtest::write_file(sb.user_config_path(), "[list.custom-columns.Ticket]\ntemplate = \"{{ branch }}\"\nwidth = 0\n");
  auto run = sb.qv({"switch", "--branches"}, repo, "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(run.out)["rows"].size(), 3u) << run.out;
  EXPECT_NE(run.err.find("Custom columns disabled: Invalid [list.custom-columns.Ticket] width: must be at least 1"),
            std::string::npos)
      << run.err;
  // qv list itself still refuses them.
  auto list = sb.qv({"list"}, repo);
  EXPECT_EQ(list.exit_code, 1) << list.err;
}

// The picker's rows show the CI state the cache holds before any forge answers: a skeleton
// cut short still carries the pull request's number.
TEST_F(Picker, RowsShowTheCachedCiStateBeforeTheForgeAnswers) {
  sb.set_env("QUORVEL_PICKER_DRY_RUN", "1");
  sb.set_env("QUORVEL_SKELETON_ONLY", "1");
  sb.git({"remote", "add", "origin", "https://github.com/example/repo.git"}, repo);
  qv::cache::PrStatus status;
  status.ci_status = qv::cache::CiStatus::Passed;
  status.number = qv::cache::PrRef{4321, '#'};
  // Written for another head: outdated, and shown all the same until the forge is asked.
  qv::cache::write_ci_status(repo / ".git", {status, qv::utils::now_epoch_secs(), "0000000", "topic"});
  qv::cache::record_max_pr_number(repo / ".git", 4321);
  auto run = sb.qv({"switch", "--branches"}, repo, "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto rows = nlohmann::ordered_json::parse(run.out)["rows"];
  ASSERT_EQ(rows.size(), 3u) << run.out;
  EXPECT_NE(rows[2].get<std::string>().find("4321"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[0].get<std::string>().find("4321"), std::string::npos) << rows[0];
}

// The start-up markers in their order, headless runs included.
TEST_F(Picker, TheTraceMarksTheOptionsBeforeTheCollection) {
  sb.set_env("QUORVEL_PICKER_DRY_RUN", "1");
  sb.set_env("QUORVEL_VERBOSE", "2");
  auto run = sb.qv({"switch"}, repo, "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string trace = qvtest::read_file(repo / ".git" / "qv" / "logs" / "trace.jsonl").value_or("");
  size_t at = 0;
  for (const char* marker : {"Picker started", "Picker config resolved", "Picker layout detected",
                             "Picker estimate computed", "Picker options built", "Picker collect spawned"}) {
    size_t found = trace.find(marker, at);
    ASSERT_NE(found, std::string::npos) << marker << " after byte " << at << "\n" << trace;
    at = found;
  }
}

// The dry run's preview entries as "<row_id> <mode>" → content with its styling removed.
std::map<std::string, std::string> preview_entries(const std::string& out) {
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  std::map<std::string, std::string> entries;
  auto doc = nlohmann::ordered_json::parse(out);
  for (const auto& e : doc["entries"]) {
    std::string content = e["content"].get<std::string>();
    EXPECT_EQ(e["bytes"].get<size_t>(), content.size());
    entries[e["row_id"].get<std::string>() + " " + std::to_string(e["mode"].get<int>())] =
        std::regex_replace(content, sgr, "");
  }
  return entries;
}

TEST_F(Picker, AHeadlessRunComputesTheFirstRowsTabsAndCachesThem) {
  sb.set_env("QUORVEL_PICKER_DRY_RUN", "1");
  qvtest::write_file(repo / "new.txt", "hello\n");  // only an untracked file: shown in full
  auto run = sb.qv({"switch", "--branches"}, repo, "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto entries = preview_entries(run.out);
  ASSERT_FALSE(entries.empty()) << run.out << run.err;
  std::string main_row = "worktree:" + repo.string();
  EXPECT_NE(entries[main_row + " 1"].find("+hello"), std::string::npos) << entries[main_row + " 1"];
  EXPECT_NE(entries[main_row + " 2"].find("new.txt"), std::string::npos) << entries[main_row + " 2"];
  EXPECT_EQ(entries[main_row + " 3"], "○ main has no file changes vs main\n");
  EXPECT_NE(entries[main_row + " 4"].find("Initial commit"), std::string::npos) << entries[main_row + " 4"];
  EXPECT_EQ(entries[main_row + " 5"], "○ main has no upstream tracking branch\n");
  // Branch rows get their diff ahead; other worktrees wait for a demand.
  EXPECT_EQ(entries["ref:topic 1"], "○ topic has no file changes vs main\n");
  std::string other = "worktree:" + (repo.parent_path() / "repo.feature-auth").string();
  EXPECT_EQ(entries.count(other + " 1"), 0u);
  // Without a summary command every row's summary tab explains how to get one.
  for (const auto& row : {main_row, other, std::string("ref:topic")})
    EXPECT_EQ(entries[row + " 6"].rfind("Summaries not configured\n\nAdd a [commit.generation] command in:\n", 0), 0u)
        << row;
  EXPECT_EQ(entries.size(), 9u) << run.out;

  // 80 × 24 without a terminal: the pane is 39 cells wide and 21 lines high.
  std::string head = sb.git({"rev-parse", "HEAD"}, repo);
  head.erase(head.find_last_not_of("\n") + 1);
  fs::path dir = repo / ".git" / "qv" / "cache" / "picker-preview";
  EXPECT_TRUE(fs::exists(dir / ("branch-diff-" + head + "-" + head + "-39.json")));
  EXPECT_TRUE(fs::exists(dir / ("log-" + head + "-39-21.json")));
  auto again = sb.qv({"switch", "--branches"}, repo, "");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(preview_entries(again.out), entries);
}

// Branch rows at one commit share one committed diff; a branch at its base needs none.
TEST_F(Picker, BranchRowsAtOneCommitRunOneDiffAndABranchAtItsBaseNone) {
  fs::path wt = repo.parent_path() / "repo.feature-auth";
  qvtest::write_file(wt / "auth.txt", "token\n");
  sb.git({"add", "auth.txt"}, wt);
  sb.git({"commit", "-q", "-m", "Add auth"}, wt);
  for (const char* name : {"same-1", "same-2", "same-3", "same-4"}) sb.git({"branch", name, "feature/auth"}, repo);
  auto head_of = [&](const std::string& rev) {
    std::string id = sb.git({"rev-parse", rev}, repo);
    return id.substr(0, id.find('\n'));
  };
  std::string main_head = head_of("main"), ahead = head_of("feature/auth");
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  sb.set_env("QUORVEL_PICKER_DRY_RUN", "1");
  auto run = sb.qv({"switch", "--branches"}, repo, "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto entries = preview_entries(run.out);
  for (const char* name : {"same-1", "same-2", "same-3", "same-4"})
    EXPECT_NE(entries[std::string("ref:") + name + " 1"].find("+token"), std::string::npos) << name;
  EXPECT_EQ(entries["ref:topic 1"], "○ topic has no file changes vs main\n");
  size_t stats = 0, patches = 0;
  for (const auto& line : git.take()) {
    if (line.find(" diff-tree ") == std::string::npos) continue;
    EXPECT_EQ(line.find(main_head + " " + main_head), std::string::npos) << "a diff of a commit with itself: " << line;
    if (line.find(main_head + " " + ahead) == std::string::npos) continue;
    if (line.find("--stat-width=") != std::string::npos) ++stats;
    if (line.find("--patch") != std::string::npos) ++patches;
  }
  EXPECT_EQ(stats, 1u);
  EXPECT_EQ(patches, 1u);
}

TEST_F(Picker, DiffTabsGoThroughTheConfiguredPager) {
  sb.set_env("QUORVEL_PICKER_DRY_RUN", "1");
  qvtest::write_file(repo / "new.txt", "hello\n");
  struct Case {
    std::string pager;
    std::string diff_starts;  // the start of the diff tab
  };
  const Case cases[] = {
      {"echo \"COLUMNS=$COLUMNS CD=${QUORVEL_DIRECTIVE_CD_FILE-unset}\"; sed s/^/paged:/", "COLUMNS=39 CD=unset\npaged:"},
      {"cat >/dev/null; exit 3", " new.txt"},  // a failing pager leaves the text unpaged
      {"   ", " new.txt"},                       // blank: no pager
  };
  for (const auto& c : cases) {
    qvtest::write_file(sb.user_config_path(), "[switch.picker]\npager = '" + c.pager + "'\n");
    auto run = sb.qv({"switch"}, repo, "");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto entries = preview_entries(run.out);
    std::string row = "worktree:" + repo.string();
    EXPECT_EQ(entries[row + " 1"].rfind(c.diff_starts, 0), 0u) << c.pager << "\n" << entries[row + " 1"];
    EXPECT_EQ(entries[row + " 4"].find("paged:"), std::string::npos) << "the log is never paged";
  }
}

TEST_F(Picker, EnterSwitchesToTheRowTheQueryLeavesFirst) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch", "--branches"}, repo);
  ASSERT_TRUE(tmux.shows("3/3")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("topic")) << tmux.screen();
  tmux.type("auth");
  ASSERT_TRUE(tmux.shows("1/3")) << tmux.screen();
  tmux.keys({"Enter"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
  EXPECT_EQ(directive(), (repo.parent_path() / "repo.feature-auth").string());
  EXPECT_EQ(tmux.screen().find("1/3"), std::string::npos) << tmux.screen();  // the picker's lines are gone
  EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after()));
}

TEST_F(Picker, ThePreviewShowsTheChosenTabForTheCurrentRow) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  qvtest::write_file(repo / "new.txt", "hello\n");
  fs::path bin = sb.root() / "fake-bin", clipboard = sb.root() / "clipboard";
  qvtest::write_file(bin / "wl-copy", "#!/bin/sh\ncat > " + qvtest::sh_quote(clipboard.string()) + "\n");
  fs::permissions(bin / "wl-copy", fs::perms::owner_all);
  sb.set_env("PATH", bin.string() + ":" + sb.env()["PATH"]);
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch", "--branches"}, repo);
  ASSERT_TRUE(tmux.shows("3/3")) << tmux.screen();
  // The pane is 49 cells wide: the tab bar's compact form, the diff tab first.
  ASSERT_TRUE(tmux.shows("1: diff 2 3 4 5 6 7 8")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("+hello")) << tmux.screen();
  tmux.keys({"M-5"});
  ASSERT_TRUE(tmux.shows("1 2 3 4 5: remote⇅ 6 7 8")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("main has no upstream tracking branch")) << tmux.screen();
  tmux.keys({"M-3"});
  ASSERT_TRUE(tmux.shows("main has no file changes vs main")) << tmux.screen();
  tmux.keys({"Tab"});  // the next tab with content: the log
  ASSERT_TRUE(tmux.shows("4: log")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("(HEAD -> main")) << tmux.screen();
  // The chosen tab stays for the next row, whose text is computed on demand.
  tmux.keys({"Down", "M-2"});
  ASSERT_TRUE(tmux.shows("feature/auth has no working-tree changes")) << tmux.screen();
  tmux.keys({"M-y"});  // the branch name to the clipboard tool
  EXPECT_TRUE(qvtest::eventually([&] { return qvtest::read_file(clipboard) == "feature/auth"; }));
  tmux.keys({"Escape"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
  EXPECT_EQ(directive(), "");
  EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after()));
}

// In a fresh repository, and in one qv has used: that one knows its default branch, which the
// create switch checks on threads of its own after the picker has closed, and the picker's
// closing leaves them be.
TEST_F(Picker, AltCCreatesAWorktreeNamedByTheTypedText) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> used_by;
    std::string all, none;  // the counts before and after typing
  };
  const Case cases[] = {
      {"fresh", {}, "2/2", "0/2"},  // its worktree stays for the next case
      {"newbr",
       {{"list"}, {"switch", "--create", "--no-hooks", "used"}, {"remove", "--foreground", "--no-hooks", "used"}},
       "3/3",
       "0/3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& args : c.used_by) {
      auto ran = sb.qv(args, repo);
      ASSERT_EQ(ran.exit_code, 0) << args[0] << "\n" << ran.err;
    }
    qvtest::write_file(cd_file, "");
    qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch", "--no-hooks"}, repo);
    ASSERT_TRUE(tmux.shows(c.all)) << tmux.screen();
    tmux.type(c.name);
    ASSERT_TRUE(tmux.shows(c.none)) << tmux.screen();
    tmux.keys({"M-c"});
    ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
    fs::path created = repo.parent_path() / ("repo." + c.name);
    EXPECT_EQ(directive(), created.string());
    EXPECT_TRUE(fs::is_directory(created));
    EXPECT_NE(tmux.screen().find("Created branch " + c.name), std::string::npos) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("cancelled"), std::string::npos) << tmux.screen();
    EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after()));
  }
}

TEST_F(Picker, EscLeavesAndAQueryWithoutAMatchIsReportedAfterClosing) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string typed;
    std::string key;
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {"", "Escape", 0, ""},
      {"zzz", "Enter", 1, "No worktree matches 'zzz' — use alt-c to create a new worktree"},
  };
  for (const auto& c : cases) {
    qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch"}, repo);
    ASSERT_TRUE(tmux.shows("2/2")) << tmux.screen();
    if (!c.typed.empty()) {
      tmux.type(c.typed);
      ASSERT_TRUE(tmux.shows("0/2")) << tmux.screen();
    }
    tmux.keys({c.key});
    ASSERT_EQ(tmux.exit_code(), c.exit_code) << c.key << "\n" << tmux.screen();
    if (!c.message.empty()) {
      EXPECT_NE(tmux.screen().find(c.message), std::string::npos) << tmux.screen();
    }
    EXPECT_EQ(directive(), "");
    EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after()));
  }
}

TEST_F(Picker, AltXTurnsAWorktreeIntoItsBranchsRowAndTakesOutAMergedBranch) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  fs::path auth = repo.parent_path() / "repo.feature-auth";
  sb.commit_file(auth, "auth.txt", "login\n", "Add login");  // its own commit: the branch stays
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch", "--branches"}, repo);
  ASSERT_TRUE(tmux.shows("3/3")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("+ feature/auth")) << tmux.screen();
  tmux.keys({"Down", "M-x"});
  ASSERT_TRUE(tmux.shows("Removed feature/auth worktree; kept branch")) << tmux.screen();
  // The branch's row keeps what was collected for the worktree's: its commit ahead.
  EXPECT_NE(screen_line_with(tmux.screen(), "· feature/auth").find("↑1"), std::string::npos) << tmux.screen();
  EXPECT_FALSE(fs::exists(auth));
  EXPECT_NE(tmux.screen().find("3/3"), std::string::npos) << tmux.screen();
  // topic is main's commit: the branch goes, and its row leaves the list at once.
  tmux.keys({"Down", "M-x"});
  ASSERT_TRUE(tmux.shows("2/2")) << tmux.screen();
  EXPECT_EQ(tmux.screen().find("/ topic"), std::string::npos) << tmux.screen();
  tmux.keys({"Escape"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
  EXPECT_EQ(sb.git({"branch", "--list", "feature/auth", "topic"}, repo), "  feature/auth\n");
  EXPECT_EQ(sb.git({"worktree", "list", "--porcelain"}, repo).find("feature-auth"), std::string::npos);
  EXPECT_EQ(directive(), "");
  EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after()));
}

// A `git` first on PATH whose `status` waits until the test lets it go.
fs::path hold_git_status(qvtest::Sandbox& sb) {
  fs::path release = sb.root() / "release-status", bin = sb.root() / "held-bin";
  auto which = sb.run({"sh", "-c", "command -v git"}, sb.root());
  std::string real = which.out.substr(0, which.out.find('\n'));
  qvtest::write_file(bin / "git", "#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = status ]; then\n"
                                  "    while [ ! -e " + qvtest::sh_quote(release.string()) + " ]; do sleep 0.05; done\n    break\n  fi\n"
                                  "done\nexec " + qvtest::sh_quote(real) + " \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  sb.set_env("PATH", bin.string() + ":" + sb.env()["PATH"]);
  return release;
}

// While the statuses wait, what needs none reaches the screen without a key, and the cells
// still unknown show "·" once the reveal delay is over.
TEST_F(Picker, RowsFillInWithoutAKeyWhileStatusesWait) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  fs::path release = hold_git_status(sb);
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch", "--branches"}, repo, 120, 30);
  ASSERT_TRUE(tmux.shows("3/3")) << tmux.screen();
  EXPECT_TRUE(qvtest::eventually([&] { return screen_line_with(tmux.screen(), "/ topic").find("/_") != std::string::npos; },
                                 std::chrono::seconds(30)))
      << tmux.screen();
  EXPECT_TRUE(qvtest::eventually([&] { return screen_line_with(tmux.screen(), "feature/auth").find("·") != std::string::npos; },
                                 std::chrono::seconds(30)))
      << tmux.screen();
  qvtest::write_file(release, "");
  tmux.keys({"Escape"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
}

// The line of the current row (marked "> " like the prompt line above it); empty when no row
// shows.
std::string current_row(const std::string& screen) {
  auto lines = qvtest::split_lines(screen);
  bool prompt = false;  // the prompt line seen (">" alone when the query is empty)
  for (const auto& line : lines) {
    if (prompt && line.rfind("> ", 0) == 0) return line;
    if (line.rfind(">", 0) == 0) prompt = true;
  }
  return "";
}

// The column where the preview's border stands on the prompt line (the line above the last
// count); npos without one. A pane that grew may show lines of an earlier frame above the
// picker (the terminal brings them back from its history), so the search starts at the bottom.
size_t border_column(const std::string& screen) {
  auto lines = qvtest::split_lines(screen);
  for (size_t i = lines.size(); i-- > 1;)
    if (lines[i].find("/3") != std::string::npos && lines[i - 1].rfind("> ", 0) == 0) return lines[i - 1].find("│");
  return std::string::npos;
}

TEST_F(Picker, AResizeLaysThePickerOutAgain) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch", "--branches"}, repo, 120, 40);
  ASSERT_TRUE(tmux.shows("3/3")) << tmux.screen();
  ASSERT_TRUE(qvtest::eventually([&] { return border_column(tmux.screen()) == 60; })) << tmux.screen();
  // Narrow: the pane moves below the rows, the count and the current row stay.
  tmux.resize(40, 10);
  EXPECT_TRUE(qvtest::eventually([&] {
    std::string screen = tmux.screen();
    return screen.find("3/3") != std::string::npos && current_row(screen).find("main") != std::string::npos &&
           screen.find("────") != std::string::npos && border_column(screen) == std::string::npos;
  })) << tmux.screen();
  // Wide again: half the width each.
  tmux.resize(100, 30);
  EXPECT_TRUE(qvtest::eventually([&] { return border_column(tmux.screen()) == 50; })) << tmux.screen();
  tmux.keys({"Escape"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
}

// The picker opens with its preview at every size: below the rows its rule stands, the
// current row stays in sight, also while a query narrows the rows; alt-p hides the pane.
TEST_F(Picker, ThePreviewIsShownOnOpenAtEverySize) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  fs::path solo = fs::canonical(sb.make_repo("solo"));
  struct Case {
    size_t width, height;
    fs::path where;
    std::vector<std::string> args;
    std::string count;
  } cases[] = {
      {100, 60, solo, {"switch"}, "1/1"},  // one worktree
      {40, 10, repo, {"switch", "--branches"}, "3/3"},
      {60, 10, repo, {"switch", "--branches"}, "3/3"},
      {60, 13, repo, {"switch", "--branches"}, "3/3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<std::string> argv{QV_BINARY_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    qvtest::TmuxSession tmux(sb, argv, c.where, c.width, c.height);
    ASSERT_TRUE(tmux.shows(c.count)) << tmux.screen();
    EXPECT_TRUE(tmux.shows("────")) << tmux.screen();
    EXPECT_TRUE(qvtest::eventually([&] { return current_row(tmux.screen()).find("main") != std::string::npos; }))
        << tmux.screen();
    if (c.count == "3/3") {
      tmux.type("top");
      EXPECT_TRUE(qvtest::eventually([&] {
        std::string screen = tmux.screen();
        return screen.find("1/3") != std::string::npos && current_row(screen).find("topic") != std::string::npos;
      })) << tmux.screen();
      EXPECT_NE(tmux.screen().find("────"), std::string::npos) << tmux.screen();
    }
    tmux.keys({"M-p"});
    EXPECT_TRUE(qvtest::eventually([&] { return tmux.screen().find("────") == std::string::npos; })) << tmux.screen();
    tmux.keys({"Escape"});
    ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
  }
}

// alt-r collects the rows afresh; when the repository cannot be opened any more, the rows
// the picker had stay.
TEST_F(Picker, AltRRefreshesTheRowsOrKeepsThemWhenItCannot) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  fs::path auth = repo.parent_path() / "repo.feature-auth";
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch", "--branches"}, auth);
  ASSERT_TRUE(tmux.shows("3/3")) << tmux.screen();
  sb.git({"branch", "later"}, repo);
  tmux.keys({"M-r"});
  ASSERT_TRUE(tmux.shows("4/4")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("later")) << tmux.screen();
  fs::remove_all(auth);
  tmux.keys({"M-r"});
  EXPECT_TRUE(tmux.shows("4/4")) << tmux.screen();
  EXPECT_NE(tmux.screen().find("later"), std::string::npos) << tmux.screen();
  tmux.keys({"Escape"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
}

TEST_F(Picker, AltXRefusesTheCurrentAndADirtyWorktreeAndSaysWhyAfterClosing) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  fs::path auth = repo.parent_path() / "repo.feature-auth", dirty = repo.parent_path() / "repo.dirty";
  sb.git({"worktree", "add", "-q", "-b", "dirty", dirty.string()}, repo);
  qvtest::write_file(dirty / "README.md", "edited\n");
  // Opened from feature/auth: its row is the current one, first; the main one follows.
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch"}, auth);
  ASSERT_TRUE(tmux.shows("3/3")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("+ dirty")) << tmux.screen();
  tmux.keys({"M-x"});
  ASSERT_TRUE(tmux.shows("○ Can't remove the current worktree")) << tmux.screen();
  tmux.keys({"M-x", "Down", "Down", "M-x"});
  ASSERT_TRUE(tmux.shows("✗ Cannot remove worktree: dirty has uncommitted")) << tmux.screen();  // cut at the width
  EXPECT_NE(tmux.screen().find("3/3"), std::string::npos) << "every row stays\n" << tmux.screen();
  tmux.keys({"Escape"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
  std::string after = tmux.screen();
  EXPECT_NE(after.find("○ Can't remove the current worktree from the picker\n↳ Switch to another worktree first\n"),
            std::string::npos)
      << after;
  EXPECT_EQ(after.find("Switch to another worktree first"), after.rfind("Switch to another worktree first"))
      << "said once however often the key was pressed";
  EXPECT_NE(after.find("has uncommitted changes"), std::string::npos) << after;
  EXPECT_EQ(qvtest::read_file(dirty / "README.md"), "edited\n");
  EXPECT_TRUE(fs::exists(auth));
  EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after()));
}

}  // namespace
