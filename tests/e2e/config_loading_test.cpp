// The configuration layers as a run of the built qv shows them: the start-up load prints
// the warnings of failed layers before the command runs.

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

TEST(ConfigLoadingE2E, MissingConfigFileWarnedOnce) {
  qvtest::Sandbox sb;
  fs::path repo = sb.make_repo();
  auto r = sb.qv({"--config", "missing.toml", "list"}, repo);
  // A relative --config path stays relative to where qv runs.
  std::string want = "Config file not found: missing.toml";
  size_t at = r.err.find(want);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(want, at + 1), std::string::npos) << r.err;
}

TEST(ConfigLoadingE2E, RejectedLayersAreWarnings) {
  qvtest::Sandbox sb;
  fs::path repo = sb.make_repo();
  sb.set_env("QUORVEL_LIST__FULL", "yes");
  auto r = sb.qv({"--config-set", "list.full = [", "--config-set", "list.full = true", "list"}, repo);
  EXPECT_NE(r.err.find("▲ Ignoring --config-set overrides: list.full = [, list.full = true\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("TOML parse error at line 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("▲ Ignoring env var overrides: QUORVEL_LIST__FULL=yes\n"), std::string::npos) << r.err;
}

TEST(ConfigLoadingE2E, BrokenUserFileIsSkipped) {
  qvtest::Sandbox sb;
  fs::path repo = sb.make_repo();
  qvtest::write_file(sb.user_config_path(), "[list\n");
  auto r = sb.qv({"list"}, repo);
  EXPECT_NE(r.err.find("▲ User config @ ~/.config/quorvel/config.toml failed to parse, skipping\n"), std::string::npos)
      << r.err;
}

// Values a file's text reads though the merged tree alone would refuse them: the file is read
// (no "skipping" warning; its alias runs), alone and under a --config-set layer, which makes
// the load merge it with the layers over it.
TEST(ConfigLoadingE2E, ValuesTheTextReads) {
  struct Row {
    bool project;  // the project file, else the user file
    std::string text;
  };
  const Row rows[] = {
      {false, "[list]\ntimeout-ms = 18446744073709551615\n"},
      {true, "forge = [\"gitlab\", \"gl.example.com\", \"x\"]\n"},
      {true, "list = 1979-05-27\n"},
      {false, "remove = 1979-05-27\n"},
      {false, "[projects.\"x\"]\nforge = [\"gitlab\", \"gl.example.com\", \"x\"]\nlist = 1979-05-27\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    qvtest::Sandbox sb;
    fs::path repo = sb.make_repo();
    std::string text = row.text + "[aliases]\nwitness = \"echo read\"\n";
    if (row.project) {
      qvtest::write_file(repo / ".config" / "qv.toml", text);
      ASSERT_EQ(sb.qv({"config", "approvals", "add", "--yes"}, repo).exit_code, 0);
    } else {
      qvtest::write_file(sb.user_config_path(), text);
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"witness"},
                                                 std::vector<std::string>{"--config-set", "list.full = false", "witness"}}) {
      auto r = sb.qv(args, repo);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "read\n") << r.err;
      EXPECT_EQ(r.err.find("skipping"), std::string::npos) << r.err;
    }
    // A budget longer than the clock counts waits for every cell.
    auto listed = sb.qv({"list", "--format=json"}, repo);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("\"subject\": \"Initial commit\""), std::string::npos) << listed.out;
    EXPECT_EQ(listed.err.find("▲"), std::string::npos) << listed.err;
  }
}

}  // namespace
