// `qv list --all-repos` through the built program over several real repositories named in a
// private record of repositories: the sections, their order and their one geometry, the
// summary line, the JSON document checked against the printed schema, the repositories
// that cannot be read, the live table's last frame against the printed one, and the watch
// (under tmux) over all of them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "path/path.hpp"
#include "support/counting_git.hpp"
#include "support/list_schema.hpp"
#include "support/pty_run.hpp"
#include "support/sandbox.hpp"
#include "support/screen_model.hpp"
#include "support/tmux_session.hpp"

namespace {

namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

class ListAllRepos : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.unset_env("QV_LOG");
    sb.unset_env("QUORVEL_VERBOSE");
    // The test writes the record itself, in its file's format.
    sb.set_env("QUORVEL_NO_RECORD", "1");
    sb.set_env("COLUMNS", "200");
    alpha = fs::canonical(sb.make_repo("alpha"));
    feature = sb.root() / "alpha.feature";
    sb.git({"worktree", "add", "-q", "-b", "feature", feature.string()}, alpha);
    feature = fs::canonical(feature);
    qvtest::write_file(alpha / "dirty.txt", "x\n");
    beta = fs::canonical(sb.make_repo("beta"));
    sb.git({"branch", "topic"}, beta);
    gamma = fs::canonical(sb.make_repo("gamma"));
    // Last activity: gamma now, alpha in 2033, beta in 2003.
    active_at(alpha, 2000000000);
    active_at(beta, 1050000000);
    active_at(gamma, 2100000000);
    record({beta, gamma, alpha});
  }

  void active_at(const fs::path& repo, long epoch) {
    sb.run({"bash", "-c",
            "cd .git && touch -c -h -d @" + std::to_string(epoch) +
                " HEAD index logs/HEAD refs/heads packed-refs FETCH_HEAD"},
           repo);
  }
  void record(const std::vector<fs::path>& repos) {
    std::string text;
    for (const auto& r : repos) text += (r / ".git").string() + "\n";
    qvtest::write_file(fs::path(sb.env().at("XDG_STATE_HOME")) / "quorvel" / "repositories", text);
  }
  // `qv list --all-repos` in alpha, as a table or as JSON.
  qvtest::RunResult list_all_repos(bool json) {
    std::vector<std::string> args{"list", "--all-repos"};
    if (json) args.push_back("--format=json");
    return sb.qv(args, alpha);
  }
  // `qv list --all-repos` in feature on a 160×40 terminal: its run and the screen it leaves.
  struct TerminalRun {
    qvtest::RunResult run;
    std::vector<std::string> lines;
  };
  TerminalRun on_terminal() {
    sb.unset_env("COLUMNS");
    auto r = qvtest::run_in_terminal(sb, {QV_BINARY_PATH, "list", "--all-repos"}, feature, 40, 160);
    qvtest::ScreenModel screen;
    screen.feed(r.out);
    return {r, screen.lines()};
  }
  std::string short_head(const fs::path& dir) {
    std::string h = sb.git({"rev-parse", "--short", "HEAD"}, dir);
    return h.substr(0, h.find('\n'));
  }
  // The lines of `out` that head a section, in order: those equal to a repository's path.
  std::vector<std::string> headings(const std::string& out) {
    std::vector<std::string> found;
    for (const auto& line : qvtest::split_lines(out))
      for (const auto& r : {alpha, beta, gamma})
        if (line == qv::path::format_path_for_terminal(r)) found.push_back(r.filename().string());
    return found;
  }

  qvtest::Sandbox sb;
  fs::path alpha, feature, beta, gamma;
};

// The line of `out` that holds `text`, or "".
std::string line_with(const std::string& out, const std::string& text) {
  for (const auto& line : qvtest::split_lines(out))
    if (line.find(text) != std::string::npos) return line;
  return "";
}

