// Paths, names and file contents from outside reach the terminal escaped: no escape
// sequence, bidirectional override, raw invalid byte or stray line break of theirs gets
// through, and colour follows the stream's rules.

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

struct TextSandbox : qvtest::Sandbox {
  TextSandbox() {
    unset_env("QUORVEL_VERBOSE");
    unset_env("QV_LOG");
  }
};

// Whether the text holds a byte a terminal would act on or show other than as text: ESC,
// BEL, U+202E, or a byte that is not part of UTF-8.
bool has_raw_control(const std::string& text) {
  if (text.find('\x1b') != std::string::npos || text.find('\x07') != std::string::npos) return true;
  if (text.find("\u202E") != std::string::npos) return true;
  return text.find('\xff') != std::string::npos;
}

const std::string kHostile = "a\x1b]0;title\x07\u202Eb";

TEST(OutsideText, ConfigPathsAreEscaped) {
  TextSandbox sb;
  sb.set_env("NO_COLOR", "1");
  fs::path repo = sb.make_repo();
  auto missing = sb.qv({"--config", (sb.root() / (kHostile + ".toml")).string(), "list"}, repo);
  EXPECT_NE(missing.err.find("Config file not found: "), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("a\\u{1b}]0;title\\u{7}\\u{202e}b.toml"), std::string::npos) << missing.err;
  EXPECT_FALSE(has_raw_control(missing.err)) << missing.err;

  // A repository whose directory name is hostile, with a project file that does not parse
  // and project hooks.
  fs::path odd = sb.make_repo(kHostile);
  qvtest::write_file(odd / ".config" / "qv.toml", "pre-start = [\n");
  auto parse = sb.qv({"list"}, odd);
  EXPECT_NE(parse.err.find("failed to parse"), std::string::npos) << parse.err;
  EXPECT_FALSE(has_raw_control(parse.err)) << parse.err;
  qvtest::write_file(odd / ".config" / "qv.toml", "pre-start = \"echo hi\"\n");
  auto show = sb.qv({"hook", "show"}, odd);
  EXPECT_NE(show.out.find("PROJECT HOOKS"), std::string::npos) << show.out;
  EXPECT_FALSE(has_raw_control(show.out + show.err)) << show.out;
}

TEST(OutsideText, BranchNamesStayOnOneLine) {
  TextSandbox sb;
  sb.set_env("NO_COLOR", "1");
  fs::path repo = sb.make_repo();
  auto r = sb.qv({"switch", "--create", "a\nb\x1b[31m"}, repo);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("a\\nb\\u{1b}[31m"), std::string::npos) << r.err;
  EXPECT_FALSE(has_raw_control(r.err)) << r.err;
  for (const auto& line : qvtest::split_lines(r.err)) EXPECT_NE(line, "b") << r.err;
}

TEST(OutsideText, ParseErrorsShowNoRawBytesAndLongLinesAreCut) {
  TextSandbox sb;
  sb.set_env("NO_COLOR", "1");
  sb.set_env("COLUMNS", "80");
  fs::path repo = sb.make_repo();
  auto fragment = sb.qv({"--config-set", "a = \"\xff\x1b[2J", "list"}, repo);
  EXPECT_FALSE(has_raw_control(fragment.err)) << fragment.err;

  qvtest::write_file(sb.user_config_path(), "x = \"" + std::string(200 * 1024, 'y') + "\n");
  auto long_line = sb.qv({"list"}, repo);
  EXPECT_NE(long_line.err.find("failed to parse"), std::string::npos) << long_line.err.substr(0, 500);
  EXPECT_LT(long_line.err.size(), 4000u);
  for (const auto& line : qvtest::split_lines(long_line.err)) EXPECT_LE(line.size(), 400u);
}

TEST(OutsideText, TheProgressLineFollowsTheColourRule) {
  TextSandbox sb;
  sb.set_env("NO_COLOR", "1");
  sb.set_env("QUORVEL_TEST_DELAYED_STREAM_MS", "0");
  fs::path repo = sb.make_repo();
  auto r = sb.qv({"switch", "--create", "feature"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("◎ Creating worktree for feature..."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

}  // namespace
