// `qv list statusline` through the built program: the line at several widths, outside a
// repository and without a default branch, the json and no-row documents, and the Claude
// Code format with its record on stdin (a pipe, and a terminal that is not read).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/list_schema.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

class Statusline : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.unset_env("QV_LOG");
    sb.unset_env("QUORVEL_VERBOSE");
    sb.unset_env("COLUMNS");
    sb.set_env("NO_COLOR", "1");
    sb.set_env("QUORVEL_TEST_EPOCH", "1700000000");
    sb.set_env("TZ", "UTC");
    sb.unset_env("LC_ALL");
    sb.unset_env("LC_TIME");
    sb.unset_env("LANG");
    repo = fs::canonical(sb.make_repo());
  }
  // Every schema-2 document printed validates against `qv list --print-schema`.
  void TearDown() override { qvtest::validate_list_documents(sb, repo, documents); }
  // The run; a schema-2 document it prints is kept for validation.
  qvtest::RunResult statusline(const std::vector<std::string>& extra, const fs::path& cwd,
                               const std::string& stdin_data = "") {
    std::vector<std::string> args{"list", "statusline"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = sb.qv(args, cwd, stdin_data);
    Json doc = Json::parse(r.out, nullptr, false);
    if (doc.is_object() && doc.contains("schema") && doc["schema"] == 2) documents.push_back(r.out);
    return r;
  }
  fs::path worktree(const std::string& name) {
    fs::path dir = sb.root() / ("repo." + name);
    sb.git({"worktree", "add", "-q", "-b", name, dir.string()}, repo);
    sb.commit_file(dir, name + ".txt", "one\ntwo\n", "Work on " + name);
    return fs::canonical(dir);
  }
  qvtest::Sandbox sb;
  fs::path repo;
  std::vector<std::string> documents;
};

TEST_F(Statusline, LineAtSeveralWidths) {
  auto feature = worktree("feature");
  qvtest::write_file(feature / "dirty.txt", "x\n");
  sb.git({"add", "dirty.txt"}, feature);
  // The status cell "+↑": its "\e[39m\e[2m" (colour off, then dim) is written "\e[0m\e[2m".
  const std::string kStatus = "\x1b[36m+\x1b[0m\x1b[2m\u2191\x1b[22m";
  const std::string kFull =
      "\x1b[0m feature  " + kStatus + "  @\x1b[32m+1\x1b[0m  \x1b[32m\u21911\x1b[0m  ^\x1b[32m+2\x1b[0m\n";
  struct Case {
    std::string columns;
    std::string line;
  } cases[] = {
      // No width: nothing dropped or cut.
      {"", kFull},
      {"40", kFull},
      // 14 columns for the cells: the working-tree diff (3) and everything after it go.
      {"20", "\x1b[0m feature  " + kStatus + "\n"},
      // The branch cell stays alone and the line is cut to 3 columns.
      {"8", "\x1b[0m f\u2026\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    if (c.columns.empty()) sb.unset_env("COLUMNS");
    else sb.set_env("COLUMNS", c.columns);
    auto r = statusline({}, feature);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.line) << "COLUMNS=" << c.columns;
  }
}

TEST_F(Statusline, OutsideARepositoryAndWithoutADefaultBranch) {
  fs::path outside = sb.root() / "plain";
  fs::create_directories(outside);
  auto table = statusline({}, outside);
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out, "");
  auto json = statusline({"--format=json"}, outside);
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.out, "");
  EXPECT_NE(json.err.find("Not in a git repository"), std::string::npos) << json.err;

  // A repository whose only branch has no default-branch name: the branch cell alone.
  sb.git({"branch", "-m", "main", "work"}, repo);
  sb.git({"branch", "other"}, repo);
  sb.git({"config", "init.defaultBranch", "nothing-here"}, repo);
  auto only = statusline({}, repo);
  EXPECT_EQ(only.exit_code, 0) << only.err;
  EXPECT_EQ(only.out, "\x1b[0m work\n");
  sb.git({"checkout", "-q", "--detach"}, repo);
  EXPECT_EQ(statusline({}, repo).out, "\x1b[0m HEAD\n");
}

