// Binding the words after an alias name: which tokens bind, which are forwarded, and the
// refusals, against the cases a user meets with an alias `deploy` that uses `env`.

#include <gtest/gtest.h>

#include "commands/alias/args.hpp"
#include "commands/alias/preview.hpp"

namespace {

using qv::commands::alias::parse_alias_args;
using qv::config_expansion::NameSet;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Words = std::vector<std::string>;

// One row of the table: the names the alias refers to, the words typed after its name, and the
// three results expected. The first member only labels a failing row.
struct Case {
  const char* what;
  NameSet referenced;
  Words tokens;
  Pairs vars;
  Words args;
  Words warnings;
};

TEST(AliasArgs, BindsReferencedKeysAndForwardsTheRest) {
  const NameSet env{"env"};
  const Case cases[] = {
      {"joined value, positional forwarded", env, {"--env=staging", "x"}, {{"env", "staging"}}, {"x"}, {}},
      {"separate value", env, {"--env", "staging"}, {{"env", "staging"}}, {}, {}},
      {"unreferenced key forwarded whole", env, {"--region=eu"}, {}, {"--region=eu"}, {}},
      {"hyphens bind as underscores", {"my_var"}, {"--my-var=1"}, {{"my_var", "1"}}, {}, {}},
      {"value that looks like a flag warns",
       env,
       {"--env", "--force"},
       {{"env", "--force"}},
       {},
       {"`--env --force` bound `env` to `--force` — use `--env=--force` if that was intended"}},
      {"unbound pair forwarded, next not examined",
       env,
       {"--verbose", "--env=staging"},
       {},
       {"--verbose", "--env=staging"},
       {}},
      {"last key without value forwarded", env, {"--env"}, {}, {"--env"}, {}},
      {"separator forwards and is dropped", env, {"--", "--env=staging", "--"}, {}, {"--env=staging", "--"}, {}},
      {"args and vars never bind", {"args", "vars"}, {"--args=x", "--vars=y"}, {}, {"--args=x", "--vars=y"}, {}},
      {"value keeps later equals signs", env, {"--env=a=b", "--env="}, {{"env", "a=b"}, {"env", ""}}, {}, {}},
      {"single dash, lone dash and empty forwarded", env, {"-x", "-", ""}, {}, {"-x", "-", ""}, {}},
      {"dry_run referenced binds like any key", {"dry_run"}, {"--dry-run", "1"}, {{"dry_run", "1"}}, {}, {}},
      {"dry_run joined binds", {"dry_run"}, {"--dry-run=1"}, {{"dry_run", "1"}}, {}, {}},
  };
  // A referenced key without "=" takes the next token whatever it looks like, hence the warning
  // for "--env --force". An unreferenced "--verbose" cannot be told apart from an option with a
  // value, so the token behind it goes along unread and --env=staging stays unbound.
  for (const auto& c : cases) {
    Words arguments{"deploy"};
    arguments.insert(arguments.end(), c.tokens.begin(), c.tokens.end());
    auto parsed = parse_alias_args(arguments, c.referenced);
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().message();
    EXPECT_EQ(parsed->invocation.name, "deploy") << c.what;
    // The pairs are compared as a list, so order and repeats count: "--env=a=b" and "--env=" give
    // two entries for env, and neither replaces the other here.
    EXPECT_EQ(parsed->invocation.vars, c.vars) << c.what;
    EXPECT_EQ(parsed->invocation.args, c.args) << c.what;
    EXPECT_EQ(parsed->warnings, c.warnings) << c.what;
  }
}

TEST(AliasArgs, Refusals) {
  struct Refusal {
    NameSet referenced;
    Words arguments;
    const char* message;
  };
  // The answer to --dry-run depends on the alias. If it does not use dry_run, the user is sent to
  // the replacement command. If it does, a final --dry-run lacks a value and is refused, unlike a
  // final --env, which is merely forwarded.
  const Refusal cases[] = {
      {{"env"}, {"deploy", "--dry-run"}, "--dry-run is no longer supported; use `qv config alias dry-run deploy` instead"},
      {{"dry_run"},
       {"deploy", "x", "--dry-run"},
       "--dry-run at the end of the command binds nothing, leaving `dry_run` unset in deploy; pass `--dry-run=1` "
       "instead"},
      {{"env"}, {"deploy", "--=x"}, "invalid KEY=VALUE: key cannot be empty"},
      {{}, {}, "Missing alias name"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_alias_args(c.arguments, c.referenced);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message(), c.message);
  }
  // After the separator nothing is refused.
  EXPECT_TRUE(parse_alias_args({"deploy", "--", "--dry-run", "--=x"}, {"env"}));
}

TEST(AliasArgs, BoundArgsBlockQuotesValues) {
  using qv::commands::config::alias::format_bound_args;
  // With nothing bound and nothing forwarded the result is absent, not an empty string, so callers
  // can leave out the block.
  EXPECT_EQ(format_bound_args({"deploy", {}, {}}), std::nullopt);
  EXPECT_EQ(format_bound_args({"deploy", {}, {"a", "b c"}}), "# args: a 'b c'\n");
  // Quotes appear only where the shell would need them: 1 stays bare, while an empty value is
  // written as '' to remain visible.
  EXPECT_EQ(format_bound_args({"deploy", {{"env", "two words"}, {"n", "1"}, {"e", ""}}, {}}),
            "# bound: env='two words', n=1, e=''\n");
  // Without the C++ escapes the value reads 'it'\''s'\!''. The quotes close before the apostrophe
  // and the exclamation mark, each gets a backslash outside them, and then they open again.
  EXPECT_EQ(format_bound_args({"deploy", {{"q", "it's!"}}, {"x"}}), "# bound: q='it'\\''s'\\!''\n# args: x\n");
}

}  // namespace
