// Aliases end to end: `qv <name>`, `qv step <name>`, their argument binding, help
// interception, shadowing, suggestions, the help section and `qv config alias show|dry-run`.

#include <gtest/gtest.h>

#include "support/repo_sandbox.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

using AliasSandbox = qvtest::RepoSandbox;

// The body refers to `env` and `args`, so `--env` is bound while an option with another name, such
// as `--region=eu`, is forwarded as written. The printf format ends each argument with a bar,
// which makes word boundaries visible: "a b" after `--` must stay one argument.
TEST(AliasRun, BindsReferencedKeysAndForwardsTheRestIntoArgs) {
  AliasSandbox sb;
  sb.user_config(R"([aliases]
deploy = "printf '%s|' {{ env | default('none') }} {{ args }}; echo"
)");
  // `args` is the whole command line after `qv`, and `out` the exact standard output. A last
  // `--env` has no value to take, so it is forwarded and the default "none" shows.
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{"deploy", "--env=staging", "x"}, "staging|x|\n"},
      {{"deploy", "--env", "staging"}, "staging|\n"},
      {{"deploy", "--region=eu"}, "none|--region=eu|\n"},
      {{"deploy", "--verbose", "--env=staging"}, "none|--verbose|--env=staging|\n"},
      {{"deploy", "--env"}, "none|--env|\n"},
      {{"deploy", "--", "--env=staging", "a b"}, "none|--env=staging|a b|\n"},
      {{"step", "deploy", "--env=prod"}, "prod|\n"},
  };
  for (const auto& row : rows) {
    auto r = sb.qv(row.args, sb.repo);
    EXPECT_EQ(r.exit_code, 0) << row.args[1] << "\n" << r.err;
    EXPECT_EQ(r.out, row.out) << row.args[1];
  }
  // The word after `--env` is taken as its value even when it looks like an option. The command
  // still runs with that value, and the warning on standard error names the form that states it
  // outright.
  auto warned = sb.qv({"deploy", "--env", "--force"}, sb.repo);
  EXPECT_EQ(warned.out, "--force|\n");
  EXPECT_NE(warned.err.find("▲ `--env --force` bound `env` to `--force` — use `--env=--force` if that was intended"),
            std::string::npos)
      << warned.err;
}

