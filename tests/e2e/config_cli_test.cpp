// The `qv config` command line as the user meets it: the help of every node, the nodes that
// need a subcommand, the parser's errors with status 2, the hook-type values of `hook show`,
// and the commands that keep configuration warnings quiet.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/docs.hpp"
#include "support/listing.hpp"
#include "support/sandbox.hpp"

namespace {

using V = std::vector<std::string>;

struct Node {
  std::string path;   // the words after "qv"
  std::string about;  // the short help
  V listed;           // the subcommands its help lists, in order
  V hidden;           // subcommands that parse but are listed nowhere
  std::string long_about = {};  // shown by --help in place of the short help
};

const std::vector<Node>& config_nodes() {
  static const std::vector<Node> nodes = {
      {"config", "Manage user & project configs",
       {"shell", "create", "show", "update", "approvals", "alias", "plugins", "state"}, {},
       "Manage user & project configs\n\nIncludes shell integration, hooks, and saved state."},
      {"config shell", "Shell integration setup", {"init", "install", "uninstall", "show-theme"}, {"completions"}},
      {"config shell init", "Generate shell integration code", {}, {}},
      {"config shell install", "Write shell integration to config files", {}, {}},
      {"config shell uninstall", "Remove shell integration from config files", {}, {}},
      {"config shell show-theme", "Show output theme samples", {}, {}},
      {"config shell completions", "Generate shell completions for package managers", {}, {},
       "Generate shell completions for package managers\n\nOutputs a completion registration that calls the binary at "
       "TAB time, so branch and worktree names complete from a plain package install. For interactive setup, run qv "
       "config shell install instead. It also enables directory changing on switch."},
      {"config create", "Create configuration file", {}, {}},
      {"config show", "Show configuration files & locations", {}, {}},
      {"config update", "Update deprecated config settings", {}, {}},
      {"config approvals", "Manage command approvals", {"list", "add", "clear"}, {}},
      {"config approvals list", "List project commands and their approval status", {}, {}},
      {"config approvals add", "Store approvals in approvals.toml", {}, {}},
      {"config approvals clear", "Clear approved commands from approvals.toml", {}, {}},
      {"config alias", "Inspect and preview aliases", {"show", "dry-run"}, {}},
      {"config alias show", "Show an alias's template, or all aliases' templates", {}, {}},
      {"config alias dry-run", "Preview an alias invocation with template expansion", {}, {}},
      {"config plugins", "Plugin management", {"claude", "codex", "omp", "opencode", "pi"}, {}},
      {"config plugins claude", "Claude Code plugin", {"install", "uninstall", "install-statusline"},
       {"hook", "approve-enter-worktree"}},
      {"config plugins claude install", "Install the Quorvel plugin", {}, {}},
      {"config plugins claude uninstall", "Remove the Quorvel plugin", {}, {}},
      {"config plugins claude install-statusline", "Configure the Claude Code statusline", {}, {}},
      {"config plugins claude hook", "Internal: the plugin's hook command, reading Claude Code's hook payload from stdin",
       {}, {}},
      {"config plugins claude approve-enter-worktree",
       "Internal: the PermissionRequest hook of plugin copies that predate hook", {}, {}},
      {"config plugins codex", "Codex plugin", {"install", "uninstall"}, {}},
      {"config plugins codex install", "Install the Quorvel plugins", {}, {}},
      {"config plugins codex uninstall", "Remove the Quorvel plugins", {}, {}},
      {"config plugins omp", "oh-my-pi activity hook", {"install", "uninstall"}, {}},
      {"config plugins omp install", "Install the activity tracking hook", {}, {}},
      {"config plugins omp uninstall", "Remove the activity tracking hook", {}, {}},
      {"config plugins opencode", "OpenCode plugin", {"install", "uninstall"}, {}},
      {"config plugins opencode install", "Install the activity tracking plugin", {}, {}},
      {"config plugins opencode uninstall", "Remove the activity tracking plugin", {}, {}},
      {"config plugins pi", "Pi activity extension", {"install", "uninstall"}, {}},
      {"config plugins pi install", "Install the activity tracking extension", {}, {}},
      {"config plugins pi uninstall", "Remove the activity tracking extension", {}, {}},
      {"config state", "Manage internal data and cache",
       {"get", "clear", "cache", "default-branch", "logs", "marker", "vars"}, {"previous-branch", "hints", "ci-status"}},
      {"config state get", "Get all stored state", {}, {}},
      {"config state clear", "Clear all stored state", {}, {}},
      {"config state cache", "Regenerable caches", {"get", "clear"}, {}},
      {"config state cache get", "Show cache contents", {}, {}},
      {"config state cache clear", "Drop all caches", {}, {}},
      {"config state default-branch", "Default branch detection and override", {"get", "set", "clear"}, {}},
      {"config state default-branch get", "Get the default branch", {}, {}},
      {"config state default-branch set", "Set the default branch", {}, {}},
      {"config state default-branch clear", "Clear the default branch cache", {}, {}},
      {"config state previous-branch", "Previous branch (for qv switch -)", {"get", "set", "clear"}, {}},
      {"config state previous-branch get", "Get the previous branch", {}, {}},
      {"config state previous-branch set", "Set the previous branch", {}, {}},
      {"config state previous-branch clear", "Clear the previous branch", {}, {}},
      {"config state logs", "Operation and debug logs", {"get", "profile", "clear"}, {}},
      {"config state logs get", "List all log file paths", {}, {}},
      {"config state logs profile", "Performance profile from a trace", {}, {}},
      {"config state logs clear", "Clear all log files", {}, {}},
      {"config state hints", "One-time hints shown in this repo", {"get", "clear"}, {}},
      {"config state hints get", "List hints that have been shown", {}, {}},
      {"config state hints clear", "Clear hints (re-show on next trigger)", {}, {}},
      {"config state ci-status", "CI status cache", {"get", "clear"}, {}},
      {"config state ci-status get", "Get CI status for a branch", {}, {}},
      {"config state ci-status clear", "Clear CI status cache", {}, {}},
      {"config state marker", "Branch markers", {"get", "set", "clear"}, {}},
      {"config state marker get", "Get marker for a branch", {}, {}},
      {"config state marker set", "Set marker for a branch", {}, {}},
      {"config state marker clear", "Clear marker for a branch", {}, {}},
      {"config state vars", "Custom variables per branch", {"get", "list", "set", "clear"}, {}},
      {"config state vars get", "Get a value", {}, {}},
      {"config state vars list", "List all keys", {}, {}},
      {"config state vars set", "Set a value", {}, {}},
      {"config state vars clear", "Clear a key or all keys", {}, {}},
      {"hook approvals", "Deprecated: use qv config approvals instead", {"list", "add", "clear"}, {}},
      {"hook approvals list", "List project commands and their approval status", {}, {}},
      {"hook approvals add", "Store approvals in approvals.toml", {}, {}},
      {"hook approvals clear", "Clear approved commands from approvals.toml", {}, {}},
  };
  return nodes;
}

V words_of(const std::string& path) {
  V out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t space = path.find(' ', start);
    if (space == std::string::npos) space = path.size();
    out.push_back(path.substr(start, space - start));
    start = space + 1;
  }
  return out;
}

