// What a template can see: the names of each scope, the root-variable queries, the
// variables block of -v, and the three context objects under the shell formatter.

#include <gtest/gtest.h>

#include "config_expansion/context.hpp"
#include "config_expansion/environment.hpp"
#include "config_expansion/objects.hpp"

namespace {

using namespace qv::config_expansion;
using qv::errors::HookType;

TEST(TemplateContext, KnownVariablesOfEachScope) {
  std::vector<std::string> common{"branch", "worktree_path", "worktree_name", "commit", "short_commit",
                                  "upstream", "repo", "repo_path", "owner", "remote_repo",
                                  "primary_worktree_path", "default_branch", "remote", "remote_url", "cwd"};
  auto with = [&](std::vector<std::string> extra) {
    auto out = common;
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  };
  EXPECT_EQ(known_template_vars(TemplateScope::execute()), with({"base", "base_worktree_path"}));
  EXPECT_EQ(known_template_vars(TemplateScope::of(HookType::PreCommit)), with({"hook_type", "hook_name", "target", "args"}));
  EXPECT_EQ(known_template_vars(TemplateScope::of(HookType::PostStart)),
            with({"hook_type", "hook_name", "base", "base_worktree_path", "target", "target_worktree_path", "pr_number",
                  "pr_url", "args"}));
  EXPECT_EQ(known_template_vars(TemplateScope::of(HookType::PreRemove)),
            with({"hook_type", "hook_name", "target", "target_worktree_path", "args"}));
  EXPECT_TRUE(is_hook_variable("pr_url"));
  EXPECT_TRUE(is_hook_variable("branch"));
  EXPECT_FALSE(is_hook_variable("vars"));
  EXPECT_FALSE(is_hook_variable("brnch"));
}

TEST(TemplateContext, ReferencedVariables) {
  EXPECT_EQ(referenced_vars("{% for b in branches %}{{ b }}{% endfor %}{{ vars.port }}{{ branch | sanitize }}"),
            (NameSet{"branch", "branches", "vars"}));
  EXPECT_TRUE(referenced_vars("echo {{ branch").empty());
  EXPECT_TRUE(template_references_var("{{ vars.x | default('y') }}", "vars"));
  EXPECT_FALSE(template_references_var("{{ repo_path }}", "repo"));

  EXPECT_EQ(referenced_vars_for_alias({"vars"}), (NameSet{"args", "branch", "vars"}));
  EXPECT_EQ(referenced_vars_for_alias({"repo"}), (NameSet{"args", "repo"}));
  NameSet refs{"args", "vars", "env"};
  EXPECT_TRUE(is_bindable_var("env", refs));
  EXPECT_FALSE(is_bindable_var("args", refs));
  EXPECT_FALSE(is_bindable_var("vars", refs));
  EXPECT_FALSE(is_bindable_var("other", refs));
}

TEST(TemplateContext, VariablesBlock) {
  TemplateContext values{{"base", "main"}};
  std::vector<std::string> names{"base", "target_worktree_path"};
  EXPECT_EQ(format_template_vars(names, values, std::nullopt),
            "base                 = main\ntarget_worktree_path = (unset)");
  EXPECT_EQ(format_template_vars(names, values, NameSet{"base"}),
            "base                 = main\n\x1b[2mtarget_worktree_path = (unused)\x1b[22m");
  EXPECT_EQ(format_template_vars({"branch"}, {}, NameSet{}), "branch = (unset)");
  EXPECT_EQ(format_template_vars({}, values, std::nullopt), "");
  // Credentials never reach the block.
  EXPECT_EQ(format_template_vars({"remote_url"}, {{"remote_url", "HTTPS://bot:s3cret@forge.example/o/r.git"}}, std::nullopt),
            "remote_url = HTTPS://***@forge.example/o/r.git");

  auto block = format_alias_template_vars({{"args", R"(["a b","c"])"}, {"branch", "x"}}, std::nullopt);
  EXPECT_NE(block.find("\nargs                  = 'a b' c"), std::string::npos) << block;
  EXPECT_TRUE(block.starts_with("branch                = x\n")) << block;
}

TEST(TemplateContext, ArgsTokensAndJson) {
  EXPECT_EQ(parse_args_tokens(R"(["a","b c"])"), (std::vector<std::string>{"a", "b c"}));
  for (const char* bad : {"", "{}", "[1]", "[\"a\", null]", "not json"}) EXPECT_TRUE(parse_args_tokens(bad).empty()) << bad;
  EXPECT_EQ(vars_to_json({{"a", "1"}, {"b", "x\"y"}}), R"({"a":"1","b":"x\"y"})");
  EXPECT_EQ(vars_to_json({}), "{}");
}

