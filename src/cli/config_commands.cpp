// The `config` subcommands besides `approvals` and `state`: `shell`, `create`, `show`,
// `update`, `alias` and `plugins`, their arguments and their records.
#include "cli/cli.hpp"
#include "cli/convert.hpp"
#include "cli/definitions.hpp"
#include "cli/levels.hpp"
#include "cli/parser/style.hpp"

namespace qv::cli {

namespace defs {

using parser::style::bold;

namespace {

// The argument id is fixed as "shell", while value_name changes just the label shown in help:
// init, install and uninstall pass the joined shell names, completions passes the word SHELL. The
// accepted words come from possible_values<Shell>() in either case. The positional starts out
// optional, so a command that cannot do without a shell has to add make_required() itself.
Arg shell_positional(std::string value_name, std::string about) {
  return Arg::positional_arg("shell", std::move(value_name)).choices(possible_values<Shell>()).about(std::move(about));
}

// Shared by init and install, so both describe the option in the same words. No default value is
// set on the argument. The fallback to the binary name is stated in the help text and has to be
// applied by the code that receives the record.
Arg cmd_option() {
  // Held in a local because it is used twice: as the short help and as the first paragraph of the
  // long help. paragraphs() puts a blank line between it and the rest, so the two forms of help
  // open with the same sentence.
  const std::string about = "Command name for shell integration (defaults to binary name)";
  return Arg::option("cmd", "cmd", "CMD")
      .about(about)
      .long_about(paragraphs(about, "Use this to create shell integration for an alternate command name. For example, " +
                                        bold("--cmd=git-qv") + " creates a " + bold("git-qv") +
                                        " shell function instead of " + bold("qv") +
                                        ". This helps on Windows, where another program installed there answers to "
                                        "the same command name."));
}

// The id "dry_run" is the key for lookups in the matches, and "dry-run" is the spelling typed
// after the two dashes. Declaring the flag changes nothing by itself; the install and uninstall
// handlers must check the field before they write.
Arg dry_run_flag() { return Arg::flag("dry_run", "dry-run").about("Show what would be changed"); }

// Each add() ties a record field to the argument that fills it, so declaring an argument and
// storing its value stay in one place. The shell is required here because the generated code is
// for one particular shell, whereas install and uninstall accept its absence.
Options<ShellInit> shell_init_options() {
  return Options<ShellInit>("Init")
      .add(&ShellInit::shell, shell_positional(shell_names_joined(), "Shell to generate code for").make_required())
      .add(&ShellInit::cmd, cmd_option());
}
// Without make_required() the shell may be left out, which the help text defines as all shells.
// The handler therefore has to treat a missing shell as a valid request and not as an error.
Options<ShellInstall> shell_install_options() {
  return Options<ShellInstall>("Install")
      .add(&ShellInstall::shell, shell_positional(shell_names_joined(), "Shell to install (default: all)"))
      .add(&ShellInstall::dry_run, dry_run_flag())
      .add(&ShellInstall::cmd, cmd_option());
}
// Takes the same optional shell and dry-run flag as install, but declares no --cmd, so the record
// carries no alternate command name.
Options<ShellUninstall> shell_uninstall_options() {
  return Options<ShellUninstall>("Uninstall")
      .add(&ShellUninstall::shell, shell_positional(shell_names_joined(), "Shell to uninstall (default: all)"))
      .add(&ShellUninstall::dry_run, dry_run_flag());
}
Options<ShellCompletions> shell_completions_options() {
  return Options<ShellCompletions>("Completions")
      .add(&ShellCompletions::shell, shell_positional("SHELL", "Shell to generate completions for").make_required());
}
// A plain switch: when it is absent the field reads false, which selects the user config. Two
// config locations fit in one bool; a third would need a different kind of argument.
Options<ConfigCreateArgs> create_options() {
  return Options<ConfigCreateArgs>("Create").add(
      &ConfigCreateArgs::project,
      Arg::flag("project", "project")
          .about("Create project config (" + bold(".config/qv.toml") + ") instead of user config"));
}
Options<ConfigShowArgs> show_options() {
  // The default word is plain text and is not checked against the enum at compile time, so it has
  // to be spelled like one of the words of OutputFormat. The help text and heading are set after
  // format_arg() returns, which leaves the shared helper unchanged for its other callers.
  Arg format = format_arg(possible_values<OutputFormat>(), "text").about("Output format").help_heading("Output");
  return Options<ConfigShowArgs>("Show")
      .add(&ConfigShowArgs::full,
           Arg::flag("full", "full").about("Run diagnostic checks (CI tools, commit generation, version)"))
      .add(&ConfigShowArgs::format, std::move(format));
}
// The special value `-` gets no treatment in this declaration. It arrives as the value of output
// like a path would, and the code that runs the update has to recognise it and write to stdout.
Options<ConfigUpdateArgs> update_options() {
  return Options<ConfigUpdateArgs>("Update")
      .add(&ConfigUpdateArgs::output, Arg::option("output", "output", "PATH")
                                          .value_rule(parser::ValueRule::OsText)
                                          .about("Output migrated config (" + bold("-") + " for stdout)"));
}
// The completion hint offers alias names at TAB time, but no choices() list is set. An unknown
// name therefore passes this declaration and has to be handled by the command that looks the alias
// up. Leaving the name out is valid and asks for every alias.
Options<AliasShowArgs> alias_show_options() {
  return Options<AliasShowArgs>("Show").add(&AliasShowArgs::name, Arg::positional_arg("name", "NAME")
                                                                      .completion(parser::CompletionHint::AliasName)
                                                                      .about("Alias name (omit to show all)"));
}
// The order of the two positionals matters: name comes first and takes one word, and args, being
// many() and make_last(), has to stay at the end. With the name `deploy` and the args `a` and `b`,
// the preview is of what `qv deploy a b` would run.
Options<AliasDryRunArgs> alias_dry_run_options() {
  return Options<AliasDryRunArgs>("DryRun")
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

// A node whose only content is its subcommands: it needs one and, given none, shows its help.
Command parent_node(std::string name, std::string group) {
  Command c(std::move(name));
  // An empty group leaves the value that the Command constructor gave it, so a node can be built
  // without choosing a group.
  if (!group.empty()) c.group(std::move(group));
  c.subcommand_required = true;
  c.arg_required_else_help = true;
  return c;
}

// The long description of `completions`.
std::string completions_long_about(const std::string& about) {
  // The caller passes the command's own short help as the first paragraph, so changing the short
  // text in the entry table changes the long one too.
  return paragraphs(about,
                    "Outputs a completion registration that calls the binary at TAB time, so branch and worktree "
                    "names complete from a plain package install. For interactive setup, run " +
                        bold("qv config shell install") + " instead. It also enables directory changing on switch.");
}

}  // namespace

// This table serves two sides: shell_command() builds the parser's subcommands from it, and
// shell_from_arg_matches() turns the parsed words back into a ShellCommand. Using one table keeps
// the two from drifting apart. It is a function-local static, built on the first call and kept
// until the program ends, so the returned reference stays valid.
const Entries<ShellCommand>& shell_entries() {
  // The lambda runs at once and lets one entry be adjusted before the table becomes const.
  // show-theme has no arguments, so its entry carries a finished ShellCommand value where the
  // others carry options to read.
  static const Entries<ShellCommand> entries = [] {
    Entries<ShellCommand> e{
        leaf<ShellCommand>("init", "Generate shell integration code", shell_init_options()),
        leaf<ShellCommand>("install", "Write shell integration to config files", shell_install_options()),
        leaf<ShellCommand>("uninstall", "Remove shell integration from config files", shell_uninstall_options()),
        plain_leaf<ShellCommand>("show-theme", "Show output theme samples", ShellCommand{ShellShowTheme{}}),
        leaf<ShellCommand>("completions", "Generate shell completions for package managers",
                           shell_completions_options()),
    };
    // back() means `completions`, so that entry has to remain last. An entry appended after it
    // would be hidden in its place. Hiding does not take the command out of the table, and
    // shell_command() still looks it up by name.
    e.back().hidden = true;
    return e;
  }();
  return entries;
}

// Plays the same double part for aliases as shell_entries() does for shells: alias_command() and
// alias_from_arg_matches() both read it. No entry needs adjusting afterwards, so the table is
// initialised directly.
const Entries<AliasCommand>& alias_entries() {
  static const Entries<AliasCommand> entries{
      leaf<AliasCommand>("show", "Show an alias's template, or all aliases' templates", alias_show_options()),
      leaf<AliasCommand>("dry-run", "Preview an alias invocation with template expansion", alias_dry_run_options()),
  };
  return entries;
}

Command shell_command() {
  Command c = parent_node("shell", "Shell");
  // The path is written in the form used for the page keys in cli/docs.cpp: "config shell"
  // followed by the word "install" gives the key "config shell install". Keep both spellings in
  // step when a command is renamed.
  add_entries(c, shell_entries(), "config shell");
  // This lookup has to follow add_entries(), which puts the subcommand into c. The pointer is used
  // without a null check and relies on the word "completions" being in shell_entries(), so a
  // rename there has to be repeated here. It points into c and is used before c is returned.
  Command* completions = c.find_subcommand("completions");
  completions->long_about = completions_long_about(completions->about);
  return c;
}

// Unlike shell_command(), this node needs no touch-up after its entries are added, because neither
// alias command has a separate long description.
Command alias_command() {
  Command c = parent_node("alias", "Alias");
  add_entries(c, alias_entries(), "config alias");
  return c;
}

// --- plugins ---

namespace {

// Builds the two-leaf table shared by the simpler agents. E must have enumerators named Install
// and Uninstall, or the instantiation does not compile. Callers have to name E explicitly, since
// it cannot be deduced from two character pointers.
template <class E>
Entries<E> install_uninstall(const char* install_about, const char* uninstall_about) {
  return {plain_leaf<E>("install", install_about, E::Install), plain_leaf<E>("uninstall", uninstall_about, E::Uninstall)};
}

// Each agent's node: its word, short help, group and leaf commands.
template <class Rec>
struct Agent {
  using Action = decltype(Rec::action);
  // Serves both as the subcommand's word and as the last part of its path, so "codex" gives
  // "config plugins codex". The three texts are raw pointers that do not own their characters; the
  // specialisations below fill them with string literals, which live as long as the program.
  const char* word;
  const char* about;
  const char* group;
  // The element type follows from Rec's action field, so a table made for another agent's enum
  // does not compile here.
  Entries<Action> leaves;
};
// The primary template has no body on purpose of the build: each record type needs its own
// specialisation below, and a record without one makes the build fail instead of the run. A
// specialisation has to be declared before the first use that would instantiate it, which here
// means above plugins_entries().
template <class Rec>
const Agent<Rec>& agent_of();
template <>
const Agent<PluginsClaude>& agent_of() {
  // Written out leaf by leaf because this agent has more than install and uninstall. The two
  // leaves described as internal pass an extra true that the others leave at its default.
  // approve-enter-worktree has to keep its name, since plugin copies older than `hook` still call
  // it. The object is static because agent() returns lambdas that keep referring to it.
  static const Agent<PluginsClaude> a{
      "claude",
      "Claude Code plugin",
      "Claude",
      {plain_leaf("install", "Install the Quorvel plugin", ClaudeCommand::Install),
       plain_leaf("uninstall", "Remove the Quorvel plugin", ClaudeCommand::Uninstall),
       plain_leaf("install-statusline", "Configure the Claude Code statusline", ClaudeCommand::InstallStatusline),
       plain_leaf("hook", "Internal: the plugin's hook command, reading Claude Code's hook payload from stdin",
                  ClaudeCommand::Hook, true),
       plain_leaf("approve-enter-worktree",
                  "Internal: the PermissionRequest hook of plugin copies that predate " + bold("hook"),
                  ClaudeCommand::ApproveEnterWorktree, true)}};
  return a;
}
// This agent and the three after it have the same two leaves and differ in their enum and texts.
// One that grows a third command has to list its leaves itself, as the Claude specialisation does.
template <>
const Agent<PluginsCodex>& agent_of() {
  static const Agent<PluginsCodex> a{"codex", "Codex plugin", "Codex",
                                     install_uninstall<CodexCommand>("Install the Quorvel plugins",
                                                                     "Remove the Quorvel plugins")};
  return a;
}
template <>
const Agent<PluginsOmp>& agent_of() {
  static const Agent<PluginsOmp> a{"omp", "oh-my-pi activity hook", "Omp",
                                   install_uninstall<OmpCommand>("Install the activity tracking hook",
                                                                 "Remove the activity tracking hook")};
  return a;
}
template <>
const Agent<PluginsOpencode>& agent_of() {
  static const Agent<PluginsOpencode> a{"opencode", "OpenCode plugin", "Opencode",
                                        install_uninstall<OpencodeCommand>("Install the activity tracking plugin",
                                                                           "Remove the activity tracking plugin")};
  return a;
}
template <>
const Agent<PluginsPi>& agent_of() {
  static const Agent<PluginsPi> a{"pi", "Pi activity extension", "Pi",
                                  install_uninstall<PiCommand>("Install the activity tracking extension",
                                                               "Remove the activity tracking extension")};
  return a;
}

// Turns an agent's description into one entry of the plugins table. The first lambda builds the
// command node and the second converts its matches, and both read the same leaves, so a leaf added
// to the agent becomes parseable and convertible in one step.
template <class Rec>
Entry<PluginsCommand> agent() {
  const Agent<Rec>& a = agent_of<Rec>();
  // The lambdas capture a by reference and are called after this function has returned. That works
  // because a refers to the static object inside agent_of(); a local Agent here would leave them
  // with a dangling reference.
  return Entry<PluginsCommand>{a.word, a.about, false,
                               [&a] {
                                 Command c = parent_node(a.word, a.group);
                                 // The std::string around the prefix is needed because a.word is a
                                 // character pointer, and two such pointers cannot be joined with
                                 // +.
                                 add_entries(c, a.leaves, std::string("config plugins ") + a.word);
                                 return c;
                               },
                               [&a](ArgMatches& m) -> Result<PluginsCommand> {
                                 // A failed conversion leaves the lambda here with its error, so
                                 // the record below is built from a valid action. For `config
                                 // plugins codex install` the action is CodexCommand::Install,
                                 // which is wrapped first in PluginsCodex and then in
                                 // PluginsCommand.
                                 QV_TRY(auto action, convert_level(m, a.leaves));
                                 return PluginsCommand{Rec{action}};
                               }};
}

}  // namespace

const Entries<PluginsCommand>& plugins_entries() {
  // Adding an agent takes a record with an action field, an agent_of() specialisation and an entry
  // in this list. Its help pages are separate rows in cli/docs.cpp, and a missing row gives an
  // empty page without an error.
  static const Entries<PluginsCommand> entries{agent<PluginsClaude>(), agent<PluginsCodex>(), agent<PluginsOmp>(),
                                               agent<PluginsOpencode>(), agent<PluginsPi>()};
  return entries;
}

Command plugins_command() {
  Command c = parent_node("plugins", "Plugins");
  add_entries(c, plugins_entries(), "config plugins");
  return c;
}

// --- the config node ---

const Entries<ConfigCommand>& config_entries() {
  // The three leaf() entries carry their options directly. The other five head a subtree and pair
  // a function that builds the node with a lambda that converts its matches. Those functions are
  // stored here, not called, so creating this table does not yet create the subtrees or their
  // tables.
  static const Entries<ConfigCommand> entries{
      Entry<ConfigCommand>{"shell", "Shell integration setup", false, shell_command,
                           [](ArgMatches& m) -> Result<ConfigCommand> {
                             // Goes one level down: shell_from_arg_matches() applies the same
                             // conversion to shell_entries(). For `config shell install` this
                             // table handles `shell` and the next one handles `install`. An error
                             // from below is passed up unchanged, and a success is wrapped in
                             // ConfigCommand.
                             QV_TRY(auto s, shell_from_arg_matches(m));
                             return ConfigCommand{std::move(s)};
                           }},
      leaf<ConfigCommand>("create", "Create configuration file", create_options()),
      leaf<ConfigCommand>("show", "Show configuration files & locations", show_options()),
      leaf<ConfigCommand>("update", "Update deprecated config settings", update_options()),
      Entry<ConfigCommand>{"approvals", "Manage command approvals", false,
                           [] {
                             // approvals_subcommands() is handed a bare node and returns it with
                             // its children, so parent_node() is not used and its settings are
                             // repeated by hand. A change to how parent nodes behave has to be
                             // made here and in the `state` entry as well.
                             Command c = approvals_subcommands(Command("approvals"));
                             c.group("Approvals");
                             c.subcommand_required = true;
                             c.arg_required_else_help = true;
                             return c;
                           },
                           [](ArgMatches& m) -> Result<ConfigCommand> {
                             QV_TRY(auto a, approvals_from_arg_matches(m));
                             return ConfigCommand{std::move(a)};
                           }},
      Entry<ConfigCommand>{"alias", "Inspect and preview aliases", false, alias_command,
                           [](ArgMatches& m) -> Result<ConfigCommand> {
                             QV_TRY(auto a, alias_from_arg_matches(m));
                             return ConfigCommand{std::move(a)};
                           }},
      Entry<ConfigCommand>{"plugins", "Plugin management", false, plugins_command,
                           [](ArgMatches& m) -> Result<ConfigCommand> {
                             QV_TRY(auto p, plugins_from_arg_matches(m));
                             return ConfigCommand{std::move(p)};
                           }},
      Entry<ConfigCommand>{"state", "Manage internal data and cache", false,
                           [] {
                             Command c("state");
                             c.group("State");
                             // The node is moved into the call, and c is usable again once the
                             // result has been assigned back. The two flags are set on that
                             // returned node, so they hold whatever the call did to them.
                             c = state_subcommands(std::move(c));
                             c.subcommand_required = true;
                             c.arg_required_else_help = true;
                             return c;
                           },
                           [](ArgMatches& m) -> Result<ConfigCommand> {
                             QV_TRY(auto s, state_from_arg_matches(m));
                             return ConfigCommand{std::move(s)};
                           }},
  };
  return entries;
}

// Takes the node by value and hands it back, so a caller can move its command in and continue with
// the result. Just the children are added here; group and help behaviour remain the business of
// whoever created the node.
Command config_subcommands(Command config) {
  add_entries(config, config_entries(), "config");
  return config;
}

}  // namespace defs

// Each of these four functions reads the table that its command builder reads, so a subcommand
// known to the parser also has a conversion. They are outside defs because callers use them on
// finished matches, not while building the tree.
Result<ShellCommand> shell_from_arg_matches(ArgMatches& m) { return convert_level(m, defs::shell_entries()); }
Result<AliasCommand> alias_from_arg_matches(ArgMatches& m) { return convert_level(m, defs::alias_entries()); }
Result<PluginsCommand> plugins_from_arg_matches(ArgMatches& m) { return convert_level(m, defs::plugins_entries()); }
// The top of the chain for `config`: the entries in config_entries() call the three functions
// above, and those for approvals and state, when the next word belongs to a subtree.
Result<ConfigCommand> config_from_arg_matches(ArgMatches& m) { return convert_level(m, defs::config_entries()); }

}  // namespace qv::cli
