// `qv step eval`: a template expanded with the current worktree's variables.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/repo_sandbox.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

using EvalSandbox = qvtest::RepoSandbox;

// Runs templates through the built program and checks the exact text on stdout, the JSON form, the
// errors and the limits on rendering. Each test creates its own sandbox repository, so a detached
// HEAD or a project configuration doesn't carry over to another test. Stdout carries the result
// alone, while errors and verbose details go to stderr.
TEST(StepEval, ExpandsWithTheWorktreesVariables) {
  EvalSandbox sb;
  struct Row {
    std::string tmpl, out;
  };
  // The result is printed with one line feed added, so an empty template gives just "\n".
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
  // The compact dump keeps the order of the keys, and the result inside the document has no line
  // feed added.
  EXPECT_EQ(doc.dump(), R"({"name":"eval","template":"{{ branch }}","result":"main"})");
  auto empty = sb.qv({"step", "eval", "--format=json", ""}, sb.repo);
  EXPECT_EQ(nlohmann::json::parse(empty.out)["result"], "");
}

TEST(StepEval, DetachedHeadAndFailures) {
  EvalSandbox sb;
  sb.git({"checkout", "-q", "--detach"}, sb.repo);
  // With a detached HEAD there is no branch value: printing it is an error, while testing it in a
  // condition below is allowed and counts as false.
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
  // Even a template without variables needs a repository around the current directory.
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
  // A variable without a value is listed as unset and not left out.
  EXPECT_NE(r.err.find("upstream              = (unset)"), std::string::npos) << r.err;
  // The listing is closed by an empty line.
  EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n") << r.err;
}

// Every render has bounded work and output: runaway templates fail with one clear error
// naming the template, wherever they come from, while ordinary ones are untouched.
TEST(StepEval, RunawayTemplatesFailFastWithTheLimitError) {
  EvalSandbox sb;
  // This asks for 100000 × 100000, or ten billion, empty rounds, so it strains the work limit
  // without any output. It has no double quotes or backslashes, so it can be placed unchanged in
  // the TOML strings below.
  const std::string loops = "{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}{% endfor %}";
  // Only 64 rounds, but 16 characters doubled 64 times would be 2^68. The namespace is needed
  // because a plain variable set inside a loop doesn't last into the next round.
  const std::string doubling =
      "{% set ns = namespace(s='xxxxxxxxxxxxxxxx') %}{% for i in range(64) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}"
      "{{ ns.s }}";
  for (const auto& hostile : {loops, doubling, std::string("{{ 'x' * 100000000 }}")}) {
    auto r = sb.qv({"step", "eval", hostile}, sb.repo);
    EXPECT_EQ(r.exit_code, 1) << hostile;
    // No signal means that the program ended by itself and wasn't killed or crashed.
    EXPECT_EQ(r.signal, 0) << hostile;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Failed to expand eval: Template evaluation exceeded its limit"), std::string::npos)
        << r.err;
  }
  // A busy but ordinary template is unaffected.
  auto ok = sb.qv({"step", "eval", "{% for i in range(1000) %}{{ branch | upper }}{% endfor %}"}, sb.repo);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  // 1000 times the four letters of "MAIN", plus the final line feed.
  EXPECT_EQ(ok.out.size(), 4001u);

  // A project hook and a project alias with the runaway template: the dry runs fail at once.
  qvtest::write_file(sb.repo / ".config/qv.toml",
                     "pre-start = \"echo " + loops + "\"\n[aliases]\nspin = \"echo " + loops + "\"\n");
  // A dry run also expands the command, so the limit applies before anything could be run.
  auto hook = sb.qv({"hook", "pre-start", "--dry-run"}, sb.repo);
  EXPECT_EQ(hook.exit_code, 1) << hook.err;
  EXPECT_NE(hook.err.find("Template evaluation exceeded its limit"), std::string::npos) << hook.err;
  auto alias = sb.qv({"config", "alias", "dry-run", "spin"}, sb.repo);
  EXPECT_EQ(alias.exit_code, 1) << alias.err;
  EXPECT_NE(alias.err.find("Template evaluation exceeded its limit"), std::string::npos) << alias.err;
}

}  // namespace
