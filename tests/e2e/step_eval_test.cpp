// `qv step eval`: a template expanded with the current worktree's variables.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

struct EvalSandbox : qvtest::Sandbox {
  fs::path repo = make_repo();
  EvalSandbox() {
    unset_env("QUORVEL_VERBOSE");
    unset_env("QV_LOG");
  }
};

TEST(StepEval, ExpandsWithTheWorktreesVariables) {
  EvalSandbox sb;
  struct Row {
    std::string tmpl, out;
  };
  const Row rows[] = {
      {"{{ branch }}", "main\n"},
      {"{{ branch | upper }}-{{ repo }}", "MAIN-repo\n"},
      {"no expression at all", "no expression at all\n"},
      {"", "\n"},
      // Values are not quoted for a shell.
      {"{{ 'a b' }} {{ worktree_name }}", "a b repo\n"},
  };
  for (const auto& row : rows) {
    auto r = sb.qv({"step", "eval", row.tmpl}, sb.repo);
    EXPECT_EQ(r.exit_code, 0) << row.tmpl << "\n" << r.err;
    EXPECT_EQ(r.out, row.out) << row.tmpl;
    EXPECT_EQ(r.err, "") << row.tmpl;
  }
  auto json = sb.qv({"step", "eval", "--format=json", "{{ branch }}"}, sb.repo);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  auto doc = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(doc.dump(), R"({"name":"eval","template":"{{ branch }}","result":"main"})");
  auto empty = sb.qv({"step", "eval", "--format=json", ""}, sb.repo);
  EXPECT_EQ(nlohmann::json::parse(empty.out)["result"], "");
}

TEST(StepEval, DetachedHeadAndFailures) {
  EvalSandbox sb;
  sb.git({"checkout", "-q", "--detach"}, sb.repo);
  auto used = sb.qv({"step", "eval", "{{ branch }}"}, sb.repo);
  EXPECT_EQ(used.exit_code, 1);
  EXPECT_EQ(used.out, "");
  EXPECT_NE(used.err.find("Failed to expand eval"), std::string::npos) << used.err;
  auto tested = sb.qv({"step", "eval", "{% if branch %}{{ branch }}{% else %}detached{% endif %}"}, sb.repo);
  EXPECT_EQ(tested.out, "detached\n") << tested.err;
  EXPECT_EQ(sb.qv({"step", "eval", "{% if branch %}x{% endif %}"}, sb.repo).out, "\n");
  auto syntax = sb.qv({"step", "eval", "{{ oops"}, sb.repo);
  EXPECT_EQ(syntax.exit_code, 1);
  EXPECT_EQ(syntax.out, "");
  auto outside = sb.qv({"step", "eval", "x"}, sb.root());
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.out, "");
}

TEST(StepEval, VerboseShowsTheVariablesOnStderrOnly) {
  EvalSandbox sb;
  auto r = sb.qv({"-v", "step", "eval", "{{ branch }}"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "main\n");
  EXPECT_NE(r.err.find("○ eval template variables:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("branch                = main"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("upstream              = (unset)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n") << r.err;
}

}  // namespace