V with(V words, const std::string& last) {
  words.push_back(last);
  return words;
}

// The first example command of a page ("$ " lines of a console block), if it has one.
std::string first_example(const std::string& page) {
  size_t at = page.find("\n$ ");
  if (at == std::string::npos) return {};
  size_t end = page.find('\n', at + 1);
  return page.substr(at + 3, end - at - 3);
}

TEST(ConfigCli, HelpOfEveryNode) {
  qvtest::Sandbox sb;
  for (const auto& node : config_nodes()) {
    V words = words_of(node.path);
    auto short_help = sb.qv(with(words, "-h"), sb.root());
    ASSERT_EQ(short_help.exit_code, 0) << node.path << "\n" << short_help.err;
    EXPECT_EQ(short_help.err, "") << node.path;
    EXPECT_TRUE(short_help.out.starts_with("qv " + node.path + " - " + node.about + "\n\nUsage: qv " + node.path))
        << short_help.out;
    if (!node.listed.empty()) qvtest::expect_listed_in_order(short_help.out, "Commands:\n", node.listed);
    for (const auto& h : node.hidden)
      EXPECT_EQ(short_help.out.find("\n  " + h + " "), std::string::npos) << node.path << ": " << h;

    auto long_help = sb.qv(with(words, "--help"), sb.root());
    ASSERT_EQ(long_help.exit_code, 0) << node.path << "\n" << long_help.err;
    std::string top = node.long_about.empty() ? node.about : node.long_about;
    EXPECT_TRUE(long_help.out.starts_with("qv " + node.path + " - " + top + "\n\nUsage: ")) << long_help.out;
    if (!node.listed.empty()) qvtest::expect_listed_in_order(long_help.out, "Commands:\n", node.listed);

    // The page comes after the lists with --help only.
    std::string page = qv::cli::documentation(words.front() == "hook" ? "config" + node.path.substr(4) : node.path);
    if (node.path == "hook approvals") page.clear();
    std::string example = first_example(page);
    if (!example.empty()) {
      size_t at = long_help.out.find(example);
      EXPECT_NE(at, std::string::npos) << node.path << ": " << example << "\n" << long_help.out;
      EXPECT_GT(at, long_help.out.find("Options:")) << node.path;
      EXPECT_EQ(short_help.out.find(example), std::string::npos) << node.path;
    }
    if (page.empty()) {
      EXPECT_EQ(long_help.out.find("Examples"), std::string::npos) << node.path;
    }
    // Comment lines of the page are left out.
    EXPECT_EQ(long_help.out.find("<!--"), std::string::npos) << node.path;
  }
}

