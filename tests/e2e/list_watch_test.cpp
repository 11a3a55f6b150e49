// `qv list --watch`: under tmux the table stays on screen and follows changes made elsewhere
// without a key press, q/Esc/Ctrl-C end it with status 0 and leave the last table; with
// --format=json over a pipe one line is written per change and none for a refresh that found
// nothing new; without a terminal the table form is refused.

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/counting_git.hpp"
#include "support/list_schema.hpp"
#include "support/sandbox.hpp"
#include "support/tmux_session.hpp"

namespace {

namespace fs = qvtest::fs;

class ListWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    repo = fs::canonical(sb.make_repo());
    feature = repo.parent_path() / "repo.feature";
    sb.git({"worktree", "add", "-q", "-b", "feature", feature.string()}, repo);
  }

  size_t lines_with(const std::string& screen, const std::string& text) {
    size_t n = 0;
    for (const auto& line : qvtest::split_lines(screen))
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  qvtest::Sandbox sb;
  fs::path repo, feature;
};

TEST_F(ListWatch, ACommitInAnotherWorktreeAppearsWithoutAKeyPressAndQLeavesTheTable) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "list", "--watch"}, repo, 120, 30);
  ASSERT_TRUE(tmux.shows("· refreshed ")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("feature")) << tmux.screen();
  sb.commit_file(feature, "watched.txt", "w\n", "Watched change lands");
  ASSERT_TRUE(tmux.shows("Watched change lands")) << tmux.screen();
  // Redrawn in place: one row for the worktree, one summary line.
  std::string screen = tmux.screen();
  EXPECT_EQ(lines_with(screen, "Watched change lands"), 1u) << screen;
  EXPECT_EQ(lines_with(screen, "· refreshed "), 1u) << screen;

  // A marker set meanwhile shows too.
  auto marked = sb.qv({"config", "state", "marker", "set", "🚧", "--branch", "feature"}, repo);
  ASSERT_EQ(marked.exit_code, 0) << marked.err;
  ASSERT_TRUE(tmux.shows("🚧")) << tmux.screen();

  tmux.keys({"q"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
  screen = tmux.screen();
  EXPECT_EQ(lines_with(screen, "Watched change lands"), 1u) << screen;  // the last table stays
  EXPECT_EQ(lines_with(screen, "· refreshed "), 1u) << screen;
  EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after()));
}

TEST_F(ListWatch, EscAndCtrlCEndTheWatchWithStatusZeroAfterAResize) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  for (const char* key : {"Escape", "C-c"}) {
    qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "list", "--watch=0.5"}, repo, 120, 30);
    ASSERT_TRUE(tmux.shows("· refreshed ")) << key << "\n" << tmux.screen();
    tmux.resize(90, 30);
    sb.commit_file(feature, std::string("after-resize-") + key, "r\n", std::string("Resized ") + key);
    ASSERT_TRUE(tmux.shows(std::string("Resized ") + key)) << tmux.screen();
    for (const auto& line : qvtest::split_lines(tmux.screen()))
      EXPECT_LE(line.size(), 90u * 4) << line;  // tmux cuts at the width; bytes, not columns
    tmux.keys({key});
    ASSERT_EQ(tmux.exit_code(), 0) << key << "\n" << tmux.screen();
    EXPECT_EQ(lines_with(tmux.screen(), std::string("Resized ") + key), 1u) << tmux.screen();
    EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after())) << key;
  }
}

