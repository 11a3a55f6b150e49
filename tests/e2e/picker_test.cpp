// `qv switch` without a branch: the picker over the list's rows. Headless runs print the rows
// as JSON; interactive runs go through tmux: typing filters, Enter switches, alt-c creates,
// Esc leaves, errors show after the picker has closed, and the terminal is sane afterwards.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

TEST_F(Picker, AHeadlessRunPrintsTheRowsItWouldShow) {
  sb.set_env("QUORVEL_PICKER_DRY_RUN", "1");
  auto run = sb.qv({"switch", "--branches"}, repo, "");  // stdin is no terminal: no error headless
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto doc = nlohmann::ordered_json::parse(run.out);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "rows");
  EXPECT_EQ(doc["entries"], nlohmann::ordered_json::array());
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

TEST_F(Picker, AltCCreatesAWorktreeNamedByTheTypedText) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch", "--no-hooks"}, repo);
  ASSERT_TRUE(tmux.shows("2/2")) << tmux.screen();
  tmux.type("fresh");
  ASSERT_TRUE(tmux.shows("0/2")) << tmux.screen();
  tmux.keys({"M-c"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
  fs::path created = repo.parent_path() / "repo.fresh";
  EXPECT_EQ(directive(), created.string());
  EXPECT_TRUE(fs::is_directory(created));
  EXPECT_NE(tmux.screen().find("Created branch fresh"), std::string::npos) << tmux.screen();
  EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after()));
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

}  // namespace
