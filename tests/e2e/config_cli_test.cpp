// The `qv config` command line as the user meets it: the help of every node, the nodes that
// need a subcommand, the parser's errors with status 2, the hook-type values of `hook show`,
// and the commands that keep configuration warnings quiet.
#include <gtest/gtest.h>

#include <fstream>

#include "support/listing.hpp"
#include "support/sandbox.hpp"

namespace {

using V = std::vector<std::string>;

using qvtest::words_of;

// A few nodes of each kind through the built program; every node's help is checked in the
// unit tests of the help display.
TEST(ConfigCli, HelpThroughTheProgram) {
  qvtest::Sandbox sb;
  // `top` must be the start of the output, while the pieces may stand anywhere in it. The absent
  // pieces carry the difference between the two forms: -h leaves out sections such as USER
  // CONFIGURATION that --help prints.
  struct Case {
    V args;
    std::string top;   // the help's first paragraph
    V present, absent;  // pieces of stdout
  } cases[] = {
      {{"config", "--help"},
       "qv config - Manage user & project configs\n\nIncludes shell integration, hooks, and saved state.\n\n",
       {"USER CONFIGURATION", "PROJECT CONFIGURATION", "Precedence"}, {"<!--"}},
      {{"config", "-h"}, "qv config - Manage user & project configs\n\n", {"  state "}, {"USER CONFIGURATION"}},
      {{"config", "shell", "completions", "--help"},
       "qv config shell completions - Generate shell completions for package managers\n\nOutputs a completion", {},
       {}},
      {{"config", "plugins", "claude", "-h"}, "qv config plugins claude - Claude Code plugin\n\n",
       {"  install-statusline "}, {"approve-enter-worktree", "  hook "}},
      {{"config", "state", "default-branch", "clear", "--help"},
       "qv config state default-branch clear - Clear the default branch cache\n\n", {}, {"Examples"}},
      {{"hook", "approvals", "list", "--help"}, "qv hook approvals list - List project commands and their approval status",
       {"Reading is all it does: no prompt, no write."}, {}},
  };
  for (const auto& c : cases) {
    // Run outside any repository, since asking for help must not depend on one.
    auto r = sb.qv(c.args, sb.root());
    EXPECT_EQ(r.exit_code, 0) << c.args[1] << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(c.top)) << r.out;
    for (const auto& p : c.present) EXPECT_NE(r.out.find(p), std::string::npos) << p;
    for (const auto& p : c.absent) EXPECT_EQ(r.out.find(p), std::string::npos) << p;
  }
}

// Hidden means left out of the parent's help, not switched off: the last step runs a hidden
// command and expects it to work.
TEST(ConfigCli, HiddenNodesAreListedNowhereButParse) {
  qvtest::Sandbox sb;
  auto hook = sb.qv({"hook", "--help"}, sb.root());
  // The line break, two spaces and trailing space match a row of the subcommand list, so the word
  // may still occur in running text.
  EXPECT_EQ(hook.out.find("\n  approvals "), std::string::npos) << hook.out;
  auto state = sb.qv({"config", "state", "--help"}, sb.root());
  for (const char* hidden : {"\n  previous-branch ", "\n  hints ", "\n  ci-status "})
    EXPECT_EQ(state.out.find(hidden), std::string::npos) << hidden;
  auto completions = sb.qv({"config", "shell", "completions", "fish"}, sb.root());
  EXPECT_EQ(completions.exit_code, 0) << completions.err;
  EXPECT_NE(completions.out.find("complete"), std::string::npos);
}

// Leaving out the subcommand is a usage error, so the help goes to stderr with status 2 and stdout
// stays empty. That way a script cannot take the help for real output.
TEST(ConfigCli, NodesThatNeedASubcommandShowTheirHelpAsAnError) {
  qvtest::Sandbox sb;
  const std::vector<std::pair<std::string, std::string>> nodes = {
      {"config", "Manage user & project configs"},
      {"config shell", "Shell integration setup"},
      {"config approvals", "Manage command approvals"},
      {"config alias", "Inspect and preview aliases"},
      {"config plugins", "Plugin management"},
      {"config plugins claude", "Claude Code plugin"},
      {"config plugins codex", "Codex plugin"},
      {"config plugins omp", "oh-my-pi activity hook"},
      {"config plugins opencode", "OpenCode plugin"},
      {"config plugins pi", "Pi activity extension"},
      {"config state", "Manage internal data and cache"},
      {"config state vars", "Custom variables per branch"},
  };
  // Each path serves twice: split into words it is the command line, and as a whole it is part of
  // the expected text. For "config shell" the output must start with "qv config shell - Shell
  // integration setup", then an empty line and "Usage: qv config shell [OPTIONS] <COMMAND>".
  for (const auto& [path, about] : nodes) {
    auto r = sb.qv(words_of(path), sb.root());
    EXPECT_EQ(r.exit_code, 2) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_TRUE(r.err.starts_with("qv " + path + " - " + about + "\n\nUsage: qv " + path + " [OPTIONS] <COMMAND>"))
        << path << "\n" << r.err;
  }
  // The deprecated form keeps its help request.
  auto hook = sb.qv({"hook", "approvals"}, sb.root());
  // Unlike the nodes above, this one answers on stdout with status 0.
  EXPECT_EQ(hook.exit_code, 0) << hook.err;
  EXPECT_TRUE(hook.out.starts_with("qv hook approvals - Deprecated: use qv config approvals instead\n")) << hook.out;
}

