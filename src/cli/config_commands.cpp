// The `config` subcommands besides `approvals` and `state`: `shell`, `create`, `show`,
// `update`, `alias` and `plugins`, their arguments and their records.
#include "cli/cli.hpp"
#include "cli/convert.hpp"
#include "cli/definitions.hpp"
#include "cli/parser/style.hpp"

namespace qv::cli {

namespace defs {

using parser::style::bold;

namespace {

Arg shell_positional(std::string value_name, std::string about) {
  return Arg::positional_arg("shell", std::move(value_name)).choices(possible_values<Shell>()).about(std::move(about));
}

Arg cmd_option() {
  const std::string about = "Command name for shell integration (defaults to binary name)";
  return Arg::option("cmd", "cmd", "CMD")
      .about(about)
      .long_about(paragraphs(about, "Use this to create shell integration for an alternate command name. For example, " +
                                        bold("--cmd=git-qv") + " creates a " + bold("git-qv") +
                                        " shell function instead of " + bold("qv") +
                                        ". This helps on Windows, where another program installed there answers to "
                                        "the same command name."));
}

Arg dry_run_flag() { return Arg::flag("dry_run", "dry-run").about("Show what would be changed"); }

Options<ShellInit> shell_init_options() {
  return Options<ShellInit>()
      .add(&ShellInit::shell, shell_positional(shell_names_joined(), "Shell to generate code for").make_required())
      .add(&ShellInit::cmd, cmd_option());
}
Options<ShellInstall> shell_install_options() {
  return Options<ShellInstall>()
      .add(&ShellInstall::shell, shell_positional(shell_names_joined(), "Shell to install (default: all)"))
      .add(&ShellInstall::dry_run, dry_run_flag())
      .add(&ShellInstall::cmd, cmd_option());
}
Options<ShellUninstall> shell_uninstall_options() {
  return Options<ShellUninstall>()
      .add(&ShellUninstall::shell, shell_positional(shell_names_joined(), "Shell to uninstall (default: all)"))
      .add(&ShellUninstall::dry_run, dry_run_flag());
}
Options<ShellCompletions> shell_completions_options() {
  return Options<ShellCompletions>().add(
      &ShellCompletions::shell, shell_positional("SHELL", "Shell to generate completions for").make_required());
}
Options<ConfigCreateArgs> create_options() {
  return Options<ConfigCreateArgs>().add(
      &ConfigCreateArgs::project,
      Arg::flag("project", "project")
          .about("Create project config (" + bold(".config/qv.toml") + ") instead of user config"));
}
Options<ConfigShowArgs> show_options() {
  Arg format = format_arg(possible_values<OutputFormat>(), "text").about("Output format").help_heading("Output");
  return Options<ConfigShowArgs>()
      .add(&ConfigShowArgs::full,
           Arg::flag("full", "full").about("Run diagnostic checks (CI tools, commit generation, version)"))
      .add(&ConfigShowArgs::format, std::move(format));
}
Options<ConfigUpdateArgs> update_options() {
  return Options<ConfigUpdateArgs>().add(
      &ConfigUpdateArgs::output, Arg::option("output", "output", "PATH")
                                     .value_rule(parser::ValueRule::OsText)
                                     .about("Output migrated config (" + bold("-") + " for stdout)"));
}
Options<AliasShowArgs> alias_show_options() {
  return Options<AliasShowArgs>().add(&AliasShowArgs::name, Arg::positional_arg("name", "NAME")
                                                                .completion(parser::CompletionHint::AliasName)
                                                                .about("Alias name (omit to show all)"));
}
Options<AliasDryRunArgs> alias_dry_run_options() {
  return Options<AliasDryRunArgs>()
      .add(&AliasDryRunArgs::name, Arg::positional_arg("name", "NAME")
                                       .make_required()
                                       .completion(parser::CompletionHint::AliasName)
                                       .about("Alias name"))
      .add(&AliasDryRunArgs::args, Arg::positional_arg("args", "ARGS")
                                       .many()
                                       .make_last()
                                       .about("Arguments forwarded to the alias as if typed after " +
                                              bold("qv <name>")));
}

Command sub(Command c, std::string about) {
  c.about = std::move(about);
  return c;
}

// The plug-in tools and their actions, in listing order; the tree and the conversion both
// read this table.
struct PluginAction {
  const char* word;
  const char* about;
  bool hidden;
};
struct PluginTool {
  const char* word;
  const char* about;
  std::vector<PluginAction> actions;
};
const std::vector<PluginTool>& plugin_tools() {
  static const std::vector<PluginTool> tools = {
      {"claude",
       "Claude Code plugin",
       {{"install", "Install the Quorvel plugin", false},
        {"uninstall", "Remove the Quorvel plugin", false},
        {"install-statusline", "Configure the Claude Code statusline", false},
        {"hook", "Internal: the plugin's hook command, reading Claude Code's hook payload from stdin", true},
        {"approve-enter-worktree", "Internal: the PermissionRequest hook of plugin copies that predate hook", true}}},
      {"codex",
       "Codex plugin",
       {{"install", "Install the Quorvel plugins", false}, {"uninstall", "Remove the Quorvel plugins", false}}},
      {"omp",
       "oh-my-pi activity hook",
       {{"install", "Install the activity tracking hook", false},
        {"uninstall", "Remove the activity tracking hook", false}}},
      {"opencode",
       "OpenCode plugin",
       {{"install", "Install the activity tracking plugin", false},
        {"uninstall", "Remove the activity tracking plugin", false}}},
      {"pi",
       "Pi activity extension",
       {{"install", "Install the activity tracking extension", false},
        {"uninstall", "Remove the activity tracking extension", false}}},
  };
  return tools;
}

Command node(std::string name, std::string about, std::string group) {
  Command c(std::move(name));
  if (!group.empty()) c.group(std::move(group));
  c.about = std::move(about);
  c.subcommand_required = true;
  c.arg_required_else_help = true;
  return c;
}

}  // namespace

Command shell_command() {
  Command c = node("shell", "Shell integration setup", "Shell");
  c.subcommand(sub(shell_init_options().command("init"), "Generate shell integration code"));
  c.subcommand(sub(shell_install_options().command("install"), "Write shell integration to config files"));
  c.subcommand(sub(shell_uninstall_options().command("uninstall"), "Remove shell integration from config files"));
  c.subcommand(sub(Command("show-theme"), "Show output theme samples"));
  Command completions = sub(shell_completions_options().command("completions"),
                            "Generate shell completions for package managers");
  completions.hidden = true;
  c.subcommand(std::move(completions));
  return c;
}

Command create_command() { return sub(create_options().command("create"), "Create configuration file"); }
Command show_command() { return sub(show_options().command("show"), "Show configuration files & locations"); }
Command update_command() { return sub(update_options().command("update"), "Update deprecated config settings"); }

Command alias_command() {
  Command c = node("alias", "Inspect and preview aliases", "Alias");
  c.subcommand(sub(alias_show_options().command("show"), "Show an alias's template, or all aliases' templates"));
  c.subcommand(
      sub(alias_dry_run_options().command("dry-run"), "Preview an alias invocation with template expansion"));
  return c;
}

Command plugins_command() {
  Command c = node("plugins", "Plugin management", "Plugins");
  for (const auto& tool : plugin_tools()) {
    Command t = node(tool.word, tool.about, "");
    for (const auto& a : tool.actions) {
      Command leaf = sub(Command(a.word), a.about);
      leaf.hidden = a.hidden;
      t.subcommand(std::move(leaf));
    }
    c.subcommand(std::move(t));
  }
  return c;
}

}  // namespace defs

namespace {

template <class T, class Rec>
Result<T> wrap(Result<Rec> r) {
  if (!r) return std::move(r).error();
  return T{std::move(*r)};
}

Result<ShellCommand> shell_from_arg_matches(ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, sm] = *sub;
  if (word == "init") return wrap<ShellCommand>(defs::shell_init_options().convert(sm));
  if (word == "install") return wrap<ShellCommand>(defs::shell_install_options().convert(sm));
  if (word == "uninstall") return wrap<ShellCommand>(defs::shell_uninstall_options().convert(sm));
  if (word == "show-theme") return ShellCommand{ShellShowTheme{}};
  if (word == "completions") return wrap<ShellCommand>(defs::shell_completions_options().convert(sm));
  return unrecognized_subcommand_error(word);
}

Result<AliasCommand> alias_from_arg_matches(ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, sm] = *sub;
  if (word == "show") return wrap<AliasCommand>(defs::alias_show_options().convert(sm));
  if (word == "dry-run") return wrap<AliasCommand>(defs::alias_dry_run_options().convert(sm));
  return unrecognized_subcommand_error(word);
}