TEST_F(ListWatch, JsonWritesOneLinePerChangeAndNoneForARefreshThatFoundNothingNew) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  const fs::path out = sb.root() / "watch.jsonl", status = sb.root() / "watch.status";
  // The shell and cat ignore Ctrl-C, so that qv's own answer to it is what ends the pipe.
  qvtest::TmuxSession tmux(sb,
                           {"sh", "-c", "trap '' INT; { \"$0\" list --watch --format=json; echo $? > \"$2\"; } | cat > \"$1\"",
                            QV_BINARY_PATH, out.string(), status.string()},
                           repo);
  auto lines = [&] { return qvtest::split_lines(qvtest::read_file(out).value_or("")); };
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() == 1; })) << tmux.screen();
  auto first = nlohmann::ordered_json::parse(lines()[0]);
  EXPECT_NE(lines()[0].find("\"feature\""), std::string::npos) << lines()[0];

  // One change (a commit that touches no file): one line.
  sb.git({"commit", "-q", "--allow-empty", "-m", "Watched change lands"}, feature);
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() >= 2; })) << tmux.screen();
  auto all = lines();
  ASSERT_EQ(all.size(), 2u) << qvtest::read_file(out).value_or("");
  auto second = nlohmann::ordered_json::parse(all[1]);
  EXPECT_NE(second, first);
  EXPECT_NE(all[1].find("Watched change lands"), std::string::npos) << all[1];

  // A file the watch looks at changes without changing the list: the refresh runs (git is
  // asked) and writes nothing (a line equal to the one before would fail the check below).
  // It comes after the commit's line, so that no change to the list lands while it runs.
  git.take();
  {
    std::ofstream config(repo / ".git" / "config", std::ios::app);
    config << "[watch-test]\n\tunrelated = 1\n";
  }
  ASSERT_TRUE(qvtest::eventually([&] { return !git.take().empty(); }));

  // A staged file: the worktree's status is asked again, not remembered from the last refresh.
  qvtest::write_file(feature / "staged.txt", "s\n");
  sb.git({"add", "staged.txt"}, feature);
  ASSERT_TRUE(qvtest::eventually([&] {
    auto now = lines();
    return now.size() > 2 && now.back().find("\"staged\":true") != std::string::npos;
  })) << qvtest::read_file(out).value_or("");
  all = lines();
  for (size_t i = 1; i < all.size(); ++i) EXPECT_NE(all[i], all[i - 1]) << i;

  tmux.keys({"C-c"});
  ASSERT_TRUE(qvtest::eventually([&] { return !qvtest::read_file(status).value_or("").empty(); })) << tmux.screen();
  EXPECT_EQ(qvtest::read_file(status).value_or(""), "0\n");
  EXPECT_EQ(lines().size(), all.size());
}

TEST_F(ListWatch, JsonEndsWhenStdoutWasClosedFromTheStart) {
  // A watch whose output nobody can read ends as a reader closing the pipe ends it.
  auto r = sb.run({"timeout", "-s", "KILL", "60", "sh", "-c", "\"$0\" list --watch --format=json >&-", QV_BINARY_PATH},
                  repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(ListWatch, JsonFollowsAWorktreeLockedAndUnlocked) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  const fs::path out = sb.root() / "watch.jsonl";
  qvtest::TmuxSession tmux(sb, {"sh", "-c", "\"$0\" list --watch --format=json > \"$1\"", QV_BINARY_PATH, out.string()},
                           repo);
  auto last = [&]() -> nlohmann::ordered_json {
    auto lines = qvtest::split_lines(qvtest::read_file(out).value_or(""));
    return lines.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(lines.back());
  };
  auto feature_locked = [&]() -> std::optional<bool> {
    auto doc = last();
    if (!doc.is_object()) return std::nullopt;
    for (const auto& item : doc["items"])
      if (item.value("branch", nlohmann::ordered_json()) == "feature") return item["worktree"].contains("locked");
    return std::nullopt;
  };
  ASSERT_TRUE(qvtest::eventually([&] { return feature_locked() == false; })) << tmux.screen();
  // Nothing but the worktree's own `locked` file changes, both ways.
  sb.git({"worktree", "lock", "--reason", "on a stick", feature.string()}, repo);
  ASSERT_TRUE(qvtest::eventually([&] { return feature_locked() == true; })) << qvtest::read_file(out).value_or("");
  sb.git({"worktree", "unlock", feature.string()}, repo);
  ASSERT_TRUE(qvtest::eventually([&] { return feature_locked() == false; })) << qvtest::read_file(out).value_or("");
}

TEST_F(ListWatch, JsonSaysWhenTheRepositoryIsGoneAndListsItAgainWhenItIsBack) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  const fs::path out = sb.root() / "watch.jsonl";
  qvtest::TmuxSession tmux(sb, {"sh", "-c", "\"$0\" list --watch --format=json > \"$1\"", QV_BINARY_PATH, out.string()},
                           repo);
  auto lines = [&] { return qvtest::split_lines(qvtest::read_file(out).value_or("")); };
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() == 1; })) << tmux.screen();
  const fs::path moved = repo.parent_path() / "repo.moved";
  fs::rename(repo, moved);
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() >= 2; })) << tmux.screen();
  auto gone = nlohmann::ordered_json::parse(lines()[1]);
  EXPECT_EQ(gone, (nlohmann::ordered_json{{"schema", 2}, {"path", repo.string()}, {"error", "gone (deleted or moved)"}}))
      << lines()[1];
  fs::rename(moved, repo);
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() >= 3; })) << tmux.screen();
  auto all = lines();
  ASSERT_EQ(all.size(), 3u) << qvtest::read_file(out).value_or("");  // the line says it once
  EXPECT_EQ(nlohmann::ordered_json::parse(all[2])["items"].size(), 2u) << all[2];
  qvtest::validate_list_documents(sb, repo, {all[0] + "\n", all[1] + "\n", all[2] + "\n"});
}

