// `qv config …` reaching its rows: the --format refusal of state actions, the deprecated
// state words, and honest answers from the rows whose handlers are not built. The state
// rows' own answers are in config_state*_test.cpp.
#include <gtest/gtest.h>

#include "support/listing.hpp"
#include "support/sandbox.hpp"

namespace {

using V = std::vector<std::string>;

const std::string kUsageTail = "\n\nUsage: qv [OPTIONS] [COMMAND]\n\nFor more information, try '--help'.\n";

std::string conflict(const std::string& word) {
  return "error: the argument '--format <FORMAT>' cannot be used with '" + word + "'" + kUsageTail;
}
std::string deprecated(const std::string& word) {
  return "▲ qv config state " + word + " is deprecated; use qv config state cache instead\n";
}

struct Row {
  V args;
  std::string err;  // the whole of stderr
};

// Runs each row in a repository: the exit code and stderr as given, nothing on stdout.
void expect_rows(const std::vector<Row>& rows, int exit_code) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  for (const auto& row : rows) {
    auto r = sb.qv(row.args, repo);
    std::string label = row.args[1] + " " + row.args[2];
    EXPECT_EQ(r.exit_code, exit_code) << label;
    EXPECT_EQ(r.err, row.err) << label;
    EXPECT_EQ(r.out, "") << label;
  }
}

TEST(ConfigDispatch, FormatOnActionSubcommandsIsAConflictAndNothingRuns) {
  expect_rows({
      {{"config", "state", "marker", "set", "wip", "--format", "json"}, conflict("set")},
      {{"config", "state", "marker", "--format=text", "clear"}, conflict("clear")},
      {{"config", "state", "cache", "clear", "--format", "json"}, conflict("clear")},
      {{"config", "state", "logs", "clear", "--format", "json"}, conflict("clear")},
      // The deprecation warning comes before the conflict.
      {{"config", "state", "hints", "clear", "--format", "json"}, deprecated("hints") + conflict("clear")},
      {{"config", "state", "ci-status", "clear", "--format", "json"}, deprecated("ci-status") + conflict("clear")},
  }, 2);
}

TEST(ConfigDispatch, ConfigListsItsSubcommandsInOrder) {
  qvtest::Sandbox sb;
  auto r = sb.qv({"config", "--help"}, sb.root());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  qvtest::expect_listed_in_order(r.out, "Commands:\n",
                                 {"shell", "create", "show", "update", "approvals", "alias", "plugins", "state"});
  // The internal plug-in hooks and the package-manager completions are hidden.
  auto claude = sb.qv({"config", "plugins", "claude", "--help"}, sb.root());
  EXPECT_EQ(claude.exit_code, 0) << claude.err;
  EXPECT_NE(claude.out.find("install-statusline"), std::string::npos) << claude.out;
  EXPECT_EQ(claude.out.find("approve-enter-worktree"), std::string::npos) << claude.out;
  auto shell = sb.qv({"config", "shell", "--help"}, sb.root());
  EXPECT_NE(shell.out.find("show-theme"), std::string::npos) << shell.out;
  EXPECT_EQ(shell.out.find("completions"), std::string::npos) << shell.out;
}

}  // namespace