// Each argument holds shell syntax that would create a file if the shell evaluated it: a command
// substitution, backticks, and a quote that closes early. Both the forwarded words and the bound
// `note` must come out byte for byte.
TEST(AliasRun, HostileArgumentsReachTheShellQuoted) {
  AliasSandbox sb;
  // The backslashes pass through two layers: four in the C++ literal are two in the TOML string,
  // which leaves `\n` for printf.
  sb.user_config("[aliases]\nshow = \"printf '%s\\\\n' {{ args }} {{ note }}\"\n");
  auto r = sb.qv({"show", "a$(touch pwned)", "`touch tick`", "--note=x'; touch semi"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "a$(touch pwned)\n`touch tick`\nx'; touch semi\n");
  // Aliases run in the worktree root, so a file made by a stray `touch` would appear in `sb.repo`.
  for (const char* f : {"pwned", "tick", "semi"}) EXPECT_FALSE(fs::exists(sb.repo / f)) << f;
}

TEST(AliasRun, RunsInTheWorktreeRootAndEndsWithTheCommandsCode) {
  AliasSandbox sb;
  fs::create_directories(sb.repo / "sub" / "dir");
  sb.user_config(R"([aliases]
where = "pwd"
fail = "echo out; exit 7"
seq = ["echo one", "exit 3", "echo never"]
)");
  auto r = sb.qv({"where"}, sb.repo / "sub" / "dir");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Drops the newline that `pwd` prints. The expected path is made canonical because the sandbox
  // may be reached through a symbolic link.
  EXPECT_EQ(fs::path(r.out.substr(0, r.out.size() - 1)), fs::canonical(sb.repo));
  auto failed = sb.qv({"fail"}, sb.repo);
  EXPECT_EQ(failed.exit_code, 7);
  EXPECT_EQ(failed.out, "out\n");
  // A failing command's exit code is passed on without any message of qv's own.
  EXPECT_EQ(failed.err, "");
  // A list of commands stops at the first failure: "echo never" does not run, and the code is that
  // of `exit 3`.
  auto seq = sb.qv({"seq"}, sb.repo);
  EXPECT_EQ(seq.exit_code, 3);
  EXPECT_EQ(seq.out, "one\n");
}

// Only `helper` refers to `help`, so there `--help yes` binds a value like any other key. For
// `deploy` the flag brings up the hint instead, even after another argument, and the empty
// standard output shows that the body did not run.
TEST(AliasRun, HelpIsInterceptedUnlessTheAliasUsesIt) {
  AliasSandbox sb;
  sb.user_config("[aliases]\ndeploy = \"echo ran {{ args }}\"\nhelper = \"echo help={{ help }}\"\n");
  for (const char* flag : {"--help", "-h"}) {
    auto r = sb.qv({"deploy", "x", flag}, sb.repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "○ deploy is an alias\n↳ To view config, run qv config alias show deploy; to preview expansion, run qv "
              "config alias dry-run deploy; to forward --help to the alias body, run qv deploy -- --help\n");
  }
  EXPECT_EQ(sb.qv({"deploy", "--", "--help"}, sb.repo).out, "ran --help\n");
  EXPECT_EQ(sb.qv({"helper", "--help", "yes"}, sb.repo).out, "help=yes\n");
}

// `--dry-run` binds to `dry_run`, the dash becoming an underscore, but only in an alias that
// refers to that key. In `deploy` it is refused with a pointer to the preview command.
TEST(AliasRun, DryRunFlagPointsToThePreview) {
  AliasSandbox sb;
  sb.user_config("[aliases]\ndeploy = \"echo {{ env }}\"\nwith = \"echo dry={{ dry_run }}\"\n");
  auto r = sb.qv({"deploy", "--dry-run"}, sb.repo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "✗ --dry-run is no longer supported; use `qv config alias dry-run deploy` instead\n");
  EXPECT_EQ(sb.qv({"with", "--dry-run", "1"}, sb.repo).out, "dry=1\n");
  EXPECT_EQ(sb.qv({"with", "--dry-run=1"}, sb.repo).out, "dry=1\n");
  // With no value after it the flag is an error, unlike the last `--env` in the first test, which
  // is forwarded and exits 0.
  auto last = sb.qv({"with", "--dry-run"}, sb.repo);
  EXPECT_EQ(last.exit_code, 1);
  EXPECT_NE(last.err.find("binds nothing, leaving `dry_run` unset in with"), std::string::npos) << last.err;
}

TEST(AliasRun, ShadowingAndSuggestions) {
  AliasSandbox sb;
  sb.user_config(R"([aliases]
list = "echo alias-list"
commit = "echo alias-commit"
deploy = "echo deploy"
)");
  // `qv list` is the built-in; `qv step list` reaches the alias; `qv commit` the alias,
  // `qv step commit` the built-in step.
  EXPECT_EQ(sb.qv({"step", "list"}, sb.repo).out, "alias-list\n");
  EXPECT_EQ(sb.qv({"commit"}, sb.repo).out, "alias-commit\n");
  // Checks only that the alias did not answer, so changes to the built-in's own output do not
  // break this test.
  EXPECT_EQ(sb.qv({"list"}, sb.repo).out.find("alias-list"), std::string::npos);
  EXPECT_EQ(sb.qv({"step", "commit"}, sb.repo).out.find("alias-commit"), std::string::npos);

  auto top = sb.qv({"deplyo"}, sb.repo);
  EXPECT_EQ(top.exit_code, 2);
  EXPECT_NE(top.err.find("error: unrecognized subcommand 'deplyo'\n\n  tip: a similar subcommand exists: 'deploy'"),
            std::string::npos)
      << top.err;
  auto step = sb.qv({"step", "comit"}, sb.repo);
  EXPECT_EQ(step.exit_code, 2);
  EXPECT_NE(step.err.find("error: unrecognized subcommand 'comit'\n\n  tip: a similar subcommand exists: 'commit'"),
            std::string::npos)
      << step.err;
  EXPECT_NE(step.err.find("Usage: qv step"), std::string::npos) << step.err;
  // Suggestions after `qv step` draw on aliases as well as on the built-in steps.
  auto step_alias = sb.qv({"step", "deplyo"}, sb.repo);
  EXPECT_NE(step_alias.err.find("a similar subcommand exists: 'deploy'"), std::string::npos) << step_alias.err;
}

// `sb.root()` is the directory that holds the test repository and is not itself inside one. The
// alias is still recognised there from the user configuration, so the error can name it and exit
// with 1 rather than 2.
TEST(AliasRun, OutsideARepository) {
  AliasSandbox sb;
  sb.user_config("[aliases]\ndeploy = \"echo deploy\"\n");
  auto r = sb.qv({"deploy"}, sb.root());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // `rfind` with position 0 can match only at the start, so this requires the message to come
  // first.
  EXPECT_EQ(r.err.rfind("✗ deploy is an alias, but aliases only run inside a git repository\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("not a git repository"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("↳ Run qv inside a repository, or to target one, run qv -C <path> deploy\n"), std::string::npos)
      << r.err;
  // A word that is no alias goes on to the program search and the suggestions.
  auto other = sb.qv({"deplyo"}, sb.root());
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_NE(other.err.find("a similar subcommand exists: 'deploy'"), std::string::npos) << other.err;
}

// The project file lacks a closing bracket and does not parse. Any word that is no built-in might
// be an alias defined there, so it fails with 1 instead of the 2 of an unknown subcommand,
// although the user file is intact.
TEST(AliasRun, BrokenProjectFileFailsEveryExternalWord) {
  AliasSandbox sb;
  sb.user_config("[aliases]\ndeploy = \"echo deploy\"\n");
  sb.project_config("[aliases\n");
  auto r = sb.qv({"nothing-here"}, sb.repo);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
}

// Each help page marks the names shadowed at its own level: `list` at the root, `commit` under
// `step`. `list` is defined in both files but appears once.
TEST(AliasHelp, RootAndStepHelpListAliases) {
  AliasSandbox sb;
  auto plain = sb.qv({"--help"}, sb.repo);
  EXPECT_EQ(plain.out.find("Aliases:"), std::string::npos);
  sb.user_config("[aliases]\nlist = \"echo l\"\ncommit = \"echo c\"\n");
  sb.project_config("[aliases]\nlist = \"echo p\"\n");
  auto root = sb.qv({"--help"}, sb.repo);
  ASSERT_EQ(root.exit_code, 0) << root.err;
  const std::string root_section =
      "Aliases:\n  commit, list (shadowed by built-in)\n\nRun `qv config alias show` for the full definitions.\n\n";
  auto at = root.out.find(root_section);
  // Must stop the test when the section is absent, since the next check adds to `at`, and npos
  // would wrap around.
  ASSERT_NE(at, std::string::npos) << root.out;
  EXPECT_EQ(root.out.find("Options:"), at + root_section.size()) << root.out;
  auto step = sb.qv({"step", "--help"}, sb.repo);
  EXPECT_NE(step.out.find("Aliases:\n  commit (shadowed by built-in), list\n"), std::string::npos) << step.out;
  // Other help pages carry no section.
  EXPECT_EQ(sb.qv({"list", "--help"}, sb.repo).out.find("Aliases:"), std::string::npos);
}

TEST(AliasShow, ListsBothSourcesWithShadowingWarnings) {
  AliasSandbox sb;
  EXPECT_EQ(sb.qv({"config", "alias", "show"}, sb.repo).out, "○ No aliases configured\n");
  sb.user_config(R"([aliases]
list = "echo user-list"
[aliases.multi]
first = "echo 1"
second = "echo 2"
)");
  sb.project_config("[aliases]\nlist = \"echo project-list\"\n");
  auto r = sb.qv({"config", "alias", "show"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The exact match also proves that the warning comes once, though both sources define `list`.
  EXPECT_EQ(r.err, "▲ Alias list is shadowed by built-in qv list\n");
  EXPECT_EQ(r.out,
            "○ Alias list (user):\n  echo user-list\n"
            "○ Alias list (project):\n  echo project-list\n"
            "○ Alias multi (user):\n  # first\n  echo 1\n  # second\n  echo 2\n");

  auto one = sb.qv({"config", "alias", "show", "multi"}, sb.repo);
  EXPECT_EQ(one.out, "○ Alias multi (user):\n  # first\n  echo 1\n  # second\n  echo 2\n");
  auto typo = sb.qv({"config", "alias", "show", "mulit"}, sb.repo);
  EXPECT_EQ(typo.exit_code, 2);
  EXPECT_NE(typo.err.find("error: unrecognized alias 'mulit'\n\n  tip: a similar alias exists: 'multi'"),
            std::string::npos)
      << typo.err;
  EXPECT_NE(typo.err.find("Usage: qv config alias show"), std::string::npos) << typo.err;

  // A broken project file leaves the user aliases; outside a repository only the global ones.
  sb.project_config("[aliases\n");
  EXPECT_NE(sb.qv({"config", "alias", "show"}, sb.repo).out.find("Alias multi (user)"), std::string::npos);
  // Without a repository there is no project file to read, and `show` still succeeds, whereas
  // `dry-run` fails there with 1.
  auto outside = sb.qv({"config", "alias", "show"}, sb.root());
  EXPECT_EQ(outside.exit_code, 0) << outside.err;
  EXPECT_EQ(outside.out.find("(project)"), std::string::npos);
}

// `deploy` is defined in both files, and the preview shows both, user first. With no arguments `{{
// args }}` expands to nothing, which leaves the two spaces in "dev  on main".
TEST(AliasDryRun, ShowsWhatAnInvocationWouldRun) {
  AliasSandbox sb;
  sb.user_config(R"([aliases]
deploy = "deploy --env {{ env | default('dev') }} {{ args }} on {{ branch }}"
list = "echo {{ vars.thing }}"
)");
  sb.project_config("[aliases]\n[aliases.deploy]\ncheck = \"check {{ env | default('dev') }}\"\n");
  auto bare = sb.qv({"config", "alias", "dry-run", "deploy"}, sb.repo);
  ASSERT_EQ(bare.exit_code, 0) << bare.err;
  EXPECT_EQ(bare.out,
            "○ Alias deploy (user) would run:\n  deploy --env dev  on main\n"
            "○ Alias deploy (project) would run:\n  # check\n  check dev\n");
  // The `--` keeps `--env` from being read as an option of `dry-run` itself. The value with a
  // space is shown quoted, as the shell would get it, and the arguments are listed even for the
  // project command, which does not use them.
  auto bound = sb.qv({"config", "alias", "dry-run", "deploy", "--", "--env=two words", "a", "b"}, sb.repo);
  ASSERT_EQ(bound.exit_code, 0) << bound.err;
  EXPECT_EQ(bound.out,
            "○ Alias deploy (user) would run:\n  # bound: env='two words'\n  # args: a b\n"
            "  deploy --env 'two words' a b on main\n"
            "○ Alias deploy (project) would run:\n  # bound: env='two words'\n  # args: a b\n  # check\n"
            "  check 'two words'\n");
  // Nothing ran, and per-branch variables stay as written.
  auto shadowed = sb.qv({"config", "alias", "dry-run", "list"}, sb.repo);
  EXPECT_EQ(shadowed.err, "▲ Alias list is shadowed by built-in qv list\n");
  EXPECT_EQ(shadowed.out, "○ Alias list (user) would run:\n  echo {{ vars.thing }}\n");
  auto typo = sb.qv({"config", "alias", "dry-run", "deplyo"}, sb.repo);
  EXPECT_EQ(typo.exit_code, 2);
  EXPECT_NE(typo.err.find("unrecognized alias 'deplyo'"), std::string::npos) << typo.err;
  auto outside = sb.qv({"config", "alias", "dry-run", "deploy"}, sb.root());
  EXPECT_EQ(outside.exit_code, 1);
}

}  // namespace
