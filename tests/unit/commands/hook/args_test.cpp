// The words of `qv hook <type> …`: types and their older names, filters, shorthands, the
// deprecated --var, forwarding after "--", and every refusal with its message.

#include <gtest/gtest.h>

#include "commands/hook/args.hpp"

namespace {

using namespace qv::commands::hook_commands;
using qv::errors::HookType;
using Words = std::vector<std::string>;

TEST(HookArgs, TypesOlderNamesAndSuggestions) {
  EXPECT_EQ(parse_hook_type("pre-merge").value(), HookType::PreMerge);
  // The older names map to the start hooks, so later code only has to deal with the current types.
  EXPECT_EQ(parse_hook_type("pre-create").value(), HookType::PreStart);
  EXPECT_EQ(parse_hook_type("post-create").value(), HookType::PostStart);
  // A close miss gets one suggestion, while a word near nothing gets the full list, in which the
  // older names do not appear.
  EXPECT_EQ(parse_hook_type("pre-merg").error().message(), "unknown hook type: `pre-merg` (did you mean `pre-merge`?)");
  EXPECT_EQ(parse_hook_type("zzz").error().message(),
            "unknown hook type: `zzz` (expected one of: pre-switch, post-switch, pre-start, post-start, pre-commit, "
            "post-commit, pre-merge, post-merge, pre-remove, post-remove)");
  // Case matters: the names are exact.
  EXPECT_FALSE(parse_hook_type("Pre-Merge"));
}

TEST(HookArgs, WordsSortIntoTheirPlaces) {
  auto a = parse_hook_args({"pre-merge", "test", "user:", "project:build", "-x", "", "--my-var=1", "--var", "a-b=2",
                            "--var=c=", "-y", "--dry-run", "--foreground", "--", "--env=x", "--", "name"});
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->hook_type, HookType::PreMerge);
  // Words that do not start with two dashes become filters, even "-x" and the empty string; only
  // known short flags such as -y are taken out.
  EXPECT_EQ(a->name_filters, (Words{"test", "user:", "project:build", "-x", ""}));
  // A shorthand keeps its hyphens at this stage, because bind_shorthands may still have to forward
  // it as typed. The --var pairs are certain to bind, so their keys get underscores at once.
  EXPECT_EQ(a->shorthands, (Words{"my-var=1"}));
  EXPECT_EQ(a->var_pairs, (std::vector<std::pair<std::string, std::string>>{{"a_b", "2"}, {"c", ""}}));
  EXPECT_EQ(a->forwarded, (Words{"--env=x", "--", "name"}));
  EXPECT_TRUE(a->yes && a->dry_run && a->foreground);

  auto plain = parse_hook_args({"post-start"}).value();
  EXPECT_FALSE(plain.yes || plain.dry_run || plain.foreground);
  EXPECT_TRUE(plain.name_filters.empty() && plain.forwarded.empty());
}

TEST(HookArgs, Refusals) {
  const std::string unknown_tail =
      " for `qv hook pre-merge` (use `--KEY=VALUE` for template variables, `--` to forward tokens to {{ args }})";
  // Positions count from 0 with the hook type included, so the bad byte after "ok" is at 2. In
  // "--var==1" the text after the first "=" is "=1", which leaves the key empty. A flag without
  // "=" cannot be a shorthand and is refused as unknown.
  const std::pair<Words, std::string> cases[] = {
      {{}, "missing hook type after `qv hook`"},
      {{"pre-\xff"}, "missing hook type after `qv hook`"},
      {{"pre-merge", "ok", "\xff"}, "non-UTF-8 argument at position 2"},
      {{"pre-merge", "--var"}, "--var requires KEY=VALUE"},
      {{"pre-merge", "--var", "\xff=1"}, "--var requires KEY=VALUE"},
      {{"pre-merge", "--var", "novalue"}, "--var expected KEY=VALUE, got `novalue`"},
      {{"pre-merge", "--var==1"}, "--var key cannot be empty"},
      {{"pre-merge", "--no-hooks"}, "unknown flag `--no-hooks`" + unknown_tail},
      {{"pre-merge", "--=x"}, "unknown flag `--=x`" + unknown_tail},
  };
  for (const auto& [words, message] : cases) {
    auto a = parse_hook_args(words);
    ASSERT_FALSE(a) << message;
    EXPECT_EQ(a.error().message(), message);
  }
}

TEST(HookArgs, ShorthandsBindOnlyReferencedNames) {
  Words forwarded{"first"};
  // Keys are compared in their underscore form, so my-var meets my_var. The names args and vars do
  // not bind even though they are referenced here.
  auto bound = bind_shorthands({"branch=foo", "my-var=x", "env=staging", "args=1", "vars=2"},
                               {"branch", "my_var", "args", "vars"}, forwarded);
  ASSERT_TRUE(bound);
  EXPECT_EQ(*bound, (std::vector<std::pair<std::string, std::string>>{{"branch", "foo"}, {"my_var", "x"}}));
  // Unbound shorthands get their dashes back and are added behind what the list already holds.
  EXPECT_EQ(forwarded, (Words{"first", "--env=staging", "--args=1", "--vars=2"}));

  // An unbound shorthand keeps its hyphens.
  Words f2;
  ASSERT_TRUE(bind_shorthands({"my-var=x"}, {}, f2));
  EXPECT_EQ(f2, (Words{"--my-var=x"}));

  Words f3;
  // parse_hook_args refuses such words earlier, so these two checks matter to code that calls the
  // function directly.
  EXPECT_EQ(bind_shorthands({"x"}, {}, f3).error().message(), "invalid shorthand (missing `=`): x");
  EXPECT_EQ(bind_shorthands({"=x"}, {}, f3).error().message(), "invalid shorthand (empty key): =x");
}

}  // namespace