size_t lines_with(const std::string& out, const std::string& text) {
  size_t n = 0;
  for (const auto& line : qvtest::split_lines(out))
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

TEST_F(ListAllRepos, SectionsInOrderOnOneGeometry) {
  auto r = sb.qv({"list", "--all-repos"}, feature);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The current repository first, then by last activity.
  EXPECT_EQ(headings(r.out), (std::vector<std::string>{"alpha", "gamma", "beta"})) << r.out;
  const auto lines = qvtest::split_lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Branch"), std::string::npos) << r.out;
  EXPECT_EQ(lines[1], qv::path::format_path_for_terminal(alpha));
  // Rows under their section: the current worktree marked in its own.
  EXPECT_EQ(lines[2].substr(0, 9), "@ feature") << r.out;
  EXPECT_EQ(lines[3].substr(0, 9), "^ main   ") << r.out;
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], qv::path::format_path_for_terminal(gamma));
  EXPECT_EQ(lines.back().substr(0, 9), "^ main   ") << r.out;
  EXPECT_EQ(line_with(r.out, "topic"), "");
  // One width for all: the commit column starts at the same place in every section, though
  // only alpha has a branch name longer than the column's least width.
  const auto in_alpha = line_with(r.out, "feature").find(short_head(feature));
  const auto in_beta = lines.back().find(short_head(beta));
  ASSERT_NE(in_alpha, std::string::npos) << r.out;
  EXPECT_EQ(in_beta, in_alpha) << r.out;
  EXPECT_NE(r.err.find("○ Showing 3 repositories: 4 worktrees, 1 with changes\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Cannot read"), std::string::npos) << r.err;
}

// The measurement of the first output: on a terminal every section stops at its skeleton
// (branch, path and commit, no status, age or message), and the run ends with the header.
TEST_F(ListAllRepos, FirstOutputStopsEachSectionAtItsSkeleton) {
  sb.set_env("QUORVEL_FIRST_OUTPUT", "1");
  auto [r, lines] = on_terminal();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_GE(lines.size(), 11u) << r.out;
  EXPECT_EQ(lines[1], qv::path::format_path_for_terminal(alpha));
  EXPECT_TRUE(lines[2].starts_with("  feature  ")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("  main  ")) << lines[3];
  for (const auto& line : lines) EXPECT_EQ(line.find("Initial commit"), std::string::npos) << line;
  EXPECT_TRUE(lines.back().starts_with("  Branch")) << lines.back();
}

TEST_F(ListAllRepos, LiveOnATerminal) {
  auto [r, lines] = on_terminal();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_GE(lines.size(), 11u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("  Branch")) << lines[0];
  EXPECT_EQ(lines[1], qv::path::format_path_for_terminal(alpha));
  EXPECT_TRUE(lines[2].starts_with("@ feature")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("^ main")) << lines[3];
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], qv::path::format_path_for_terminal(gamma));
  EXPECT_EQ(lines[7], "");
  EXPECT_EQ(lines[8], qv::path::format_path_for_terminal(beta));
  // The finished table: no placeholder left, the summary below it.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(lines[i].find("·"), std::string::npos) << lines[i];
  EXPECT_EQ(lines[10], "");
  EXPECT_TRUE(lines[11].starts_with("○ Showing 3 repositories: 4 worktrees, 1 with changes")) << lines[11];
}

TEST_F(ListAllRepos, FlagsApplyToEverySection) {
  auto r = sb.qv({"list", "--all-repos", "--branches"}, alpha);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(line_with(r.out, "topic"), "") << r.out;
  EXPECT_NE(r.err.find("○ Showing 3 repositories: 4 worktrees, 1 branch, 1 with changes\n"), std::string::npos)
      << r.err;
  // The `[list]` settings, resolved for each repository, apply to its section.
  qvtest::write_file(sb.user_config_path(), "[list]\nbranches = true\n");
  auto configured = sb.qv({"list", "--all-repos"}, alpha);
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  EXPECT_NE(line_with(configured.out, "topic"), "") << configured.out;
}

TEST_F(ListAllRepos, OutsideAnyRepositoryByLastActivity) {
  auto r = sb.qv({"list", "--all-repos"}, sb.root());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(headings(r.out), (std::vector<std::string>{"gamma", "alpha", "beta"})) << r.out;
  EXPECT_EQ(line_with(r.out, "@ "), "") << r.out;
}

