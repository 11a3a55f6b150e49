// Template expansion against real repositories: shell mode as the boundary between outside
// text and bash, the error messages, the per-branch variables and the -v display.

#include <gtest/gtest.h>

#include <filesystem>

#include "config_expansion/expand.hpp"
#include "git/repository/repository.hpp"
#include "logging/logging.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "tmpl/error.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using namespace qv::config_expansion;
using qv::git::Repository;

namespace {

class Expansion : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = sb.make_repo();
  }
  Repository open() { return *Repository::at(repo); }
  std::string shell(const std::string& source, const TemplateContext& vars) {
    auto out = expand_template(source, vars, ExpandMode{.name = "cmd", .shell = true}, open());
    return out ? *out : "ERROR " + out.error().full_message();
  }
  std::string plain(const std::string& source, const TemplateContext& vars) {
    auto out = expand_template(source, vars, ExpandMode{.name = "eval"}, open());
    return out ? *out : "ERROR " + out.error().full_message();
  }
  // The record of a failed expansion.
  TemplateExpandError failure(const std::string& source, const TemplateContext& vars, std::string_view name) {
    auto out = expand_template(source, vars, ExpandMode{.name = name}, open());
    EXPECT_FALSE(out) << *out;
    if (out) return {};
    const auto* record = out.error().find<TemplateExpandError>();
    EXPECT_TRUE(record) << out.error().full_message();
    return record ? *record : TemplateExpandError{};
  }

  qvtest::Sandbox sb;
  fs::path repo;
};

// Hostile branch names from git itself: the rendered command runs in bash with the value
// bare and inside the template's double quotes, and nothing but printf runs.
TEST_F(Expansion, HostileBranchNamesStayInertInBash) {
  for (std::string name : {"a$(touch${IFS}pwned)", "x\"$(touch${IFS}pwned)\"", "q`touch${IFS}pwned`'"}) {
    sb.git({"branch", name}, repo);
    std::string listed(qv::utils::trim(sb.git({"branch", "--list", "--format=%(refname:short)", name}, repo)));
    ASSERT_EQ(listed, name);
    std::string command = shell("printf '%s\\n' {{ branch }} \"{{ branch }}\" {{ branch | sanitize }}", {{"branch", listed}});
    auto ran = sb.run({"bash", "-c", command}, repo);
    EXPECT_TRUE(ran.ok()) << command << "\n" << ran.err;
    EXPECT_FALSE(fs::exists(repo / "pwned")) << command;
    // Bare and inside the template's double quotes alike, bash reads the name back.
    auto lines = qvtest::split_lines(ran.out);
    ASSERT_GE(lines.size(), 2u) << ran.out;
    EXPECT_EQ(lines[0], name) << command;
    EXPECT_EQ(lines[1], name) << command;
  }
}

// Every quoting place of a command, with every awkward value, invalid UTF-8 included: bash
// hands printf exactly the value's bytes.
TEST_F(Expansion, ValuesReachBashByteForByteInEveryPlace) {
  const std::vector<std::string> commands = {
      "printf '%s' {{ v }}",         "printf '%s' '{{ v }}'",          "printf '%s' \"{{ v }}\"",
      "printf '%s' \"$(printf '%s' '{{ v }}')\"", "printf '%s' \"$UNSET{{ v }}\"", "printf '%s' $UNSET{{ v }}",
  };
  const std::vector<std::string> values = {"'", "\"", "$(touch pwned)", "`touch pwned`", "\\", "a\nb", "!",
                                           "\xff\xfe", "b\xc3(", "${IFS}", "", "' \"$x\" '"};
  for (const auto& command : commands)
    for (const auto& value : values) {
      std::string rendered = shell(command, {{"v", value}});
      auto ran = sb.run({"bash", "-c", rendered}, repo);
      EXPECT_TRUE(ran.ok()) << rendered << "\n" << ran.err;
      EXPECT_EQ(ran.out, value) << rendered;
    }
  EXPECT_FALSE(fs::exists(repo / "pwned"));
}

