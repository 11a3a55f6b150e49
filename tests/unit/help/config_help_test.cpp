// The help of every node of the `config` tree as the help display answers it: the short
// help, the long description, the subcommands listed in order, hidden ones absent, and the
// page after the lists with --help only.
#include <gtest/gtest.h>

#include "cli/docs.hpp"
#include "help/help_flags.hpp"
#include "styling/ansi.hpp"
#include "support/listing.hpp"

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
       {"get", "clear", "cache", "default-branch", "logs", "marker", "vars", "repositories"},
       {"previous-branch", "hints", "ci-status"}},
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
      {"config state repositories", "Repositories qv has run in (for --all-repos)", {"get", "forget", "clear"}, {}},
      {"config state repositories get", "List the recorded repositories", {}, {}},
      {"config state repositories forget", "Remove a repository from the record", {}, {}},
      {"config state repositories clear", "Forget every recorded repository", {}, {}},
      {"hook approvals", "Deprecated: use qv config approvals instead", {"list", "add", "clear"}, {}},
      {"hook approvals list", "List project commands and their approval status", {}, {}},
      {"hook approvals add", "Store approvals in approvals.toml", {}, {}},
      {"hook approvals clear", "Clear approved commands from approvals.toml", {}, {}},
  };
  return nodes;
}

using qvtest::words_of;

V with(V words, const std::string& last) {
  words.push_back(last);
  return words;
}

// The help text the display prints for `words`.
std::string help_text(const V& words) {
  auto request = qv::help::help_request(words);
  EXPECT_TRUE(request.has_value()) << words.front();
  if (!request) return {};
  EXPECT_EQ(request->exit_code(), 0);
  return qv::styling::ansi::strip(qv::help::render_help_text(*request, std::nullopt));
}

// The first example command of a page ("$ " lines of a console block), if it has one.
std::string first_example(const std::string& page) {
  size_t at = page.find("\n$ ");
  if (at == std::string::npos) return {};
  size_t end = page.find('\n', at + 1);
  return page.substr(at + 3, end - at - 3);
}

TEST(ConfigHelp, EveryNode) {
  for (const auto& node : config_nodes()) {
    V words = words_of(node.path);
    std::string short_help = help_text(with(words, "-h"));
    EXPECT_TRUE(short_help.starts_with("qv " + node.path + " - " + node.about + "\n\nUsage: qv " + node.path))
        << short_help;
    if (!node.listed.empty()) qvtest::expect_listed_in_order(short_help, "Commands:\n", node.listed);
    for (const auto& h : node.hidden)
      EXPECT_EQ(short_help.find("\n  " + h + " "), std::string::npos) << node.path << ": " << h;

    std::string long_help = help_text(with(words, "--help"));
    std::string top = node.long_about.empty() ? node.about : node.long_about;
    EXPECT_TRUE(long_help.starts_with("qv " + node.path + " - " + top + "\n\nUsage: ")) << long_help;
    if (!node.listed.empty()) qvtest::expect_listed_in_order(long_help, "Commands:\n", node.listed);

    // The page comes after the lists, with --help only; its comment lines are left out.
    std::string page = qv::cli::documentation(words.front() == "hook" ? "config" + node.path.substr(4) : node.path);
    if (node.path == "hook approvals") page.clear();
    std::string example = first_example(page);
    if (!example.empty()) {
      size_t at = long_help.find("\n  " + example + "\n");
      EXPECT_NE(at, std::string::npos) << node.path << ": " << example << "\n" << long_help;
      EXPECT_GT(at, long_help.find("Global Options:")) << node.path;
      EXPECT_EQ(short_help.find("\n  " + example + "\n"), std::string::npos) << node.path;
    }
    if (page.empty()) {
      EXPECT_EQ(long_help.find("\nExamples\n"), std::string::npos) << node.path;
    }
    EXPECT_EQ(long_help.find("\n<!--"), std::string::npos) << node.path;
  }
}

}  // namespace