TEST(ConfigCli, HiddenNodesAreListedNowhereButParse) {
  qvtest::Sandbox sb;
  auto hook = sb.qv({"hook", "--help"}, sb.root());
  EXPECT_EQ(hook.out.find("approvals"), std::string::npos) << hook.out;
  auto state = sb.qv({"config", "state", "--help"}, sb.root());
  for (const char* hidden : {"\n  previous-branch ", "\n  hints ", "\n  ci-status "})
    EXPECT_EQ(state.out.find(hidden), std::string::npos) << hidden;
  auto completions = sb.qv({"config", "shell", "completions", "fish"}, sb.root());
  EXPECT_EQ(completions.exit_code, 0) << completions.err;
  EXPECT_NE(completions.out.find("complete"), std::string::npos);
}

TEST(ConfigCli, NodesThatNeedASubcommandShowTheirHelpAsAnError) {
  qvtest::Sandbox sb;
  for (const auto& node : config_nodes()) {
    if (node.listed.empty() && node.hidden.empty()) continue;
    if (node.path == "config state cache" || node.path == "config state default-branch" ||
        node.path == "config state previous-branch" || node.path == "config state logs" ||
        node.path == "config state hints" || node.path == "config state ci-status" || node.path == "config state marker")
      continue;  // their action may be left out
    auto r = sb.qv(words_of(node.path), sb.root());
    if (node.path == "hook approvals") {
      // The deprecated form keeps its help request.
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(r.out.starts_with("qv hook approvals - ")) << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 2) << node.path;
    EXPECT_EQ(r.out, "") << node.path;
    EXPECT_TRUE(r.err.starts_with("qv " + node.path + " - " + node.about + "\n\nUsage: qv " + node.path + " [OPTIONS] <COMMAND>"))
        << node.path << "\n" << r.err;
  }
}