Result<PluginsCommand> plugins_from_arg_matches(ArgMatches& m) {
  auto tool = m.remove_subcommand();
  if (!tool) return missing_subcommand_error();
  auto action = tool->second.remove_subcommand();
  if (!action) return missing_subcommand_error();
  for (const auto& t : defs::plugin_tools()) {
    if (tool->first != t.word) continue;
    for (const auto& a : t.actions)
      if (action->first == a.word) return PluginsCommand{tool->first, action->first};
    return unrecognized_subcommand_error(action->first);
  }
  return unrecognized_subcommand_error(tool->first);
}

}  // namespace

std::optional<Result<ConfigCommand>> other_config_from_arg_matches(const std::string& word, ArgMatches& m) {
  if (word == "shell") return wrap<ConfigCommand>(shell_from_arg_matches(m));
  if (word == "create") return wrap<ConfigCommand>(defs::create_options().convert(m));
  if (word == "show") return wrap<ConfigCommand>(defs::show_options().convert(m));
  if (word == "update") return wrap<ConfigCommand>(defs::update_options().convert(m));
  if (word == "alias") return wrap<ConfigCommand>(alias_from_arg_matches(m));
  if (word == "plugins") return wrap<ConfigCommand>(plugins_from_arg_matches(m));
  return std::nullopt;
}

}  // namespace qv::cli
