// Template checks before anything runs: scope variables with their suggestions, custom
// column templates, syntax, and the variables a body of commands reads.

#include <gtest/gtest.h>

#include <algorithm>

#include "config_expansion/checks.hpp"
#include "git/repository/repository.hpp"
#include "support/sandbox.hpp"

using namespace qv::config_expansion;
using qv::errors::HookSource;
using qv::errors::HookType;
using qv::git::Repository;

namespace {

class TemplateChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = *Repository::at(sb.make_repo());
  }
  template <class T>
  TemplateExpandError error_of(const qv::Result<T>& r) {
    EXPECT_FALSE(static_cast<bool>(r));
    if (static_cast<bool>(r)) return {};
    const auto* e = r.error().template find<TemplateExpandError>();
    EXPECT_TRUE(e) << r.error().full_message();
    return e ? *e : TemplateExpandError{};
  }
  qvtest::Sandbox sb;
  std::optional<Repository> repo;
};

TEST_F(TemplateChecks, ScopeVariables) {
  auto misspelt = error_of(validate_scope_template("code {{ worktree_pat }}", TemplateScope::execute(), *repo, "--execute command"));
  EXPECT_EQ(misspelt.headline, "Failed to expand --execute command: undefined variable worktree_pat");
  EXPECT_EQ(misspelt.source_line, "code {{ worktree_pat }}");
  EXPECT_EQ(misspelt.suggestion, "worktree_path");
  auto execute = known_template_vars(TemplateScope::execute());
  std::sort(execute.begin(), execute.end());
  EXPECT_EQ(misspelt.available_vars, execute);
  EXPECT_EQ(misspelt.available_vars.size(), 17u);

  auto base = error_of(validate_scope_template("echo {{ base }}", TemplateScope::of(HookType::PreCommit), *repo, "pre-commit user hook"));
  EXPECT_EQ(base.headline, "Failed to expand pre-commit user hook: undefined variable base");
  EXPECT_FALSE(base.suggestion);

  auto args = error_of(validate_scope_template("x {{ args }}", TemplateScope::execute(), *repo, "--execute argument"));
  EXPECT_EQ(args.headline, "Failed to expand --execute argument: undefined variable args");

  auto two = error_of(validate_scope_template("{{ zed }}\n{{ alpha }}", TemplateScope::execute(), *repo, "x"));
  EXPECT_EQ(two.headline, "Failed to expand x: undefined variables alpha, zed");
  EXPECT_FALSE(two.suggestion);
  EXPECT_FALSE(two.source_line);

  // Known names, `vars`, globals and the program's functions pass; so do filters on them.
  for (const char* ok : {"{{ branch | sanitize }} {{ vars.x | default('') }} {{ range(2) | list | length }}",
                         "{{ args | length }} {% for a in args %}{{ a }}{% endfor %} {{ hook_type }}",
                         "{{ worktree_path_of_branch(target) }}", "{% set x = 1 %}{{ x }}"})
    EXPECT_TRUE(validate_scope_template(ok, TemplateScope::of(HookType::PreMerge), *repo, "h")) << ok;

  // A filter that rejects the placeholder fails the trial render, with the variables listed.
  auto render = error_of(validate_scope_template("{{ branch | codename(0) }}", TemplateScope::of(HookType::PostStart), *repo, "h"));
  EXPECT_EQ(render.headline, "Failed to expand h: invalid operation: codename word count must be between 1 and 8 @ line 1");
  EXPECT_TRUE(render.available_vars.empty());
  auto syntax = error_of(validate_scope_template("{{ branch", TemplateScope::execute(), *repo, "s"));
  EXPECT_TRUE(syntax.headline.starts_with("Failed to expand s: syntax error")) << syntax.headline;
}

TEST_F(TemplateChecks, CustomColumns) {
  for (const char* ok : {"{{ git.branch.jira }}-{{ vars.ticket }}", "{{ branch.name }}", "{{ vars.n | int + 1 }}",
                         "{{ worktree_name }}"})
    EXPECT_TRUE(validate_template_vars(ok, *repo, "list.custom-columns.Ticket")) << ok;
  auto commit = error_of(validate_template_vars("{{ commit }}", *repo, "list.custom-columns.Ticket"));
  EXPECT_EQ(commit.headline, "Failed to expand list.custom-columns.Ticket: undefined variable commit");
  EXPECT_EQ(commit.available_vars,
            (std::vector<std::string>{"branch", "git.branch.<key>", "vars.<key>", "worktree_name", "worktree_path"}));
  auto bad = error_of(validate_template_vars("{{ branch | nosuch }}", *repo, "c"));
  EXPECT_TRUE(bad.headline.starts_with("Failed to expand c: unknown filter")) << bad.headline;
}

TEST_F(TemplateChecks, SyntaxAndCommandBodies) {
  EXPECT_TRUE(check_template_syntax("{{ branch | no_such_filter }}", "post-start user hook"));
  auto bad = error_of(check_template_syntax("{% if x %}", "post-start user hook"));
  EXPECT_TRUE(bad.headline.starts_with("Failed to expand post-start user hook: syntax error")) << bad.headline;

  qv::config::CommandConfig body;
  body.steps.push_back(qv::config::CommandStep::single({std::nullopt, "echo {{ branch }}"}));
  body.steps.push_back(qv::config::CommandConfig::into_pipeline_step({{"a", "{{ vars.x }}"}, {"b", "{{ repo }}"}}));
  auto hook_label = [](const qv::config::CommandEntry& command) {
    return hook_command_label(HookType::PreStart, HookSource::User, command);
  };
  EXPECT_EQ(referenced_vars_of_commands(body, hook_label).value(), (NameSet{"branch", "repo", "vars"}));
  body.steps.push_back(qv::config::CommandStep::single({"build", "make {{ target"}));
  auto hook = error_of(referenced_vars_of_commands(body, hook_label));
  EXPECT_TRUE(hook.headline.starts_with("Failed to expand pre-start user:build: syntax error")) << hook.headline;
  auto alias = error_of(referenced_vars_of_alias_commands(body, "deploy"));
  EXPECT_TRUE(alias.headline.starts_with("Failed to expand deploy: syntax error")) << alias.headline;
  EXPECT_EQ(hook_command_label(HookType::PostSwitch, HookSource::Project, {std::nullopt, "x"}), "post-switch project hook");
}

}  // namespace