TEST_F(ListAllRepos, JsonHasAMemberPerRepository) {
  auto r = sb.qv({"list", "--all-repos", "--format=json"}, alpha);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["schema"], 2);
  ASSERT_EQ(doc["repositories"].size(), 3u) << r.out;
  struct Expected {
    fs::path path;
    std::vector<std::string> branches;
  } expected[] = {{alpha, {"main", "feature"}}, {gamma, {"main"}}, {beta, {"main"}}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Json& member = doc["repositories"][i];
    EXPECT_EQ(member["path"], expected[i].path.string());
    std::vector<std::string> branches;
    for (const auto& item : member["items"]) branches.push_back(item["branch"]);
    EXPECT_EQ(branches, expected[i].branches);
  }
  EXPECT_EQ(doc["repositories"][0]["items"][0]["worktree"]["current"], true);
  EXPECT_EQ(doc["repositories"][1]["items"][0]["worktree"]["current"], false);
  auto branches = sb.qv({"list", "--all-repos", "--format=json", "--branches"}, alpha);
  ASSERT_EQ(branches.exit_code, 0) << branches.err;
  EXPECT_EQ(Json::parse(branches.out)["repositories"][2]["items"].size(), 2u) << branches.out;
  qvtest::validate_list_documents(sb, alpha, {r.out, branches.out});
}

TEST_F(ListAllRepos, UnreadableRepositoryGivesOneLine) {
  // A corrupt repository: its HEAD names nothing git can read.
  qvtest::write_file(gamma / ".git" / "HEAD", "garbage\n");
  // A moved one: the record drops it.
  fs::rename(beta, sb.root() / "beta.moved");
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    auto r = list_all_repos(json);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    size_t warnings = 0;
    for (const auto& line : qvtest::split_lines(r.err))
      if (line.find("Cannot read repository") != std::string::npos) {
        ++warnings;
        EXPECT_NE(line.find(qv::path::format_path_for_terminal(gamma)), std::string::npos) << line;
      }
    EXPECT_EQ(warnings, 1u) << r.err;
    if (json) {
      Json doc = Json::parse(r.out);
      ASSERT_EQ(doc["repositories"].size(), 1u) << r.out;
      EXPECT_EQ(doc["repositories"][0]["path"], alpha.string());
      qvtest::validate_list_documents(sb, alpha, {r.out});
    } else {
      EXPECT_EQ(headings(r.out), (std::vector<std::string>{"alpha"})) << r.out;
      EXPECT_NE(r.err.find("○ Showing 1 repository: 2 worktrees, 1 with changes\n"), std::string::npos) << r.err;
    }
  }
}

TEST_F(ListAllRepos, AnUnreadableRepositorysNameIsEscapedInItsWarning) {
  fs::path odd = sb.root() / "esc\x1bname";
  fs::create_directories(odd);
  sb.git({"init", "-q", "-b", "main"}, odd);
  qvtest::write_file(odd / ".git" / "HEAD", "garbage\n");
  record({alpha, odd});
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    auto r = list_all_repos(json);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "the byte never reaches the terminal raw";
    std::string warning = line_with(r.err, "Cannot read repository");
    EXPECT_TRUE(warning.starts_with("▲ Cannot read repository " + qv::path::format_path_for_terminal(sb.root() / "esc\x1bname") + ": "))
        << r.err;
  }
}

TEST_F(ListAllRepos, LiveTableEndsAsThePrintedTableThoughALaterSectionWidensAColumn) {
  // The last section has the longest branch name: the table drawn for the first sections
  // is laid out again when it comes.
  const fs::path wide = sb.root() / "beta.wide";
  sb.git({"worktree", "add", "-q", "-b", "a-branch-name-much-wider-than-the-others", wide.string()}, beta);
  sb.set_env("NO_COLOR", "1");
  sb.set_env("COLUMNS", "160");
  auto piped = sb.qv({"list", "--all-repos"}, feature);
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  ASSERT_EQ(headings(piped.out), (std::vector<std::string>{"alpha", "gamma", "beta"})) << piped.out;
  std::vector<std::string> printed = qvtest::split_lines(piped.out);
  for (const auto& line : qvtest::split_lines(piped.err)) printed.push_back(line);  // "", then the summary

  sb.unset_env("COLUMNS");
  auto live = qvtest::run_in_terminal(sb, {QV_BINARY_PATH, "list", "--all-repos"}, feature, 40, 160);
  ASSERT_EQ(live.exit_code, 0) << live.out;
  qvtest::ScreenModel screen;
  screen.feed(live.out);
  EXPECT_EQ(screen.lines(), printed) << live.out;
}