TEST_F(Statusline, DetachedWorktreeShowsItsCommit) {
  fs::path detached = sb.root() / "repo.detached";
  sb.git({"worktree", "add", "-q", "--detach", detached.string()}, repo);
  std::string short_sha = sb.git({"rev-parse", "--short", "HEAD"}, repo);
  short_sha = short_sha.substr(0, short_sha.find('\n'));
  auto r = statusline({}, detached);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\x1b[0m " + short_sha)) << r.out;
}

TEST_F(Statusline, JsonDocuments) {
  auto feature = worktree("feature");
  auto r = statusline({"--format=json"}, feature);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["schema"], 2);
  EXPECT_EQ(doc["collected"], (Json{{"ci", true}, {"summary", false}}));
  ASSERT_EQ(doc["items"].size(), 1u);
  EXPECT_EQ(doc["items"][0]["branch"], "feature");
  EXPECT_EQ(doc["items"][0]["worktree"]["current"], true);
  EXPECT_EQ(doc["items"][0]["default_branch"]["ahead"], 1);
  EXPECT_FALSE(doc["items"][0]["display"].contains("columns"));

  // A worktree moved away behind git's back is not where the list says: no row.
  auto stray = worktree("stray");
  fs::path inside = sb.root() / "moved";
  fs::rename(stray, inside);
  auto table = statusline({}, inside);
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out, "\x1b[0m stray\n");
  auto none = statusline({"--format=json"}, inside);
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "{\n  \"schema\": 2,\n  \"repo\": {},\n  \"collected\": {\n    \"ci\": true,\n"
                      "    \"summary\": false\n  },\n  \"items\": []\n}\n");

  // Schema 1, and an unusable setting silently read as 2.
  qvtest::write_file(sb.user_config_path(), "[list]\njson-schema = 1\n");
  Json one = Json::parse(statusline({"--format=json"}, feature).out);
  ASSERT_TRUE(one.is_array());
  EXPECT_EQ(one[0]["branch"], "feature");
  EXPECT_EQ(statusline({"--format=json"}, inside).out, "[]\n");
  qvtest::write_file(sb.user_config_path(), "[list]\njson-schema = 3\n");
  auto three = statusline({"--format=json"}, feature);
  EXPECT_EQ(three.err, "");
  EXPECT_EQ(Json::parse(three.out)["schema"], 2);

  // The deprecated flag still gives JSON after its warning when a format is named.
  auto both = statusline({"--claude-code", "--format=json"}, feature);
  EXPECT_EQ(both.err, "▲ --claude-code is deprecated; use --format=claude-code instead\n");
  EXPECT_EQ(Json::parse(both.out)["schema"], 2);
}

TEST_F(Statusline, ClaudeCodeRecord) {
  sb.set_env("HOME", sb.root().string());
  auto feature = worktree("feature");
  std::string record = R"({"workspace":{"current_dir":")" + feature.string() +
                       R"("},"model":{"display_name":"Opus\u001b[31m"},"context_window":{"used_percentage":65.4},)"
                       R"("rate_limits":{"five_hour":{"used_percentage":60,"resets_at":1700009000}}})";
  auto r = statusline({"--format=claude-code"}, repo, record);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The directory names the branch, so its cell goes; the model's escape is shown escaped.
  const std::string row = "\x1b[2m\u2191\x1b[22m  \x1b[32m\u21911\x1b[0m  ^\x1b[32m+2\x1b[0m";
  EXPECT_EQ(r.out, "\x1b[0m ~/repo.feature  " + row + "  Opus\\u{1b}[31m  \U0001F314 65%  "
                   "\x1b[33m\x1b[2m1.2\u00d7(19:43\u201300:43)\x1b[39m\x1b[22m\n");

  // Not a record: the current directory and the row alone.
  for (const std::string& junk : {std::string(""), std::string("not json"), std::string(R"({"workspace":{}})")}) {
    auto plain = statusline({"--format=claude-code"}, feature, junk);
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.out, "\x1b[0m ~/repo.feature  " + row + "\n");
  }
  // A terminal on stdin is not read: the line comes at once, without the record's cells.
  auto tty = sb.run({QV_TEST_PYTHON, "-c",
                     "import os, pty, subprocess, sys\n"
                     "m, s = pty.openpty()\n"
                     "r = subprocess.run(sys.argv[1:], stdin=s, capture_output=True, timeout=120)\n"
                     "sys.stdout.write(r.stdout.decode())\n"
                     "sys.exit(r.returncode)\n",
                     QV_BINARY_PATH, "list", "statusline", "--format=claude-code"},
                    feature);
  EXPECT_EQ(tty.exit_code, 0) << tty.err;
  EXPECT_EQ(tty.out, "\x1b[0m ~/repo.feature  " + row + "\n");

  auto old = statusline({"--claude-code"}, feature, record);
  EXPECT_EQ(old.err, "▲ --claude-code is deprecated; use --format=claude-code instead\n");
  EXPECT_EQ(old.out, r.out);
}

}  // namespace
