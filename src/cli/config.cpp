// The `config` node and the `config state` tree: its groups, their actions, the shared
// --format of six groups, and the records they convert into.
#include "cli/cli.hpp"
#include "cli/convert.hpp"
#include "cli/definitions.hpp"
#include "cli/docs.hpp"
#include "cli/levels.hpp"
#include "cli/parser/style.hpp"

namespace qv::cli {

namespace defs {

using parser::CompletionHint;
using parser::ValueRule;
using parser::style::bold;

namespace {

// The `--format` that a state group shares with all of its actions.
Options<GlobalFormatFlag> global_format_options() {
  // The global mark is what lets one declaration serve both positions: `--format` before the
  // action word or after it. The default "text" agrees with the initial value of
  // GlobalFormatFlag::format, so a run without the flag still converts to OutputFormat::Text.
  Arg a = format_arg(possible_values<OutputFormat>(), "text")
              .make_global()
              .help_heading("Output")
              .about("Output format (text, json) [default: text]");
  // The about text above already spells out the values and the default, so the generated versions
  // are hidden to keep them from appearing twice in help. If OutputFormat gains a value, that text
  // has to be edited by hand.
  a.hide_default = true;
  a.hide_possible_values = true;
  // Only `format` is bound to an argument here. The record's other field, `given`, is not a
  // command-line value, so format_flag fills it in after the conversion.
  return Options<GlobalFormatFlag>("GlobalFormatFlag")
      .add(&GlobalFormatFlag::format, std::move(a))
      .describe("Shared global " + bold("--format") + " flag for the " + bold("qv config state") +
                " subcommands whose action subcommands inherit it (" + bold("cache") + ", " + bold("logs") + ", " +
                bold("hints") + ", " + bold("ci-status") + ", " + bold("marker") + ", " + bold("repositories") + ")");
}

// Not marked required, so leaving it out yields an empty optional in the record. This layer does
// not look up the current branch; the code that runs the command has to. Each call returns a new
// Arg, so a caller can chain conflicts_with onto its own copy without changing the other actions.
Arg branch_option() {
  return Arg::option("branch", "branch", "BRANCH")
      .value_rule(ValueRule::Branch)
      .completion(CompletionHint::BranchAll)
      .about("Target branch (defaults to current)");
}

// The positional counterpart of branch_option, for `set`. It is required because the field it
// fills is a plain string, which has no way to say that no branch was given.
Arg branch_argument(const std::string& about) {
  return Arg::positional_arg("branch", "BRANCH")
      .value_rule(ValueRule::Branch)
      .completion(CompletionHint::BranchAll)
      .make_required()
      .about(about);
}

// --- the actions of each group ---

Entries<CacheCommand> cache_entries() {
  // Neither action takes arguments, so each entry carries its finished record. The order of the
  // entries follows the order of the alternatives in CacheCommand's variant, as in the other
  // tables here.
  return {plain_leaf("get", "Show cache contents", CacheCommand{CacheGet{}}),
          plain_leaf("clear", "Drop all caches", CacheCommand{CacheClear{}})};
}

// The actions of a stored branch: `what` is "default" or "previous".
template <class C>
Entries<C> branch_state_entries(const std::string& what, const std::string& clear_about) {
  using Set = typename C::Set;
  // `what` is spliced into the help texts: "default" gives "Get the default branch" and "Branch
  // name to set as default". The clear text is passed separately because its wording does not
  // follow that pattern. Get, Set and Clear are looked up inside C, so each of the two command
  // types gets its own distinct records.
  return {plain_leaf("get", "Get the " + what + " branch", C{typename C::Get{}}),
          leaf<C>("set", "Set the " + what + " branch",
                  Options<Set>("Set").add(&Set::branch, branch_argument("Branch name to set as " + what))),
          plain_leaf("clear", clear_about, C{typename C::Clear{}})};
}

// Passed to optional_group as a plain function pointer, which is why each instantiation is wrapped
// in a named function without parameters.
Entries<DefaultBranchCommand> default_branch_entries() {
  return branch_state_entries<DefaultBranchCommand>("default", "Clear the default branch cache");
}
Entries<PreviousBranchCommand> previous_branch_entries() {
  return branch_state_entries<PreviousBranchCommand>("previous", "Clear the previous branch");
}

// `profile` leaves its file optional: with no argument the record holds nothing, and the default
// trace path is named only in the help text. A "-" is likewise stored as an ordinary path here, so
// the command that reads the record must treat both cases itself.
Entries<LogsCommand> logs_entries() {
  return {plain_leaf("get", "List all log file paths", LogsCommand{LogsGet{}}),
          leaf<LogsCommand>("profile", "Performance profile from a trace",
                            Options<LogsProfile>("Profile")
                                .add(&LogsProfile::file, Arg::positional_arg("file", "FILE")
                                                             .value_rule(ValueRule::OsText)
                                                             .about("Trace to read (defaults to " +
                                                                    bold(".git/qv/logs/trace.jsonl") + "; " +
                                                                    bold("-") + " for stdin)"))),
          plain_leaf("clear", "Clear all log files", LogsCommand{LogsClear{}})};
}

// An absent name converts to an empty optional, which stands for clearing all hints, so no
// separate `--all` flag is needed as in the `ci-status` and `marker` groups.
Entries<HintsCommand> hints_entries() {
  return {plain_leaf("get", "List hints that have been shown", HintsCommand{HintsGet{}}),
          leaf<HintsCommand>("clear", "Clear hints (re-show on next trigger)",
                             Options<HintsClear>("Clear").add(
                                 &HintsClear::name, Arg::positional_arg("name", "NAME")
                                                        .about("Specific hint to clear (clears all if not specified)")))};
}

// For `clear`, the conflict makes the parser refuse `--branch x --all`, so a converted record
// never has both set. With neither given, `branch` is empty and `all` is false, which by the
// option's help means the current branch.
Entries<CiStatusCommand> ci_status_entries() {
  return {leaf<CiStatusCommand>("get", "Get CI status for a branch",
                                Options<CiStatusGet>("Get").add(&CiStatusGet::branch, branch_option())),
          leaf<CiStatusCommand>("clear", "Clear CI status cache",
                                Options<CiStatusClear>("Clear")
                                    .add(&CiStatusClear::branch, branch_option().conflicts_with({"all"}))
                                    .add(&CiStatusClear::all, Arg::flag("all", "all").about("Clear all CI status cache")))};
}

// Same shape as the `ci-status` actions plus `set`, whose marker text is positional and required
// while the branch stays an option. `qv config state marker set wip --branch x` therefore gives
// value "wip" and branch "x".
Entries<MarkerCommand> marker_entries() {
  return {leaf<MarkerCommand>("get", "Get marker for a branch",
                              Options<MarkerGet>("Get").add(&MarkerGet::branch, branch_option())),
          leaf<MarkerCommand>("set", "Set marker for a branch",
                              Options<MarkerSet>("Set")
                                  .add(&MarkerSet::value, Arg::positional_arg("value", "VALUE")
                                                              .make_required()
                                                              .about("Marker text (shown in " + bold("qv list") +
                                                                     " output)"))
                                  .add(&MarkerSet::branch, branch_option())),
          leaf<MarkerCommand>("clear", "Clear marker for a branch",
                              Options<MarkerClear>("Clear")
                                  .add(&MarkerClear::branch, branch_option().conflicts_with({"all"}))
                                  .add(&MarkerClear::all, Arg::flag("all", "all").about("Clear all markers")))};
}

// RepositoriesForget::path is an optional even though the argument is required. The make_required
// mark is what ensures a parsed record holds a value, so removing it would hand an empty path to
// code that relies on one.
Entries<RepositoriesCommand> repositories_entries() {
  return {plain_leaf("get", "List the recorded repositories", RepositoriesCommand{RepositoriesGet{}}),
          leaf<RepositoriesCommand>("forget", "Remove a repository from the record",
                                    Options<RepositoriesForget>("Forget").add(
                                        &RepositoriesForget::path, Arg::positional_arg("path", "PATH")
                                                                       .value_rule(ValueRule::OsText)
                                                                       .completion(CompletionHint::Directory)
                                                                       .make_required()
                                                                       .about("The repository, or its git directory as listed"))),
          plain_leaf("clear", "Forget every recorded repository", RepositoriesCommand{RepositoriesClear{}})};
}

// `vars` does not use the shared format flag. Only `list` declares a `--format`, and it is an
// ordinary option stored in VarsList itself, so it is accepted after `list` and not on the group.
Entries<VarsCommand> vars_entries() {
  Arg list_format = format_arg(possible_values<OutputFormat>(), "text").help_heading("Output");
  Arg assignment = Arg::positional_arg("assignment", "")
                       .value_rule(ValueRule::KeyValue)
                       .make_required()
                       .about("KEY=VALUE pair");
  // The display name is assigned directly, replacing the empty one passed to the builder above.
  // The KeyValue rule goes with the field's type, a pair of key and value rather than one string.
  assignment.value_name = "KEY=VALUE";
  // In `clear`, the key and `--all` exclude each other, while `--branch` may accompany either,
  // since both forms act on the variables of one branch.
  return {
      leaf<VarsCommand>("get", "Get a value",
                        Options<VarsGet>("Get")
                            .add(&VarsGet::key, Arg::positional_arg("key", "KEY").make_required().about("Key name"))
                            .add(&VarsGet::branch, branch_option())),
      leaf<VarsCommand>("list", "List all keys",
                        Options<VarsList>("List")
                            .add(&VarsList::branch, branch_option())
                            .add(&VarsList::format, std::move(list_format))),
      leaf<VarsCommand>("set", "Set a value",
                        Options<VarsSet>("Set")
                            .add(&VarsSet::assignment, std::move(assignment))
                            .add(&VarsSet::branch, branch_option())),
      leaf<VarsCommand>(
          "clear", "Clear a key or all keys",
          Options<VarsClear>("Clear")
              .add(&VarsClear::key, Arg::positional_arg("key", "KEY")
                                        .conflicts_with({"all"})
                                        .about("Key to clear (required unless --all)"))
              .add(&VarsClear::all, Arg::flag("all", "all").about("Clear all keys for the branch"))
              .add(&VarsClear::branch, branch_option())),
  };
}

// --- the groups of `state` ---

// A group's action when one of its words was given, else none (the group runs `get`).
template <class Action>
Result<std::optional<Action>> optional_action(ArgMatches& m, Result<Action> (*convert)(ArgMatches&)) {
  // The presence test must come first, because the name is only meaningful when a subcommand was
  // matched. A word that is not in the group's own table also gives an empty action instead of an
  // error, so `convert` only ever sees words it has an entry for.
  if (!m.has_subcommand() || !Action::has_subcommand(m.subcommand_name())) return std::optional<Action>{};
  // The conversion takes the subcommand out of the matches, so the name has to be tested before
  // this call and not after it.
  QV_TRY(auto a, convert(m));
  return std::optional<Action>{std::move(a)};
}

// `format` alone cannot tell `--format text` from no flag at all, since both convert to Text.
// `given` records the difference, which callers need in order to refuse the flag on an action
// while still accepting its default.
Result<GlobalFormatFlag> format_flag(const ArgMatches& m) {
  QV_TRY(auto f, global_format_options().convert(m));
  f.given = m.given("format");
  return f;
}

// A group node, built in the order that decides which texts win: its group, its actions,
// the shared --format, the subcommand marks, then its own help texts.
template <class Action>
Command group_node(const std::string& word, const std::string& group, const Entries<Action>& actions,
                   bool shared_format, bool needs_action) {
  // Shared by the optional groups and by `vars`. The word names the node and also completes the
  // path handed to its entries: "cache" gives "config state cache".
  Command c(word);
  c.group(group);
  add_entries(c, actions, "config state " + word);
  if (shared_format) global_format_options().add_to(c);
  // Set only for `vars`. The other groups must leave both marks off, or a bare `qv config state
  // cache` would be turned away by the parser before optional_action could report an absent
  // action.
  if (needs_action) {
    c.subcommand_required = true;
    c.arg_required_else_help = true;
  }
  return c;
}

// An entry of `state` for a group whose action may be left out.
template <class Rec, class Action>
Entry<StateCommand> optional_group(std::string word, std::string about, std::string group, bool hidden,
                                   Entries<Action> (*actions)(), Result<Action> (*convert)(ArgMatches&)) {
  // True exactly when Rec has a `format_flag` member: StateCache has one, StateDefaultBranch does
  // not. This one constant decides both whether the node declares `--format` and whether the
  // conversion reads it, so the two cannot drift apart. Adding the member to a record is enough to
  // give its group the flag.
  constexpr bool kSharedFormat = requires(Rec r) { r.format_flag; };
  // `word` is copied rather than moved because the first lambda's capture still needs it. That
  // lambda runs later, whenever a tree is built, so it owns its strings; `actions` and `convert`
  // are function pointers and cheap to copy.
  return Entry<StateCommand>{word, std::move(about), hidden,
                             [w = word, group, actions] { return group_node(w, group, actions(), kSharedFormat, false); },
                             [convert](ArgMatches& m) -> Result<StateCommand> {
                               Rec rec;
                               // A failed action conversion returns at once, before the format is
                               // looked at.
                               QV_TRY(rec.action, optional_action(m, convert));
                               // Must be `if constexpr`: for a record without the member, the
                               // assignment below would not compile.
                               if constexpr (kSharedFormat) {
                                 // Read from the group's own matches, not the action's, so a bare
                                 // `qv config state logs --format json` is covered as well.
                                 QV_TRY(auto f, format_flag(m));
                                 rec.format_flag = f;
                               }
                               return StateCommand{std::move(rec)};
                             }};
}

}  // namespace

// One table serves both directions: state_subcommands builds the nodes from it and
// state_from_arg_matches converts with it, so a new group is added here once. The static is built
// on the first call and the returned reference stays valid until the program's static objects are
// destroyed. The `true` arguments mark the groups hidden.
const Entries<StateCommand>& state_entries() {
  static const Entries<StateCommand> entries{
      leaf<StateCommand>("get", "Get all stored state",
                         Options<StateGet>("Get").add(
                             &StateGet::format, format_arg(possible_values<ListFormat>(), "table"))),
      plain_leaf("clear", "Clear all stored state", StateCommand{StateClear{}}),
      optional_group<StateCache>("cache", "Regenerable caches", "Cache", false, cache_entries, cache_from_arg_matches),
      optional_group<StateDefaultBranch>("default-branch", "Default branch detection and override", "DefaultBranch",
                                         false, default_branch_entries, default_branch_from_arg_matches),
      optional_group<StatePreviousBranch>("previous-branch", "Previous branch (for " + bold("qv switch -") + ")",
                                          "PreviousBranch", true, previous_branch_entries,
                                          previous_branch_from_arg_matches),
      optional_group<StateLogs>("logs", "Operation and debug logs", "Logs", false, logs_entries, logs_from_arg_matches),
      optional_group<StateHints>("hints", "One-time hints shown in this repo", "Hints", true, hints_entries,
                                 hints_from_arg_matches),
      optional_group<StateCiStatus>("ci-status", "CI status cache", "CiStatus", true, ci_status_entries,
                                    ci_status_from_arg_matches),
      optional_group<StateMarker>("marker", "Branch markers", "Marker", false, marker_entries, marker_from_arg_matches),
      Entry<StateCommand>{"vars", "Custom variables per branch", false,
                          [] { return group_node("vars", "Vars", vars_entries(), false, true); },
                          [](ArgMatches& m) -> Result<StateCommand> {
                            // No optional_action here: StateVars holds a plain VarsCommand, and
                            // the node requires an action. There is no fallback to `get`, which
                            // could not run bare anyway because it needs a key.
                            QV_TRY(auto a, vars_from_arg_matches(m));
                            return StateCommand{StateVars{std::move(a)}};
                          }},
      optional_group<StateRepositories>("repositories", "Repositories qv has run in (for " + bold("--all-repos") + ")",
                                        "Repositories", false, repositories_entries, repositories_from_arg_matches),
  };
  return entries;
}

// Takes the node by value, attaches every `state` entry and hands it back, so the caller must use
// the returned command.
Command state_subcommands(Command state) {
  add_entries(state, state_entries(), "config state");
  return state;
}

Command config_command() {
  Command config("config");
  config.group("Config");
  config = config_subcommands(std::move(config));
  // Unlike the optional groups under `state`, a bare `qv config` has no default action, and
  // ConfigCommand has no alternative to represent one.
  config.subcommand_required = true;
  config.arg_required_else_help = true;
  config.about = "Manage user & project configs";
  // Reads `about`, so it must follow the assignment above; the short text becomes the first part
  // of the long one.
  config.long_about = paragraphs(config.about, "Includes shell integration, hooks, and saved state.");
  config.docs = documentation("config");
  return config;
}

}  // namespace defs

// Uses the same table the tree was built from, so a matched word finds the entry that declared it.
Result<StateCommand> state_from_arg_matches(ArgMatches& m) { return convert_level(m, defs::state_entries()); }

// The action tables are small; each conversion and name test builds its own.
Result<CacheCommand> cache_from_arg_matches(ArgMatches& m) { return convert_level(m, defs::cache_entries()); }
// A type of its own, though the shape matches the previous-branch record, so the two cannot be
// swapped by mistake in StateCommand.
Result<DefaultBranchCommand> default_branch_from_arg_matches(ArgMatches& m) {
  return convert_level(m, defs::default_branch_entries());
}
Result<PreviousBranchCommand> previous_branch_from_arg_matches(ArgMatches& m) {
  return convert_level(m, defs::previous_branch_entries());
}
Result<LogsCommand> logs_from_arg_matches(ArgMatches& m) { return convert_level(m, defs::logs_entries()); }
Result<HintsCommand> hints_from_arg_matches(ArgMatches& m) { return convert_level(m, defs::hints_entries()); }
Result<CiStatusCommand> ci_status_from_arg_matches(ArgMatches& m) {
  return convert_level(m, defs::ci_status_entries());
}
Result<MarkerCommand> marker_from_arg_matches(ArgMatches& m) { return convert_level(m, defs::marker_entries()); }
Result<VarsCommand> vars_from_arg_matches(ArgMatches& m) { return convert_level(m, defs::vars_entries()); }
Result<RepositoriesCommand> repositories_from_arg_matches(ArgMatches& m) {
  return convert_level(m, defs::repositories_entries());
}

// The name tests and the conversions read the same tables, so a word accepted here is one the
// matching conversion can handle. An action added to a table is recognised without touching these
// functions.
bool CacheCommand::has_subcommand(std::string_view word) { return names_entry(defs::cache_entries(), word); }
bool LogsCommand::has_subcommand(std::string_view word) { return names_entry(defs::logs_entries(), word); }
bool HintsCommand::has_subcommand(std::string_view word) { return names_entry(defs::hints_entries(), word); }
bool CiStatusCommand::has_subcommand(std::string_view word) { return names_entry(defs::ci_status_entries(), word); }
bool MarkerCommand::has_subcommand(std::string_view word) { return names_entry(defs::marker_entries(), word); }
bool RepositoriesCommand::has_subcommand(std::string_view word) {
  return names_entry(defs::repositories_entries(), word);
}
// An explicit specialization, since the template itself cannot know which table belongs to its
// tag. Its declaration in the header must stay: optional_action calls this function earlier in the
// file, and C++ requires a specialization to be declared before its first use.
template <>
bool DefaultBranchCommand::has_subcommand(std::string_view word) {
  return names_entry(defs::default_branch_entries(), word);
}
template <>
bool PreviousBranchCommand::has_subcommand(std::string_view word) {
  return names_entry(defs::previous_branch_entries(), word);
}

}  // namespace qv::cli
