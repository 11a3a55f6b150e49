// The part of `config` this layer provides: `config approvals` and `config state` with the
// action records of its subcommands, the shared state --format flag and KEY=VALUE values.
#include "cli/cli.hpp"
#include "cli/convert.hpp"
#include "cli/definitions.hpp"
#include "cli/docs.hpp"
#include "cli/parser/style.hpp"

namespace qv::cli {

namespace defs {

using parser::style::bold;

namespace {

// The `--format` that a state subcommand shares with all of its actions.
Options<GlobalFormatFlag> global_format_options() {
  Arg a = format_arg(possible_values<OutputFormat>(), "text")
              .make_global()
              .about("Output format (text, json) [default: text]");
  a.hide_default = true;
  a.hide_possible_values = true;
  return Options<GlobalFormatFlag>("GlobalFormatFlag")
      .add(&GlobalFormatFlag::format, std::move(a))
      .describe("Shared global " + bold("--format") + " flag for the " + bold("qv config state") +
                " subcommands whose action subcommands inherit it (" + bold("cache") + ", " + bold("logs") + ", " +
                bold("hints") + ", " + bold("ci-status") + ", " + bold("marker") + ")");
}

void add_global_format_flag(Command& cmd) { global_format_options().add_to(cmd); }

Command action(const std::string& name, const std::string& about) {
  Command c(name);
  c.about = about;
  return c;
}

// An action with options.
template <class Rec>
Command action(const std::string& name, const std::string& about, const Options<Rec>& options) {
  Command c = action(name, about);
  options.add_to(c);
  return c;
}

Arg branch_option() {
  return Arg::option("branch", "branch", "BRANCH").about("Branch (defaults to the current branch)");
}

// The `KEY=VALUE` word of `vars set` as typed; the conversion splits it.
struct VarsAssignment {
  std::string raw;
};

Options<BranchStateSet> branch_state_set_options() {
  return Options<BranchStateSet>().add(
      &BranchStateSet::branch, Arg::positional_arg("branch", "BRANCH").make_required().about("Branch to store"));
}
Options<MarkerGet> marker_get_options() { return Options<MarkerGet>().add(&MarkerGet::branch, branch_option()); }
Options<MarkerSet> marker_set_options() {
  return Options<MarkerSet>()
      .add(&MarkerSet::value,
           Arg::positional_arg("value", "VALUE").make_required().about("Marker text (shown in qv list output)"))
      .add(&MarkerSet::branch, branch_option());
}
Options<MarkerClear> marker_clear_options() {
  return Options<MarkerClear>()
      .add(&MarkerClear::branch, branch_option())
      .add(&MarkerClear::all, Arg::flag("all", "all").about("Clear all markers"));
}
Options<CiStatusGet> ci_status_get_options() {
  return Options<CiStatusGet>().add(&CiStatusGet::branch, branch_option());
}
Options<CiStatusClear> ci_status_clear_options() {
  return Options<CiStatusClear>()
      .add(&CiStatusClear::branch, branch_option())
      .add(&CiStatusClear::all, Arg::flag("all", "all").about("Clear all CI status cache"));
}
Options<LogsProfile> logs_profile_options() {
  return Options<LogsProfile>().add(
      &LogsProfile::file, Arg::positional_arg("file", "FILE")
                              .value_rule(parser::ValueRule::OsText)
                              .about("Trace to read (default: trace.jsonl of the log directory; - for stdin)"));
}
Options<HintsClear> hints_clear_options() {
  return Options<HintsClear>().add(
      &HintsClear::name,
      Arg::positional_arg("name", "NAME").about("Specific hint to clear (clears all if not specified)"));
}
Options<VarsAssignment> vars_set_options() {
  return Options<VarsAssignment>().add(&VarsAssignment::raw, Arg::positional_arg("assignment", "KEY=VALUE")
                                                                 .value_rule(parser::ValueRule::KeyValue)
                                                                 .make_required()
                                                                 .about("Set a value"));
}

Command branch_state(const std::string& name, const std::string& about) {
  Command c(name);
  c.subcommand(action("get", "Show the stored value"));
  c.subcommand(action("set", "Store a value", branch_state_set_options()));
  c.subcommand(action("clear", "Clear the stored value"));
  c.about = about;
  return c;
}

Command state_command() {
  Command state("state");
  state.subcommand(branch_state("default-branch", "Default branch"));
  state.subcommand(branch_state("previous-branch", "Previous branch (for qv switch -)"));
  {
    Command c("marker");
    add_global_format_flag(c);
    Command get = action("get", "Show the marker of a branch", marker_get_options());
    Command set = action("set", "Set the marker of a branch", marker_set_options());
    Command clear = action("clear", "Clear markers", marker_clear_options());
    c.subcommand(std::move(get)).subcommand(std::move(set)).subcommand(std::move(clear));
    c.about = "Branch markers";
    state.subcommand(std::move(c));
  }
  {
    Command c("ci-status");
    add_global_format_flag(c);
    Command get = action("get", "Show the cached CI status of a branch", ci_status_get_options());
    Command clear = action("clear", "Clear the CI status cache", ci_status_clear_options());
    c.subcommand(std::move(get)).subcommand(std::move(clear));
    c.about = "CI status cache";
    state.subcommand(std::move(c));
  }
  {
    Command c("cache");
    add_global_format_flag(c);
    c.subcommand(action("get", "Show the caches")).subcommand(action("clear", "Clear the caches"));
    c.about = "Caches";
    state.subcommand(std::move(c));
  }
  {
    Command c("logs");
    add_global_format_flag(c);
    Command profile = action("profile", "Summarise a trace file", logs_profile_options());
    c.subcommand(action("get", "Show the log files")).subcommand(std::move(profile)).subcommand(action("clear", "Clear the logs"));
    c.about = "Logs";
    state.subcommand(std::move(c));
  }
  {
    Command c("hints");
    add_global_format_flag(c);
    Command clear = action("clear", "Clear hints", hints_clear_options());
    c.subcommand(action("get", "Show the hints already shown")).subcommand(std::move(clear));
    c.about = "One-time hints";
    state.subcommand(std::move(c));
  }
  {
    Command c("vars");
    Command set = action("set", "Set a variable", vars_set_options());
    c.subcommand(std::move(set));
    c.subcommand_required = true;
    c.arg_required_else_help = true;
    c.about = "Per-branch variables";
    state.subcommand(std::move(c));
  }
  state.subcommand_required = true;
  state.arg_required_else_help = true;
  state.about = "Manage internal data and cache";
  return state;
}

}  // namespace

Command config_command() {
  Command config("config");
  config.group("Config");
  config.subcommand(shell_command());
  config.subcommand(create_command());
  config.subcommand(show_command());
  config.subcommand(update_command());
  Command approvals = approvals_subcommands(Command("approvals"));
  approvals.about = "Manage command approvals";
  config.subcommand(std::move(approvals));
  config.subcommand(alias_command());
  config.subcommand(plugins_command());
  config.subcommand(state_command());
  config.subcommand_required = true;
  config.arg_required_else_help = true;
  config.about = "Manage user & project configs";
  config.long_about = paragraphs(config.about, "Includes shell integration, hooks, and saved state.");
  config.docs = documentation("config");
  return config;
}

}  // namespace defs

bool MarkerCommand::has_subcommand(std::string_view word) { return word == "get" || word == "set" || word == "clear"; }
bool CiStatusCommand::has_subcommand(std::string_view word) { return word == "get" || word == "clear"; }

namespace {

// Takes the action word out of `m` and hands it with its matches to `convert`.
template <class T, class F>
Result<T> with_action(ArgMatches& m, F&& convert) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, sm] = *sub;
  Reader r(sm);
  std::optional<T> out = convert(word, r);
  if (r.failed()) return r.error();
  if (!out) return unrecognized_subcommand_error(word);
  return std::move(*out);
}

}  // namespace