TEST_F(ListWatch, ASmallTerminalHoldsTheTableWithinTheScreen) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  struct Size {
    int width, height;
  };
  for (const auto size : {Size{40, 6}, Size{10, 3}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    sb.git({"checkout", "-q", "-B", "master"}, repo);
    qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "list", "--watch=0.1"}, repo, size.width, size.height);
    ASSERT_TRUE(tmux.shows("@ master")) << tmux.screen();
    // Each refresh redraws the rows in place: the screen holds them and nothing scrolls away.
    for (const char* branch : {"two", "three"}) {
      sb.git({"checkout", "-q", "-B", branch}, repo);
      ASSERT_TRUE(tmux.shows(std::string("@ ") + branch)) << tmux.screen();
    }
    const auto screen = qvtest::split_lines(tmux.screen());
    ASSERT_FALSE(screen.empty());
    EXPECT_NE(screen.front().find("Branch"), std::string::npos) << tmux.screen();
    EXPECT_EQ(tmux.history_size(), 0) << tmux.screen();
    if (size.height >= 6) {
      EXPECT_TRUE(tmux.shows("· refreshed ")) << tmux.screen();
    }
    tmux.keys({"q"});
    ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
  }
}

// The table's lines on a screen: from the header (the line naming the Branch column) down
// to the line before the first blank one.
std::vector<std::string> table_lines(const std::string& screen) {
  std::vector<std::string> out;
  bool in_table = false;
  for (auto line : qvtest::split_lines(screen)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!in_table && line.find("Branch") != std::string::npos) in_table = true;
    if (!in_table) continue;
    if (line.empty()) break;
    out.push_back(line);
  }
  return out;
}