TEST(ConfigCli, ParserErrorsEndWithStatusTwo) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  struct Case {
    V args;
    V in_err;
  } cases[] = {
      // A missing positional, named by its value name.
      {{"config", "shell", "init"}, {"the following required arguments were not provided:", "<bash|fish|nu|zsh|powershell>"}},
      {{"config", "shell", "completions"}, {"<SHELL>"}},
      {{"config", "alias", "dry-run"}, {"<NAME>"}},
      {{"config", "state", "marker", "set"}, {"<VALUE>"}},
      {{"config", "state", "vars", "set"}, {"<KEY=VALUE>"}},
      {{"config", "state", "default-branch", "set"}, {"<BRANCH>"}},
      // An invalid value, with the accepted ones.
      {{"config", "shell", "init", "pwsh"},
       {"invalid value 'pwsh' for '<bash|fish|nu|zsh|powershell>'", "[possible values: bash, fish, nu, zsh, powershell]"}},
      {{"config", "show", "--format", "yaml"}, {"invalid value 'yaml' for '--format <FORMAT>'", "[possible values: text, json]"}},
      {{"config", "state", "get", "--format", "text"}, {"[possible values: table, json]"}},
      {{"config", "state", "logs", "--format=yaml", "profile"}, {"[possible values: text, json]"}},
      // Conflicts.
      {{"config", "approvals", "clear", "--stale", "-g"}, {"error: the argument '--stale' cannot be used with '--global'"}},
      {{"config", "state", "ci-status", "clear", "--all", "--branch=x"}, {"cannot be used with"}},
      {{"config", "state", "marker", "clear", "--all", "--branch", "x"}, {"cannot be used with"}},
      {{"config", "state", "vars", "clear", "env", "--all"}, {"cannot be used with"}},
      // Unexpected arguments and words.
      {{"config", "alias", "dry-run", "deploy", "staging"}, {"unexpected argument 'staging' found"}},
      {{"config", "state", "marker", "--branch=feature"}, {"unexpected argument '--branch' found"}},
      {{"config", "state", "--format", "json"}, {"unexpected argument '--format' found"}},
      {{"config", "plugins", "pi", "install", "now"}, {"unexpected argument 'now' found"}},
      {{"config", "frob"}, {"unrecognized subcommand 'frob'"}},
      // The value parsers' own texts.
      {{"config", "state", "default-branch", "set", " "}, {"invalid value ' ' for '<BRANCH>': branch name cannot be empty"}},
      {{"config", "state", "vars", "set", "env"},
       {"invalid value 'env' for '<KEY=VALUE>': invalid KEY=VALUE: no `=` found in `env`"}},
      {{"config", "state", "vars", "set", "=x"}, {"invalid value '=x' for '<KEY=VALUE>': invalid KEY=VALUE: key cannot be empty"}},
  };
  for (const auto& c : cases) {
    auto r = sb.qv(c.args, repo);
    std::string label = c.args[1] + " " + c.args[2];
    EXPECT_EQ(r.exit_code, 2) << label << "\n" << r.err;
    EXPECT_EQ(r.out, "") << label;
    for (const auto& piece : c.in_err) EXPECT_NE(r.err.find(piece), std::string::npos) << label << "\n" << r.err;
  }
}

TEST(ConfigCli, HookShowTakesTheTenNamesAndTheTwoOldOnes) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  const V names = {"pre-switch", "post-switch", "pre-start",  "post-start", "pre-commit",
                   "post-commit", "pre-merge",  "post-merge", "pre-remove", "post-remove"};
  for (const auto& name : V{"pre-switch", "post-switch", "pre-start", "post-start", "pre-commit", "post-commit",
                            "pre-merge", "post-merge", "pre-remove", "post-remove", "pre-create", "post-create"}) {
    auto r = sb.qv({"hook", "show", name}, repo);
    EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.err;
  }
  std::string listed = "[possible values: ";
  for (size_t i = 0; i < names.size(); ++i) listed += (i ? ", " : "") + names[i];
  listed += "]";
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
  std::filesystem::create_directories(sb.user_config_path().parent_path());
  std::ofstream(sb.user_config_path()) << "frobnicate = 1\n";
  const std::string warning = "unknown field frobnicate";
  // Another config command shows the warning.
  auto state = sb.qv({"config", "state", "get"}, repo);
  EXPECT_NE(state.err.find(warning), std::string::npos) << state.err;
  auto update = sb.qv({"config", "update"}, repo);
  EXPECT_EQ(update.err, "✗ qv config update is not available yet\n");
  auto show = sb.qv({"config", "alias", "show"}, repo);
  EXPECT_EQ(show.exit_code, 0) << show.err;
  EXPECT_EQ(show.err.find(warning), std::string::npos) << show.err;
}

}  // namespace