Result<BranchStateCommand> branch_state_from_arg_matches(ArgMatches& m) {
  return with_action<BranchStateCommand>(m, [](const std::string& w, Reader& r) -> std::optional<BranchStateCommand> {
    if (w == "get") return BranchStateCommand{BranchStateGet{}};
    if (w == "set") return BranchStateCommand{defs::branch_state_set_options().read(r)};
    if (w == "clear") return BranchStateCommand{BranchStateClear{}};
    return std::nullopt;
  });
}

Result<MarkerCommand> marker_from_arg_matches(ArgMatches& m) {
  return with_action<MarkerCommand>(m, [](const std::string& w, Reader& r) -> std::optional<MarkerCommand> {
    if (w == "get") return MarkerCommand{defs::marker_get_options().read(r)};
    if (w == "set") return MarkerCommand{defs::marker_set_options().read(r)};
    if (w == "clear") return MarkerCommand{defs::marker_clear_options().read(r)};
    return std::nullopt;
  });
}

Result<CiStatusCommand> ci_status_from_arg_matches(ArgMatches& m) {
  return with_action<CiStatusCommand>(m, [](const std::string& w, Reader& r) -> std::optional<CiStatusCommand> {
    if (w == "get") return CiStatusCommand{defs::ci_status_get_options().read(r)};
    if (w == "clear") return CiStatusCommand{defs::ci_status_clear_options().read(r)};
    return std::nullopt;
  });
}