TEST_F(Expansion, ShellModeQuotesEveryPrintedValue) {
  TemplateContext vars{{"branch", "feature/auth"}, {"host", "db:5432"}, {"empty", ""}, {"q", "it's"},
                       {"args", R"(["a b","c"])"}};
  EXPECT_EQ(shell("cd {{ branch }} && x {{ host }} {{ empty }} {{ q }}", vars), "cd feature/auth && x 'db:5432' '' 'it'\\''s'");
  EXPECT_EQ(shell("run {{ args }} {{ args[0] }} {{ args | length }}", vars), "run 'a b' c 'a b' 2");
  // JSON's double quotes are escaped outside the single quotes; bash reads the text back.
  std::string json = shell("printf %s {{ {'k': host} | tojson }}", vars);
  EXPECT_EQ(json, "printf %s '{'\\\"'k'\\\"':'\\\"'db:5432'\\\"'}'");
  EXPECT_EQ(sb.run({"bash", "-c", json}, repo).out, "{\"k\":\"db:5432\"}");
  EXPECT_EQ(shell("{{ branch | upper }} {{ 1.0 + 1 }} {{ none }}", vars), "FEATURE/AUTH 2.0 None");
  // A filter block's result is one value, quoted once.
  EXPECT_EQ(shell("{% filter upper %}echo {{ host }}{% endfilter %}", vars), "'ECHO DB:5432'");
  EXPECT_EQ(shell("{% set c %}echo {{ host }}{% endset %}{{ c }}", vars), "echo 'db:5432'");
  // The final line break stays in shell mode only.
  EXPECT_EQ(shell("echo hi\n", vars), "echo hi\n");
  EXPECT_EQ(plain("echo hi\n", vars), "echo hi");
  EXPECT_EQ(plain("{{ host }} {{ args }}", vars), "db:5432 'a b' c");
}

TEST_F(Expansion, ErrorMessages) {
  auto misspelt = failure("{{ repo_path }}/../{{ repo }}.{{ brnch | sanitize }}",
                          {{"branch", "b"}, {"repo", "r"}, {"repo_path", "/p"}}, "worktree-path");
  EXPECT_EQ(misspelt.headline, "Failed to expand worktree-path: undefined variable brnch @ line 1");
  EXPECT_EQ(misspelt.source_line, "{{ repo_path }}/../{{ repo }}.{{ brnch | sanitize }}");
  EXPECT_EQ(misspelt.suggestion, "branch");
  EXPECT_EQ(misspelt.available_vars, (std::vector<std::string>{"branch", "repo", "repo_path"}));

  auto unclosed = failure("echo\n{{ branch", {{"branch", "b"}}, "eval");
  EXPECT_TRUE(unclosed.headline.starts_with("Failed to expand eval: syntax error")) << unclosed.headline;
  EXPECT_TRUE(unclosed.headline.ends_with(" @ line 2")) << unclosed.headline;
  EXPECT_EQ(unclosed.source_line, "{{ branch");
  EXPECT_TRUE(unclosed.available_vars.empty());

  // A detached worktree has no branch: a known name gets no suggestion.
  auto detached = failure("x\n  {{ branch }}", {{"repo", "r"}}, "cmd");
  EXPECT_EQ(detached.headline, "Failed to expand cmd: undefined variable branch @ line 2");
  EXPECT_EQ(detached.source_line, "  {{ branch }}");
  EXPECT_FALSE(detached.suggestion);

  // A missing key of a defined value is the engine's error, with the variables listed.
  auto attr = failure("{{ repo.name }}", {{"repo", "r"}}, "cmd");
  EXPECT_EQ(attr.headline, "Failed to expand cmd: undefined value @ line 1");
  EXPECT_EQ(attr.available_vars, (std::vector<std::string>{"repo"}));

  auto filter = failure("{{ branch | nosuch }}", {{"branch", "b"}}, "cmd");
  EXPECT_TRUE(filter.headline.starts_with("Failed to expand cmd: unknown filter")) << filter.headline;
  EXPECT_TRUE(filter.available_vars.empty());
}