TEST_F(ListAllRepos, WatchShowsACommitInAnotherRepositoryWithoutAKeyPressAndQLeavesTheTable) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  sb.set_env("NO_COLOR", "1");
  sb.unset_env("COLUMNS");
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "list", "--watch", "--all-repos"}, feature, 160, 30);
  ASSERT_TRUE(tmux.shows("· refreshed ")) << tmux.screen();
  ASSERT_TRUE(tmux.shows(qv::path::format_path_for_terminal(beta))) << tmux.screen();
  // gamma is the second section: a commit there shows on its own.
  sb.commit_file(gamma, "watched.txt", "w\n", "Gamma change lands");
  ASSERT_TRUE(tmux.shows("Gamma change lands")) << tmux.screen();
  std::string screen = tmux.screen();
  // Redrawn in place: one row for the commit, one heading per repository, one summary line.
  EXPECT_EQ(lines_with(screen, "Gamma change lands"), 1u) << screen;
  for (const auto& r : {alpha, gamma, beta}) EXPECT_EQ(lines_with(screen, qv::path::format_path_for_terminal(r)), 1u) << r << "\n" << screen;
  EXPECT_EQ(lines_with(screen, "· refreshed "), 1u) << screen;
  EXPECT_EQ(lines_with(screen, "Showing 3 repositories: 4 worktrees"), 1u) << screen;

  tmux.keys({"q"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
  screen = tmux.screen();
  EXPECT_EQ(lines_with(screen, "Gamma change lands"), 1u) << screen;  // the last table stays
  EXPECT_EQ(lines_with(screen, "· refreshed "), 1u) << screen;
  EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after()));
}

TEST_F(ListAllRepos, WatchJsonWritesOneDocumentPerChangeAndAsksOnlyTheRepositoryThatChanged) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  // git status refreshes an index whose files were just written: done here, so that the
  // watch's first collection leaves the watched files as they are.
  for (const auto& dir : {alpha, feature, beta, gamma}) sb.git({"status", "--porcelain"}, dir);
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  const fs::path out = sb.root() / "watch.jsonl", status = sb.root() / "watch.status";
  // The shell and cat ignore Ctrl-C, so that qv's own answer to it is what ends the pipe.
  qvtest::TmuxSession tmux(
      sb,
      {"sh", "-c", "trap '' INT; { \"$0\" list --watch --all-repos --format=json; echo $? > \"$2\"; } | cat > \"$1\"",
       QV_BINARY_PATH, out.string(), status.string()},
      alpha);
  auto lines = [&] { return qvtest::split_lines(qvtest::read_file(out).value_or("")); };
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() == 1; })) << tmux.screen();
  Json first = Json::parse(lines()[0]);
  EXPECT_EQ(first["schema"], 2);
  ASSERT_EQ(first["repositories"].size(), 3u) << lines()[0];
  EXPECT_EQ(first["repositories"][2]["path"], beta.string());
  git.take();
  git.take_directories();

  // gamma's watched files change without changing its list: it is asked again, and nothing
  // is written. (The refreshes run one after the other: it has ended before the next starts.)
  {
    std::ofstream config(gamma / ".git" / "config", std::ios::app);
    config << "[watch-test]\n\tunrelated = 1\n";
  }
  ASSERT_TRUE(qvtest::eventually([&] { return !git.take().empty(); }));
  // A commit in beta: one line, with beta's member changed and the others as they were.
  sb.git({"commit", "-q", "--allow-empty", "-m", "Beta change lands"}, beta);
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() >= 2; })) << tmux.screen();
  auto all = lines();
  ASSERT_EQ(all.size(), 2u) << qvtest::read_file(out).value_or("");
  Json second = Json::parse(all[1]);
  ASSERT_EQ(second["repositories"].size(), 3u) << all[1];
  EXPECT_EQ(second["repositories"][0], first["repositories"][0]);
  EXPECT_EQ(second["repositories"][1], first["repositories"][1]);
  EXPECT_NE(all[1].find("Beta change lands"), std::string::npos) << all[1];
  // Another: the refresh that writes its line asks git in beta only.
  git.take_directories();
  sb.git({"commit", "-q", "--allow-empty", "-m", "Beta changes again"}, beta);
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() >= 3; })) << tmux.screen();
  for (const auto& dir : git.take_directories()) EXPECT_TRUE(dir.starts_with(beta.string())) << dir;
  all = lines();
  ASSERT_EQ(all.size(), 3u) << qvtest::read_file(out).value_or("");
  EXPECT_NE(all[2].find("Beta changes again"), std::string::npos) << all[2];
  qvtest::validate_list_documents(sb, alpha, {all[0] + "\n", all[1] + "\n", all[2] + "\n"});

  tmux.keys({"C-c"});
  ASSERT_TRUE(qvtest::eventually([&] { return !qvtest::read_file(status).value_or("").empty(); })) << tmux.screen();
  EXPECT_EQ(qvtest::read_file(status).value_or(""), "0\n");
  EXPECT_EQ(lines().size(), 3u);
}