std::string shell_render(const std::string& source, const qv::tmpl::Context& ctx) {
  qv::tmpl::Environment env;
  env.set_formatter(template_value_formatter());
  env.set_keep_trailing_newline(true);
  auto t = env.compile("t", source);
  if (!t) return "COMPILE " + t.error().full_message();
  auto out = t->render(ctx);
  return out ? *out : "ERROR " + out.error().full_message();
}

TEST(TemplateObjects, ShellArgsUnderTheShellFormatter) {
  qv::tmpl::Context ctx;
  ctx.set("args", ShellArgs::value({"a b", "c"}));
  EXPECT_EQ(shell_render("run {{ args }}", ctx), "run 'a b' c");
  EXPECT_EQ(shell_render("{{ args[0] }}|{{ args | length }}|{{ args[5] is defined }}", ctx), "'a b'|2|False");
  EXPECT_EQ(shell_render("{% for a in args %}[{{ a }}]{% endfor %}", ctx), "['a b'][c]");
  EXPECT_EQ(shell_render("{{ args.name is defined }}", ctx), "False");

  qv::tmpl::Context none;
  none.set("args", ShellArgs::value({}));
  EXPECT_EQ(shell_render("{% if args %}yes{% else %}no{% endif %}:{{ args | length }}:{{ args }}.", none), "no:0:.");
  EXPECT_NE(shell_render("{{ args() }}", ctx).find("ERROR"), std::string::npos);
}

TEST(TemplateObjects, LiteralAndAnyKeyVars) {
  qv::tmpl::Context ctx;
  ctx.set("vars", LiteralVars::value());
  ctx.set("branch", qv::tmpl::Value("feature/auth"));
  EXPECT_EQ(shell_render("{{ vars.env | default('development') }} {{ branch }}", ctx), "{{ vars.env }} feature/auth");
  EXPECT_EQ(shell_render("{{ vars.config.port }}|{{ vars | length }}|{% if vars %}t{% else %}f{% endif %}", ctx),
            "{{ vars.config.port }}|0|f");

  qv::tmpl::Context check;
  check.set("vars", AnyKeyVars::value());
  EXPECT_EQ(shell_render("{{ vars.port | int + 1 }} {{ vars.text | lines | length }} {{ vars | length }}", check),
            "2 1 0");
}

// Shell quoting: bare for the safe set, else single quotes that stay inert inside the
// template's own double quotes.
TEST(TemplateObjects, ShellWordQuoting) {
  struct Row {
    const char *in, *out;
  };
  for (const auto& r : std::vector<Row>{
           {"feature/auth", "feature/auth"},
           {"a+b,c-d.e/f=g_h", "a+b,c-d.e/f=g_h"},
           {"", "''"},
           {"it's", "'it'\\''s'"},
           {"host:80", "'host:80'"},
           {"a b", "'a b'"},
           {"wow!", "'wow'\\!''"},
           {"a$(x)", "'a'\\$'(x)'"},
           {"q\"`\\", "'q'\\\"''\\`''\\\\''"},
       })
    EXPECT_EQ(quote_shell_word(r.in), r.out) << r.in;
}

}  // namespace
