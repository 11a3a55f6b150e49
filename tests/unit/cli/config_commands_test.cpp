// The records of `config shell`, `create`, `show`, `update`, `alias` and `plugins`, and whether
// a state subcommand's --format was typed.
#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cli_test_support.hpp"

namespace {

using namespace qv::cli;
using qvtest::cli::command_as;
using qvtest::cli::parse_err;
using V = std::vector<std::string>;

template <class T>
T config_as(const V& line) {
  auto c = command_as<ConfigCommand>(line);
  if (auto* v = std::get_if<T>(&c.value)) return *v;
  ADD_FAILURE() << "other config variant " << c.value.index();
  return {};
}

TEST(ConfigCommandRecords, ShellSubcommands) {
  auto init = std::get<ShellInit>(config_as<ShellCommand>({"config", "shell", "init", "zsh", "--cmd", "git-qv"}).value);
  EXPECT_EQ(init.shell, Shell::Zsh);
  EXPECT_EQ(init.cmd, "git-qv");
  EXPECT_FALSE(std::get<ShellInit>(config_as<ShellCommand>({"config", "shell", "init", "fish"}).value).cmd);

  auto install = std::get<ShellInstall>(config_as<ShellCommand>({"config", "shell", "install", "--dry-run"}).value);
  EXPECT_FALSE(install.shell);
  EXPECT_TRUE(install.dry_run);
  auto uninstall = std::get<ShellUninstall>(config_as<ShellCommand>({"config", "shell", "uninstall", "nu"}).value);
  EXPECT_EQ(uninstall.shell, Shell::Nu);
  EXPECT_FALSE(uninstall.dry_run);
  EXPECT_TRUE(std::holds_alternative<ShellShowTheme>(config_as<ShellCommand>({"config", "shell", "show-theme"}).value));
  EXPECT_EQ(std::get<ShellCompletions>(
                config_as<ShellCommand>({"config", "shell", "completions", "powershell"}).value)
                .shell,
            Shell::Powershell);

  // Uninstall recognises any command name and has no --cmd; init needs its shell.
  EXPECT_NE(parse_err({"config", "shell", "uninstall", "--cmd", "x"}).rendered(false).find("--cmd"), std::string::npos);
  EXPECT_NE(parse_err({"config", "shell", "init"}).rendered(false).find("bash|fish|nu|zsh|powershell"),
            std::string::npos);
  EXPECT_NE(parse_err({"config", "shell", "init", "tcsh"}).rendered(false).find("invalid value 'tcsh'"),
            std::string::npos);
}

TEST(ConfigCommandRecords, CreateShowUpdate) {
  EXPECT_TRUE(config_as<ConfigCreateArgs>({"config", "create", "--project"}).project);
  EXPECT_FALSE(config_as<ConfigCreateArgs>({"config", "create"}).project);
  auto show = config_as<ConfigShowArgs>({"config", "show", "--full", "--format=json"});
  EXPECT_TRUE(show.full);
  EXPECT_EQ(show.format, OutputFormat::Json);
  EXPECT_EQ(config_as<ConfigShowArgs>({"config", "show"}).format, OutputFormat::Text);
  EXPECT_EQ(config_as<ConfigUpdateArgs>({"config", "update", "--output=-"}).output, std::filesystem::path("-"));
  EXPECT_FALSE(config_as<ConfigUpdateArgs>({"config", "update"}).output);
}

TEST(ConfigCommandRecords, AliasArgumentsOnlyAfterDoubleDash) {
  EXPECT_EQ(std::get<AliasShowArgs>(config_as<AliasCommand>({"config", "alias", "show", "deploy"}).value).name, "deploy");
  EXPECT_FALSE(std::get<AliasShowArgs>(config_as<AliasCommand>({"config", "alias", "show"}).value).name);

  auto dry = std::get<AliasDryRunArgs>(
      config_as<AliasCommand>({"config", "alias", "dry-run", "deploy", "--", "--env=staging", "-x", "us-east-1"}).value);
  EXPECT_EQ(dry.name, "deploy");
  EXPECT_EQ(dry.args, (V{"--env=staging", "-x", "us-east-1"}));
  EXPECT_TRUE(
      std::get<AliasDryRunArgs>(config_as<AliasCommand>({"config", "alias", "dry-run", "deploy"}).value).args.empty());

  // Without "--" an option-looking word is ours (and unknown), a second word is unexpected.
  EXPECT_EQ(parse_err({"config", "alias", "dry-run", "deploy", "--env=staging"}).exit_code(), 2);
  EXPECT_EQ(parse_err({"config", "alias", "dry-run", "deploy", "staging"}).exit_code(), 2);
  EXPECT_EQ(parse_err({"config", "alias", "dry-run"}).exit_code(), 2);
}

TEST(ConfigCommandRecords, PluginToolsAndActions) {
  struct Case {
    V line;
    std::string tool, action;
  } cases[] = {
      {{"config", "plugins", "claude", "install"}, "claude", "install"},
      {{"config", "plugins", "claude", "install-statusline"}, "claude", "install-statusline"},
      {{"config", "plugins", "claude", "hook"}, "claude", "hook"},
      {{"config", "plugins", "claude", "approve-enter-worktree"}, "claude", "approve-enter-worktree"},
      {{"config", "plugins", "codex", "uninstall"}, "codex", "uninstall"},
      {{"config", "plugins", "omp", "install"}, "omp", "install"},
      {{"config", "plugins", "opencode", "uninstall"}, "opencode", "uninstall"},
      {{"config", "plugins", "pi", "install"}, "pi", "install"},
  };
  for (const auto& c : cases) {
    auto p = config_as<PluginsCommand>(c.line);
    EXPECT_EQ(p.tool, c.tool);
    EXPECT_EQ(p.action, c.action);
  }
  // Only claude has the statusline and hook actions.
  EXPECT_EQ(parse_err({"config", "plugins", "codex", "hook"}).exit_code(), 2);
  EXPECT_EQ(parse_err({"config", "plugins", "claude"}).exit_code(), 2);
}

TEST(ConfigCommandRecords, StateFormatRemembersWhetherItWasTyped) {
  auto typed = command_as<ConfigCommand>({"config", "state", "marker", "set", "x", "--format", "text"});
  EXPECT_TRUE(std::get<StateMarker>(std::get<StateCommand>(typed.value).value).format.given);
  auto before = command_as<ConfigCommand>({"config", "state", "cache", "--format=json", "clear"});
  EXPECT_TRUE(std::get<StateCache>(std::get<StateCommand>(before.value).value).format.given);
  auto absent = command_as<ConfigCommand>({"config", "state", "marker", "set", "x"});
  EXPECT_FALSE(std::get<StateMarker>(std::get<StateCommand>(absent.value).value).format.given);
}

}  // namespace