Result<CacheCommand> cache_from_arg_matches(ArgMatches& m) {
  return with_action<CacheCommand>(m, [](const std::string& w, Reader&) -> std::optional<CacheCommand> {
    if (w == "get") return CacheCommand{CacheGet{}};
    if (w == "clear") return CacheCommand{CacheClear{}};
    return std::nullopt;
  });
}

Result<LogsCommand> logs_from_arg_matches(ArgMatches& m) {
  return with_action<LogsCommand>(m, [](const std::string& w, Reader& r) -> std::optional<LogsCommand> {
    if (w == "get") return LogsCommand{LogsGet{}};
    if (w == "profile") return LogsCommand{defs::logs_profile_options().read(r)};
    if (w == "clear") return LogsCommand{LogsClear{}};
    return std::nullopt;
  });
}

Result<HintsCommand> hints_from_arg_matches(ArgMatches& m) {
  return with_action<HintsCommand>(m, [](const std::string& w, Reader& r) -> std::optional<HintsCommand> {
    if (w == "get") return HintsCommand{HintsGet{}};
    if (w == "clear") return HintsCommand{defs::hints_clear_options().read(r)};
    return std::nullopt;
  });
}

namespace {

template <class Action, class F>
Result<std::optional<Action>> optional_action(ArgMatches& m, F&& convert, bool present) {
  if (!present) return std::optional<Action>{};
  QV_TRY(auto a, convert(m));
  return std::optional<Action>{std::move(a)};
}

Result<GlobalFormatFlag> format_flag(const ArgMatches& m) {
  QV_TRY(auto f, defs::global_format_options().convert(m));
  f.given = m.given("format");
  return f;
}

Result<StateCommand> state_from_arg_matches(ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, sm] = *sub;
  bool present = sm.has_subcommand();
  const std::string action_word = sm.subcommand_name();
  if (word == "default-branch" || word == "previous-branch") {
    QV_TRY(auto a, optional_action<BranchStateCommand>(sm, branch_state_from_arg_matches, present));
    if (word == "default-branch") return StateCommand{StateDefaultBranch{std::move(a)}};
    return StateCommand{StatePreviousBranch{std::move(a)}};
  }
  if (word == "marker") {
    QV_TRY(auto f, format_flag(sm));
    QV_TRY(auto a, optional_action<MarkerCommand>(sm, marker_from_arg_matches,
                                                  present && MarkerCommand::has_subcommand(action_word)));
    return StateCommand{StateMarker{std::move(a), f}};
  }
  if (word == "ci-status") {
    QV_TRY(auto f, format_flag(sm));
    QV_TRY(auto a, optional_action<CiStatusCommand>(sm, ci_status_from_arg_matches,
                                                    present && CiStatusCommand::has_subcommand(action_word)));
    return StateCommand{StateCiStatus{std::move(a), f}};
  }
  if (word == "cache") {
    QV_TRY(auto f, format_flag(sm));
    QV_TRY(auto a, optional_action<CacheCommand>(sm, cache_from_arg_matches, present));
    return StateCommand{StateCache{std::move(a), f}};
  }
  if (word == "logs") {
    QV_TRY(auto f, format_flag(sm));
    QV_TRY(auto a, optional_action<LogsCommand>(sm, logs_from_arg_matches, present));
    return StateCommand{StateLogs{std::move(a), f}};
  }
  if (word == "hints") {
    QV_TRY(auto f, format_flag(sm));
    QV_TRY(auto a, optional_action<HintsCommand>(sm, hints_from_arg_matches, present));
    return StateCommand{StateHints{std::move(a), f}};
  }
  if (word == "vars") {
    auto set = sm.remove_subcommand();
    if (!set) return missing_subcommand_error();
    if (set->first != "set") return unrecognized_subcommand_error(set->first);
    QV_TRY(auto assignment, defs::vars_set_options().convert(set->second));
    QV_TRY(auto kv, parse_key_value(assignment.raw, nullptr));
    return StateCommand{StateVarsSet{std::move(kv.first), std::move(kv.second)}};
  }
  return unrecognized_subcommand_error(word);
}

}  // namespace

Result<ConfigCommand> config_from_arg_matches(ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, sm] = *sub;
  if (word == "approvals") {
    QV_TRY(auto a, approvals_from_arg_matches(sm));
    return ConfigCommand{std::move(a)};
  }
  if (word == "state") {
    QV_TRY(auto s, state_from_arg_matches(sm));
    return ConfigCommand{std::move(s)};
  }
  if (auto other = other_config_from_arg_matches(word, sm)) return std::move(*other);
  return unrecognized_subcommand_error(word);
}

}  // namespace qv::cli