// Runs inside a real repository, so a failure cannot be put down to a missing one. Status 2 sets
// these errors apart from failures of the command itself, which end with 1.
TEST(ConfigCli, ParserErrorsEndWithStatusTwo) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  // One line per error class; the unit tests of the command line hold the full tables.
  struct Case {
    V args;
    // Every piece has to occur somewhere in stderr; their order is not checked.
    V in_err;
  } cases[] = {
      {{"config", "shell", "init"}, {"the following required arguments were not provided:", "<bash|fish|nu|zsh|powershell>"}},
      {{"config", "shell", "init", "pwsh"},
       {"invalid value 'pwsh' for '<bash|fish|nu|zsh|powershell>'", "[possible values: bash, fish, nu, zsh, powershell]"}},
      {{"config", "approvals", "clear", "--stale", "-g"}, {"error: the argument '--stale' cannot be used with '--global'"}},
      {{"config", "alias", "dry-run", "deploy", "staging"}, {"unexpected argument 'staging' found"}},
      {{"config", "frob"}, {"unrecognized subcommand 'frob'"}},
      {{"config", "state", "default-branch", "set", " "}, {"invalid value ' ' for '<BRANCH>': branch name cannot be empty"}},
      {{"config", "state", "vars", "set", "env"},
       {"invalid value 'env' for '<KEY=VALUE>': invalid KEY=VALUE: no `=` found in `env`"}},
      {{"config", "state", "vars", "set", "=x"}, {"invalid value '=x' for '<KEY=VALUE>': invalid KEY=VALUE: key cannot be empty"}},
  };
  for (const auto& c : cases) {
    auto r = sb.qv(c.args, repo);
    // The last argument is enough to tell most cases apart in a failure message.
    std::string label = c.args.back();
    EXPECT_EQ(r.exit_code, 2) << label << "\n" << r.err;
    EXPECT_EQ(r.out, "") << label;
    for (const auto& piece : c.in_err) EXPECT_NE(r.err.find(piece), std::string::npos) << label << "\n" << r.err;
  }
}

// Twelve names are accepted but only ten are advertised: pre-create and post-create still work,
// yet neither the error nor the help may mention them.
TEST(ConfigCli, HookShowTakesTheTenNamesAndTheTwoOldOnes) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  // The order matters, because the expected list of possible values is built from it.
  const V names = {"pre-switch", "post-switch", "pre-start",  "post-start", "pre-commit",
                   "post-commit", "pre-merge",  "post-merge", "pre-remove", "post-remove"};
  for (const auto& name : V{"pre-switch", "post-switch", "pre-start", "post-start", "pre-commit", "post-commit",
                            "pre-merge", "post-merge", "pre-remove", "post-remove", "pre-create", "post-create"}) {
    auto r = sb.qv({"hook", "show", name}, repo);
    EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.err;
  }
  std::string listed = "[possible values: ";
  // Puts a comma before every name but the first, giving "[possible values: pre-switch,
  // post-switch, ..., post-remove]".
  for (size_t i = 0; i < names.size(); ++i) listed += (i ? ", " : "") + names[i];
  listed += "]";
  // Names are matched exactly: neither capitals nor an underscore in place of the hyphen are
  // accepted. The error repeats PRE-CREATE as typed, in capitals, so the search for the lower-case
  // name below does not trip over it.
  for (const char* wrong : {"Pre-Start", "pre_start", "PRE-CREATE"}) {
    auto r = sb.qv({"hook", "show", wrong}, repo);
    EXPECT_EQ(r.exit_code, 2) << wrong;
    EXPECT_NE(r.err.find("invalid value '" + std::string(wrong) + "' for '[HOOK_TYPE]'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(listed), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pre-create"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("post-create"), std::string::npos) << r.err;
  }
  auto help = sb.qv({"hook", "show", "--help"}, repo);
  EXPECT_NE(help.out.find(listed), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("pre-create"), std::string::npos) << help.out;
}

TEST(ConfigCli, ConfigUpdateAndAliasShowKeepConfigurationWarningsQuiet) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  // An output stream does not create missing directories, so the parent has to exist before the
  // file is opened.
  std::filesystem::create_directories(sb.user_config_path().parent_path());
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // program starts.
  std::ofstream(sb.user_config_path()) << "frobnicate = 1\n";
  const std::string warning = "unknown field frobnicate";
  // Another config command shows the warning.
  auto state = sb.qv({"config", "state", "get"}, repo);
  // Proves that this file does cause the warning. Without it, the checks for silence below would
  // also pass if the warning had vanished or been reworded.
  EXPECT_NE(state.err.find(warning), std::string::npos) << state.err;
  auto update = sb.qv({"config", "update"}, repo);
  // The whole of stderr is compared, which rules out this warning and any other.
  EXPECT_EQ(update.err, "○ No deprecated settings found\n");
  auto show = sb.qv({"config", "alias", "show"}, repo);
  EXPECT_EQ(show.exit_code, 0) << show.err;
  // Only the warning's absence is checked, so other messages on stderr are allowed here.
  EXPECT_EQ(show.err.find(warning), std::string::npos) << show.err;
}

}  // namespace