TEST_F(Expansion, FilterArgumentsInTheEnvironment) {
  TemplateContext vars{{"branch", "feature/auth"}};
  EXPECT_EQ(plain("{{ branch | hash_port }} {{ 12 | hash_port == '12' | hash_port }} {{ 12 | hash }}", vars),
            "15055 True j7i");
  EXPECT_EQ(plain("{{ branch | codename }}={{ branch | codename(2) }}={{ branch | codename(none) }}", vars),
            "malleable-opah=malleable-opah=malleable-opah");
  EXPECT_EQ(plain("{{ branch | sanitize_db }} {{ branch | sanitize_hash }} {{ '/a/b/c' | dirname }}", vars),
            "feature_auth_j34 feature-auth-j34 /a/b");
  EXPECT_EQ(plain("{{ branch | hash_port + 1 }}", vars), "15056");
  for (const auto& [source, message] : std::vector<std::pair<std::string, std::string>>{
           {"{{ branch | sanitize(x=1) }}", "Failed to expand eval: invalid operation: cannot convert kwargs to string @ line 1"},
           {"{{ branch | hash('a') }}", "Failed to expand eval: too many arguments @ line 1"},
           {"{{ branch | codename(9) }}",
            "Failed to expand eval: invalid operation: codename word count must be between 1 and 8 @ line 1"},
           {"{{ worktree_path_of_branch() }}", "Failed to expand eval: missing argument @ line 1"},
           {"{{ nothing | hash }}", "Failed to expand eval: undefined variable nothing @ line 1"},
       })
    EXPECT_EQ(failure(source, vars, "eval").headline, message) << source;
  EXPECT_EQ(plain("{% if nothing %}a{% else %}b{% endif %}{{ nothing | default('c') }}", vars), "bc");
}

TEST_F(Expansion, PerBranchVariablesCostOneGitRun) {
  sb.git({"config", "quorvel.state.feature.vars.config", R"({"port": 8080})"}, repo);
  sb.git({"config", "quorvel.state.feature.vars.env", "staging"}, repo);
  sb.git({"config", "quorvel.state.feature.vars.n", "42"}, repo);
  sb.git({"config", "quorvel.state.other.vars.env", "prod"}, repo);
  qvtest::CountingGit git(sb);
  Repository r = open();
  git.take();
  auto out = expand_template("{{ vars.config.port }} {{ vars.env }} {{ vars.n ~ '!' }} {{ vars | length }}",
                             {{"branch", "feature"}}, ExpandMode{.name = "cmd", .shell = true}, r);
  ASSERT_TRUE(out) << out.error().full_message();
  EXPECT_EQ(*out, "8080 staging '42'\\!'' 3");
  EXPECT_LE(git.count(), 1u);

  // Previews keep the references; a template without `vars` reads nothing.
  auto preview = expand_template("echo {{ vars.env | default('dev') }} {{ branch }}", {{"branch", "feature"}},
                                 ExpandMode{.name = "cmd", .shell = true, .literal_vars = true}, r);
  EXPECT_EQ(preview.value(), "echo {{ vars.env }} feature");
  Repository fresh = open();
  git.take();
  EXPECT_EQ(expand_template("{{ branch }}", {{"branch", "feature"}}, ExpandMode{.name = "cmd"}, fresh).value(), "feature");
  EXPECT_EQ(git.count(), 0u);

  auto missing = failure("{{ vars.nope }}", {{"branch", "feature"}}, "cmd");
  EXPECT_EQ(missing.headline, "Failed to expand cmd: undefined value @ line 1");
  EXPECT_EQ(plain("{{ vars | length }}", {}), "0");
}

TEST_F(Expansion, VerboseDisplayMasksCredentials) {
  qv::logging::set_verbosity(1);
  ::testing::internal::CaptureStderr();
  auto out = expand_template("git push {{ url }} # https://me:hunter2@forge.example", {{"url", "HTTPS://bot:s3cret@forge.example/r"}},
                             ExpandMode{.name = "cmd", .shell = true}, open());
  std::string err = ::testing::internal::GetCapturedStderr();
  qv::logging::set_verbosity(0);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("s3cret"), std::string::npos);  // the command itself is unchanged
  EXPECT_NE(err.find("cmd source"), std::string::npos) << err;
  EXPECT_NE(err.find("cmd result"), std::string::npos) << err;
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
  EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
  EXPECT_NE(err.find("***@forge.example"), std::string::npos) << err;
}

}  // namespace