TEST_F(ListAllRepos, WatchNamesEveryRepositoryThatIsGone) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  sb.set_env("NO_COLOR", "1");
  sb.unset_env("COLUMNS");
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "list", "--watch", "--all-repos"}, alpha, 200, 30);
  ASSERT_TRUE(tmux.shows("· refreshed ")) << tmux.screen();
  ASSERT_TRUE(tmux.shows(qv::path::format_path_for_terminal(beta))) << tmux.screen();
  fs::rename(beta, sb.root() / "beta.moved");
  fs::remove_all(gamma);
  // Both, each by its path, however narrow the line (the note wraps).
  ASSERT_TRUE(qvtest::eventually([&] {
    std::string joined;
    for (auto line : qvtest::split_lines(tmux.screen())) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      joined += line.starts_with("  ") ? line.substr(1) : "\n" + line;
    }
    return joined.find("refresh failed: ") != std::string::npos &&
           joined.find(qv::path::format_path_for_terminal(beta) + ": gone (deleted or moved)") != std::string::npos &&
           joined.find(qv::path::format_path_for_terminal(gamma) + ": gone (deleted or moved)") != std::string::npos;
  })) << tmux.screen();
  tmux.keys({"q"});
  ASSERT_EQ(tmux.exit_code(), 0) << tmux.screen();
}

TEST_F(ListAllRepos, WatchJsonSaysWhichRepositoryIsGone) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  const fs::path out = sb.root() / "watch.jsonl";
  qvtest::TmuxSession tmux(
      sb, {"sh", "-c", "\"$0\" list --watch --all-repos --format=json > \"$1\"", QV_BINARY_PATH, out.string()}, alpha);
  auto lines = [&] { return qvtest::split_lines(qvtest::read_file(out).value_or("")); };
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() == 1; })) << tmux.screen();
  Json first = Json::parse(lines()[0]);
  ASSERT_EQ(first["repositories"].size(), 3u) << lines()[0];
  EXPECT_EQ(first["repositories"][1]["path"], gamma.string());
  fs::rename(gamma, sb.root() / "gamma.moved");
  ASSERT_TRUE(qvtest::eventually([&] { return lines().size() >= 2; })) << tmux.screen();
  auto all = lines();
  Json second = Json::parse(all.back());
  ASSERT_EQ(second["repositories"].size(), 3u) << all.back();
  EXPECT_EQ(second["repositories"][0], first["repositories"][0]);
  EXPECT_EQ(second["repositories"][1],
            (Json{{"path", gamma.string()}, {"items", Json::array()}, {"error", "gone (deleted or moved)"}}));
  EXPECT_EQ(second["repositories"][2], first["repositories"][2]);
  qvtest::validate_list_documents(sb, alpha, {all[0] + "\n", all.back() + "\n"});
}

TEST_F(ListAllRepos, WatchChecksItsOutputAndSecondsAsInOneRepository) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {{"list", "--watch", "--all-repos"}, 1,
            "--watch needs a terminal on stdout; without one, use --watch --format=json"},
           {{"list", "--all-repos", "--watch=0", "--format=json"}, 2,
            "invalid value '0' for '--watch <SECONDS>': a number of seconds from 0.1 to 86400 is expected"},
       }) {
    auto r = sb.qv(c.args, alpha);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[2] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[2] << "\n" << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