TEST_F(ListWatch, ACommitRedrawsItsRowAloneAndTheTableEqualsAFreshList) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  std::vector<fs::path> others;
  for (const char* name : {"north", "south"}) {
    others.push_back(repo.parent_path() / (std::string("repo.") + name));
    sb.git({"worktree", "add", "-q", "-b", name, others.back().string()}, repo);
    qvtest::write_file(others.back() / "loose.txt", "u\n");
  }
  sb.commit_file(feature, "first.txt", "f\n", "Feature starts");
  // Every age an hour and a half, however long the test takes.
  sb.set_env("QUORVEL_TEST_EPOCH", std::to_string(std::time(nullptr) + 5400));
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "list", "--watch"}, repo, 140, 30);
  ASSERT_TRUE(tmux.shows("Feature starts")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("· refreshed ")) << tmux.screen();
  const auto before = table_lines(tmux.screen());
  ASSERT_EQ(before.size(), 5u) << tmux.screen();  // the header and four rows

  sb.commit_file(feature, "second.txt", "s\n", "Feature moves on");
  ASSERT_TRUE(tmux.shows("Feature moves on")) << tmux.screen();
  const auto after = table_lines(tmux.screen());
  ASSERT_EQ(after.size(), before.size()) << tmux.screen();
  // Every line but the feature row's stays as it was, in its place.
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i].find("feature") != std::string::npos) {
      EXPECT_NE(after[i], before[i]);
      EXPECT_NE(after[i].find("Feature moves on"), std::string::npos) << after[i];
    } else {
      EXPECT_EQ(after[i], before[i]) << i;
    }
  }
  // The same table as a fresh list at the same width draws.
  qvtest::TmuxSession fresh(sb, {QV_BINARY_PATH, "list"}, repo, 140, 30);
  ASSERT_EQ(fresh.exit_code(), 0) << fresh.screen();
  EXPECT_EQ(table_lines(fresh.screen()), after) << fresh.screen() << "\n" << tmux.screen();
  tmux.keys({"q"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
}

TEST_F(ListWatch, JsonAfterACommitIsTheDocumentOfAFreshListFromThatRowsGitAlone) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  for (const char* name : {"north", "south"}) {
    auto path = repo.parent_path() / (std::string("repo.") + name);
    sb.git({"worktree", "add", "-q", "-b", name, path.string()}, repo);
    qvtest::write_file(path / "loose.txt", "u\n");
  }
  // Statuses that find nothing to refresh in an index: the watch's own statuses rewrite none.
  ASSERT_EQ(sb.qv({"list"}, repo).exit_code, 0);
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  const fs::path out = sb.root() / "watch.jsonl";
  qvtest::TmuxSession tmux(sb, {"sh", "-c", "\"$0\" list --watch --format=json > \"$1\"", QV_BINARY_PATH, out.string()},
                           repo);
  auto lines = [&] { return qvtest::split_lines(qvtest::read_file(out).value_or("")); };
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() == 1; })) << tmux.screen();
  git.take();

  sb.git({"commit", "-q", "--allow-empty", "-m", "Row refresh lands"}, feature);
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() == 2; })) << tmux.screen();
  // The commit's own git (and the maintenance it may start) is not the watch's.
  std::vector<std::string> refresh;
  for (auto& call : git.take())
    if (!call.starts_with("commit ") && !call.starts_with("maintenance ") && !call.starts_with("gc "))
      refresh.push_back(call);

  auto one_shot = sb.qv({"list", "--format=json"}, repo);
  ASSERT_EQ(one_shot.exit_code, 0) << one_shot.err;
  auto whole = git.take();
  EXPECT_EQ(nlohmann::ordered_json::parse(lines()[1]), nlohmann::ordered_json::parse(one_shot.out)) << lines()[1];
  EXPECT_LT(refresh.size(), whole.size()) << qvtest::CountingGit::joined(refresh);
  size_t statuses = 0;
  for (const auto& call : refresh) {
    EXPECT_FALSE(call.starts_with("worktree list")) << call;
    EXPECT_FALSE(call.starts_with("for-each-ref")) << call;
    if (call.starts_with("status")) ++statuses;
  }
  EXPECT_LE(statuses, 1u) << qvtest::CountingGit::joined(refresh);
}

TEST_F(ListWatch, WithoutATerminalTheTableIsRefusedAndTheSecondsAreAUsageError) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {{"list", "--watch"}, 1, "--watch needs a terminal on stdout; without one, use --watch --format=json"},
           {{"list", "--watch=3"}, 1, "--watch needs a terminal on stdout; without one, use --watch --format=json"},
           {{"list", "--watch=0", "--format=json"}, 2,
            "error: invalid value '0' for '--watch <SECONDS>': a number of seconds from 0.1 to 86400 is expected"},
           {{"list", "--watch=soon"}, 2,
            "error: invalid value 'soon' for '--watch <SECONDS>': a number of seconds from 0.1 to 86400 is expected"},
           {{"list", "--watch=86401", "--all-repos"}, 2, "invalid value '86401' for '--watch <SECONDS>'"},
       }) {
    auto r = sb.qv(c.args, repo);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[1] << "\n" << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Outside a repository the value is a usage error all the same.
  auto outside = sb.qv({"list", "--watch=soon"}, sb.root());
  EXPECT_EQ(outside.exit_code, 2) << outside.err;
  auto help = sb.qv({"list", "--help"}, repo);
  ASSERT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find("--watch[=<SECONDS>]"), std::string::npos) << help.out;
}

}  // namespace
