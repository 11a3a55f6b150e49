// The `config state` records, the shared --format of its groups, KEY=VALUE values, the
// conversion errors and the agreement between definitions and reads.
#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cli/options.hpp"
#include "cli_test_support.hpp"

namespace {

using namespace qv::cli;
using qvtest::cli::command_as;
using qvtest::cli::parse_err;
using V = std::vector<std::string>;

// Parses a whole command line and copies out its StateCommand. A line that lands on another config
// command is reported with ADD_FAILURE and a default StateCommand is returned, since the fatal
// ASSERT macros cannot be used in a function that returns a value.
StateCommand state_of(const V& line) {
  auto c = command_as<ConfigCommand>(line);
  auto* s = std::get_if<StateCommand>(&c.value);
  if (!s) {
    ADD_FAILURE() << "not a state command";
    return {};
  }
  return *s;
}

// Takes state_of one level further, to the record of a single state command. On a mismatch it
// reports the index of the alternative that was found and returns a default T, so T must be
// default-constructible.
template <class T>
T state_as(const V& line) {
  auto s = state_of(line);
  if (auto* v = std::get_if<T>(&s.value)) return *v;
  ADD_FAILURE() << "other state variant " << s.value.index();
  return {};
}

// Puts the common prefix in front, so {"logs", "get"} becomes config state logs get.
V state_line(const V& rest) {
  V line{"config", "state"};
  line.insert(line.end(), rest.begin(), rest.end());
  return line;
}

// The position in this list is the expected variant index: get is 0 and repositories is 10. Adding
// or moving an alternative of the variant needs the same change here. vars is written with list
// because it does not parse without an action.
TEST(ConfigStateRecords, VariantsStandInTheTreeOrder) {
  const std::vector<V> lines = {{"get"},  {"clear"}, {"cache"},     {"default-branch"}, {"previous-branch"},
                                {"logs"}, {"hints"}, {"ci-status"}, {"marker"},         {"vars", "list"},
                                {"repositories"}};
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(state_of(state_line(lines[i])).value.index(), i) << lines[i][0];
}

// A bare group parses, and its record keeps the action empty rather than filling in get. Code that
// reads the record can therefore tell `logs` from `logs get`.
TEST(ConfigStateRecords, GroupsAloneCarryNoAction) {
  EXPECT_FALSE(state_as<StateCache>(state_line({"cache"})).action);
  EXPECT_FALSE(state_as<StateDefaultBranch>(state_line({"default-branch"})).action);
  EXPECT_FALSE(state_as<StatePreviousBranch>(state_line({"previous-branch"})).action);
  EXPECT_FALSE(state_as<StateLogs>(state_line({"logs"})).action);
  EXPECT_FALSE(state_as<StateHints>(state_line({"hints"})).action);
  EXPECT_FALSE(state_as<StateCiStatus>(state_line({"ci-status"})).action);
  EXPECT_FALSE(state_as<StateMarker>(state_line({"marker"})).action);
  EXPECT_FALSE(state_as<StateRepositories>(state_line({"repositories"})).action);
  // vars needs its action.
  EXPECT_EQ(parse_err(state_line({"vars"})).kind, parser::ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
}

TEST(ConfigStateRecords, GetAndClear) {
  // This command has a format option of its own, of type ListFormat with Table as the default.
  // That is why `text`, which the shared --format of the groups accepts, is refused below.
  EXPECT_EQ(state_as<StateGet>(state_line({"get"})).format, ListFormat::Table);
  EXPECT_EQ(state_as<StateGet>(state_line({"get", "--format", "json"})).format, ListFormat::Json);
  std::string text = parse_err(state_line({"get", "--format", "text"})).rendered(false);
  EXPECT_NE(text.find("[possible values: table, json]"), std::string::npos) << text;
  EXPECT_TRUE(std::holds_alternative<StateClear>(state_of(state_line({"clear"})).value));
  // --yes stands after the subcommand but is read from the outer parse result, not from the
  // StateClear record.
  EXPECT_TRUE(qvtest::cli::parse_ok(state_line({"clear", "--yes"})).yes);
}

TEST(ConfigStateRecords, StoredBranches) {
  auto d = state_as<StateDefaultBranch>(state_line({"default-branch", "set", "main"}));
  // std::get throws when the variant holds another action, so a wrong action fails the test
  // without a separate check.
  EXPECT_EQ(std::get<DefaultBranchCommand::Set>(d.action->value).branch, "main");
  EXPECT_TRUE(std::holds_alternative<DefaultBranchCommand::Clear>(
      state_as<StateDefaultBranch>(state_line({"default-branch", "clear"})).action->value));
  // Surrounding spaces are part of the stored value. The rule against empty names, tested with
  // default-branch and " " further down, rejects a blank value but does not alter an accepted one.
  auto p = state_as<StatePreviousBranch>(state_line({"previous-branch", "set", " feature "}));
  EXPECT_EQ(std::get<PreviousBranchCommand::Set>(p.action->value).branch, " feature ");  // not trimmed
  EXPECT_TRUE(std::holds_alternative<PreviousBranchCommand::Get>(
      state_as<StatePreviousBranch>(state_line({"previous-branch", "get"})).action->value));
  // Both commands offer get, set and clear, yet they must stay distinct types. If one became an
  // alias of the other, a record of the wrong group would still compile wherever the two are used.
  static_assert(!std::is_same_v<DefaultBranchCommand, PreviousBranchCommand>);
}

TEST(ConfigStateRecords, LogsHintsCiStatusMarkers) {
  auto profile = state_as<StateLogs>(state_line({"logs", "profile"}));
  // The file is optional: without the argument it stays empty, so no default path is made up by
  // the parser.
  EXPECT_FALSE(std::get<LogsProfile>(profile.action->value).file);
  // A lone dash is taken as the positional value and kept as the path "-". It is neither refused
  // as an unknown option nor treated as a missing file.
  auto dash = state_as<StateLogs>(state_line({"logs", "profile", "-"}));
  EXPECT_EQ(std::get<LogsProfile>(dash.action->value).file, std::filesystem::path("-"));
  EXPECT_FALSE(std::get<HintsClear>(state_as<StateHints>(state_line({"hints", "clear"})).action->value).name);
  EXPECT_EQ(std::get<HintsClear>(state_as<StateHints>(state_line({"hints", "clear", "worktree-path"})).action->value).name,
            "worktree-path");
  // The branch is given here as a separate word and in the get case below as --branch=x, so both
  // spellings are covered.
  auto ci = state_as<StateCiStatus>(state_line({"ci-status", "clear", "--branch", "feature"}));
  EXPECT_EQ(std::get<CiStatusClear>(ci.action->value).branch, "feature");
  EXPECT_FALSE(std::get<CiStatusClear>(ci.action->value).all);
  EXPECT_EQ(std::get<CiStatusGet>(state_as<StateCiStatus>(state_line({"ci-status", "get", "--branch=x"})).action->value)
                .branch,
            "x");

  // The record is kept in a local because get_if returns a pointer into it; with a temporary the
  // pointer would dangle after this statement.
  auto set = state_as<StateMarker>(state_line({"marker", "set", "🚧", "--branch=feature"}));
  auto* s = std::get_if<MarkerSet>(&set.action->value);
  // The fatal form is needed here, since the next lines dereference the pointer.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->value, "🚧");
  EXPECT_EQ(s->branch, "feature");
  auto clear = state_as<StateMarker>(state_line({"marker", "clear", "--all"}));
  EXPECT_TRUE(std::get<MarkerClear>(clear.action->value).all);
  // --all does not fill in a branch. The two stay separate fields, and giving both is a conflict,
  // as ValueRulesAndConflicts checks.
  EXPECT_FALSE(std::get<MarkerClear>(clear.action->value).branch);
  EXPECT_EQ(std::get<MarkerGet>(state_as<StateMarker>(state_line({"marker", "get", "--branch=feature"})).action->value)
                .branch,
            "feature");
}

TEST(ConfigStateRecords, Vars) {
  // The action of vars is a plain member, read with a dot, while the other groups hold an optional
  // one read with an arrow. This matches the rule that vars without an action is a parse error.
  auto get = std::get<VarsGet>(state_as<StateVars>(state_line({"vars", "get", "env", "--branch", "main"})).action.value);
  EXPECT_EQ(get.key, "env");
  EXPECT_EQ(get.branch, "main");
  auto list = std::get<VarsList>(state_as<StateVars>(state_line({"vars", "list"})).action.value);
  EXPECT_EQ(list.format, OutputFormat::Text);
  EXPECT_FALSE(list.branch);
  EXPECT_EQ(std::get<VarsList>(state_as<StateVars>(state_line({"vars", "list", "--format=json"})).action.value).format,
            OutputFormat::Json);
  struct Case {
    std::string word, key, value;
  };
  // The word is split at the first `=`, so a=b=c gives key a and value b=c. An empty value is
  // valid and differs from a missing `=`, which is an error.
  for (const auto& c : std::vector<Case>{{"a=b=c", "a", "b=c"}, {"env=", "env", ""}, {"color=", "color", ""}}) {
    auto set = std::get<VarsSet>(state_as<StateVars>(state_line({"vars", "set", c.word})).action.value);
    EXPECT_EQ(set.assignment.first, c.key) << c.word;
    EXPECT_EQ(set.assignment.second, c.value) << c.word;
  }
  // The parser accepts clear with neither a key nor --all and records just that: key empty, all
  // false. The combination has to be handled by whoever reads the record.
  auto clear = std::get<VarsClear>(state_as<StateVars>(state_line({"vars", "clear"})).action.value);
  EXPECT_FALSE(clear.key);
  EXPECT_FALSE(clear.all);
  // For vars, --all may be combined with --branch. The clear actions of ci-status and marker
  // reject that pair, and vars itself rejects --all together with a key.
  auto all = std::get<VarsClear>(state_as<StateVars>(state_line({"vars", "clear", "--all", "--branch=feature"})).action.value);
  EXPECT_TRUE(all.all);
  EXPECT_EQ(all.branch, "feature");
  EXPECT_EQ(std::get<VarsClear>(state_as<StateVars>(state_line({"vars", "clear", "env"})).action.value).key, "env");
}

TEST(ConfigStateRecords, SharedFormatReachesTheGroupFromEveryPosition) {
  // `given` separates a default from an explicit choice of the same value: `logs` yields Text with
  // given false, while `logs --format text get` yields Text with given true.
  struct Case {
    V rest;
    OutputFormat format;
    bool given;
  } cases[] = {
      {{"logs"}, OutputFormat::Text, false},
      {{"logs", "--format", "json"}, OutputFormat::Json, true},
      {{"logs", "--format=json", "profile"}, OutputFormat::Json, true},
      {{"logs", "profile", "--format=json"}, OutputFormat::Json, true},
      {{"logs", "get", "--format", "json"}, OutputFormat::Json, true},
      {{"logs", "--format", "text", "get"}, OutputFormat::Text, true},
  };
  for (const auto& c : cases) {
    // Wherever the flag is written, before the action, after it or without one, its value must end
    // up in the format_flag of the group record and not in that of the action.
    auto logs = state_as<StateLogs>(state_line(c.rest));
    EXPECT_EQ(logs.format_flag.format, c.format) << c.rest.back();
    EXPECT_EQ(logs.format_flag.given, c.given) << c.rest.back();
  }
  EXPECT_EQ(state_as<StateMarker>(state_line({"marker", "get", "--format", "json"})).format_flag.format,
            OutputFormat::Json);
  EXPECT_EQ(state_as<StateCache>(state_line({"cache", "--format=json", "clear"})).format_flag.format, OutputFormat::Json);
  // The flag must also be accepted after an action's own positional, here the hint name x.
  EXPECT_EQ(state_as<StateHints>(state_line({"hints", "clear", "x", "--format=json"})).format_flag.format,
            OutputFormat::Json);
  EXPECT_EQ(state_as<StateCiStatus>(state_line({"ci-status", "clear", "--all", "--format=json"})).format_flag.format,
            OutputFormat::Json);
  EXPECT_FALSE(state_as<StateMarker>(state_line({"marker", "set", "x"})).format_flag.given);
  // Only the five groups have it.
  for (const V& rest : {V{"--format", "json", "get"}, V{"default-branch", "--format", "json"},
                        V{"vars", "get", "k", "--format", "json"}})
    EXPECT_EQ(parse_err(state_line(rest)).kind, parser::ErrorKind::UnknownArgument) << rest[0];
  // A bad value gives InvalidValue, whereas the commands above that lack the flag give
  // UnknownArgument. The kind thus shows whether the flag itself was recognized.
  EXPECT_EQ(parse_err(state_line({"logs", "--format", "yaml"})).kind, parser::ErrorKind::InvalidValue);
}

TEST(ConfigStateRecords, ValueRulesAndConflicts) {
  // Each row pairs a line with the error kind it must give. For the value rules the whole summary
  // is compared too, because it shows which argument is named: a positional as '<BRANCH>', an
  // option as '--branch <BRANCH>'. The marker row with --branch but no action expects
  // UnknownArgument, since the option belongs to the actions and not to the group.
  struct Case {
    V rest;
    parser::ErrorKind kind;
    std::string summary;  // empty: not compared
  } cases[] = {
      {{"default-branch", "set", " "}, parser::ErrorKind::ValueValidation,
       "invalid value ' ' for '<BRANCH>': branch name cannot be empty"},
      {{"marker", "get", "--branch="}, parser::ErrorKind::ValueValidation,
       "invalid value '' for '--branch <BRANCH>': branch name cannot be empty"},
      {{"vars", "set", "env"}, parser::ErrorKind::ValueValidation,
       "invalid value 'env' for '<KEY=VALUE>': invalid KEY=VALUE: no `=` found in `env`"},
      {{"vars", "set", "=x"}, parser::ErrorKind::ValueValidation,
       "invalid value '=x' for '<KEY=VALUE>': invalid KEY=VALUE: key cannot be empty"},
      {{"ci-status", "clear", "--all", "--branch=x"}, parser::ErrorKind::ArgumentConflict, ""},
      {{"marker", "clear", "--all", "--branch=x"}, parser::ErrorKind::ArgumentConflict, ""},
      {{"vars", "clear", "env", "--all"}, parser::ErrorKind::ArgumentConflict, ""},
      {{"marker", "--branch=feature"}, parser::ErrorKind::UnknownArgument, ""},
      {{"default-branch", "set"}, parser::ErrorKind::MissingRequiredArgument, ""},
      {{"previous-branch", "set"}, parser::ErrorKind::MissingRequiredArgument, ""},
      {{"marker", "set"}, parser::ErrorKind::MissingRequiredArgument, ""},
      {{"vars", "get"}, parser::ErrorKind::MissingRequiredArgument, ""},
      {{"vars", "set"}, parser::ErrorKind::MissingRequiredArgument, ""},
      {{"frob"}, parser::ErrorKind::InvalidSubcommand, ""},
  };
  for (const auto& c : cases) {
    auto e = parse_err(state_line(c.rest));
    EXPECT_EQ(e.kind, c.kind) << c.rest[0] << " " << e.summary;
    if (!c.summary.empty()) {
      EXPECT_EQ(e.summary, c.summary);
    }
  }
  // The counterpart to the first row: the same argument with a non-blank name passes and yields an
  // action.
  EXPECT_TRUE(state_as<StateDefaultBranch>(state_line({"default-branch", "set", "main"})).action);
  // A missing positional is named by its value name.
  for (const auto& [rest, name] : std::vector<std::pair<V, std::string>>{{{"default-branch", "set"}, "<BRANCH>"},
                                                                         {{"marker", "set"}, "<VALUE>"},
                                                                         {{"vars", "get"}, "<KEY>"},
                                                                         {{"vars", "set"}, "<KEY=VALUE>"}})
    EXPECT_NE(parse_err(state_line(rest)).rendered(false).find("\n  " + name + "\n"), std::string::npos) << name;
}

TEST(ConfigStateRecords, NameTests) {
  struct Case {
    // has_subcommand is called without an object, so every command type can be stored in the same
    // table.
    std::function<bool(std::string_view)> test;
    V yes;
  } cases[] = {
      {CacheCommand::has_subcommand, {"get", "clear"}},
      {DefaultBranchCommand::has_subcommand, {"get", "set", "clear"}},
      {PreviousBranchCommand::has_subcommand, {"get", "set", "clear"}},
      {LogsCommand::has_subcommand, {"get", "profile", "clear"}},
      {HintsCommand::has_subcommand, {"get", "clear"}},
      {CiStatusCommand::has_subcommand, {"get", "clear"}},
      {MarkerCommand::has_subcommand, {"get", "set", "clear"}},
  };
  for (const auto& c : cases) {
    // Each test sees all seven words and must accept exactly those in its `yes` list. "Get" shows
    // that case matters, "" that the empty word is no subcommand, and "list" belongs to none of
    // these groups.
    for (const std::string w : {"get", "set", "clear", "profile", "list", "Get", ""})
      EXPECT_EQ(c.test(w), std::find(c.yes.begin(), c.yes.end(), w) != c.yes.end()) << w;
  }
}

// Matches built by hand skip the parser, which would reject such input first. This reaches the
// conversion's own checks for a missing subcommand, an unknown one and a missing argument.
TEST(ConfigConversion, TheThreeErrorsOnHandMadeMatches) {
  // Builds matches that name a subcommand whose own matches are empty, so the name is found but
  // each argument lookup under it finds nothing.
  auto with_sub = [](const std::string& name) {
    ArgMatches m;
    m.sub_name = name;
    m.sub = std::make_shared<ArgMatches>();
    return m;
  };
  ArgMatches none;
  EXPECT_EQ(config_from_arg_matches(none).error().message(), "a subcommand is required but one was not provided");
  // Here the outer level is fine and the failure comes from one level down: `state` was chosen,
  // but its own matches name no subcommand. The message is the same as for no subcommand at all.
  ArgMatches state = with_sub("state");
  EXPECT_EQ(config_from_arg_matches(state).error().message(), "a subcommand is required but one was not provided");
  ArgMatches empty;
  EXPECT_EQ(marker_from_arg_matches(empty).error().message(), "a subcommand is required but one was not provided");

  ArgMatches odd = with_sub("frob");
  EXPECT_EQ(config_from_arg_matches(odd).error().message(), "the subcommand 'frob' wasn't recognized");
  // Names are compared with their case, so "Clear" is not taken for clear.
  ArgMatches cased = with_sub("Clear");
  EXPECT_EQ(cache_from_arg_matches(cased).error().message(), "the subcommand 'Clear' wasn't recognized");
  ArgMatches agent = with_sub("gemini");
  EXPECT_EQ(plugins_from_arg_matches(agent).error().message(), "the subcommand 'gemini' wasn't recognized");

  ArgMatches set = with_sub("set");
  EXPECT_EQ(default_branch_from_arg_matches(set).error().message(),
            "the following required argument was not provided: branch");
  ArgMatches get = with_sub("get");
  EXPECT_EQ(vars_from_arg_matches(get).error().message(), "the following required argument was not provided: key");
  // Even a flag must be present in the matches. A real parse without --all reads as false, but
  // matches with no entry for it are an error. The branch is absent too and is not reported, as it
  // is optional.
  ArgMatches clear = with_sub("clear");
  EXPECT_EQ(ci_status_from_arg_matches(clear).error().message(),
            "the following required argument was not provided: all");
  // The same holds for an argument with a default on the command line: the conversion does not
  // supply the default itself.
  ArgMatches list = with_sub("list");
  EXPECT_EQ(approvals_from_arg_matches(list).error().message(),
            "the following required argument was not provided: format");
  // The error is a command-line error: status 2.
  EXPECT_EQ(config_from_arg_matches(none).error().find<ParseError>()->exit_code(), 2);
}

TEST(KeyValue, Rule) {
  struct Case {
    std::string in, key, value;
  };
  // The last case keeps the spaces around both halves, so " k = v " gives " k " and " v ".
  for (const auto& c : std::vector<Case>{{"env=staging", "env", "staging"}, {"a=b=c", "a", "b=c"}, {"env=", "env", ""},
                                         {" k = v ", " k ", " v "}}) {
    auto r = parse_key_value(c.in, nullptr);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r->first, c.key);
    EXPECT_EQ(r->second, c.value);
  }
  // With a null argument there is no name to print, so the message shows '...' where a parsed line
  // shows '<KEY=VALUE>'.
  EXPECT_EQ(parse_key_value("=x", nullptr).error().message(), "invalid value '=x' for '...': invalid KEY=VALUE: key cannot be empty");
  EXPECT_EQ(parse_key_value("env", nullptr).error().message(),
            "invalid value 'env' for '...': invalid KEY=VALUE: no `=` found in `env`");
  // The `=` and the key are fine here; the invalid byte in the value alone makes it fail, and with
  // a kind of its own rather than ValueValidation.
  EXPECT_EQ(parse_key_value("k=\xff", nullptr).error().find<ParseError>()->kind, parser::ErrorKind::InvalidUtf8);
}

// A field and its argument definition are compared when add is called, before any command line is
// read. A mismatch ends the process instead of returning an error, hence the death tests.
TEST(ConfigConversion, AReadOfAnotherValueTypeStopsTheProgram) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing after a bare fork, which is more reliable when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using parser::Arg;
  auto list_format = Arg::option("format", "format", "FORMAT").choices(possible_values<ListFormat>());
  EXPECT_DEATH((void)Options<StateGet>().add(&StateGet::format, Arg::option("format", "format", "FORMAT")
                                                                    .choices(possible_values<OutputFormat>())),
               "`format`. The argument's values are not those of the record field's type");
  // The move happens only in the child process, because the parent does not run the statement. The
  // expected text is a regular expression searched for in the child's stderr.
  EXPECT_DEATH((void)Options<ConfigShowArgs>().add(&ConfigShowArgs::format, std::move(list_format)),
               "`format`. The argument's values are not those of the record field's type");
  // Here the value type is not the problem: the positional lacks the KEY=VALUE rule that would
  // produce the pair.
  EXPECT_DEATH((void)Options<VarsSet>().add(&VarsSet::assignment, Arg::positional_arg("assignment", "KEY=VALUE")),
               "`assignment`. A key-value field needs an argument with the KEY=VALUE rule");
  // The field is a yes-or-no flag, while Arg::option defines an argument that takes a value.
  EXPECT_DEATH((void)Options<MarkerClear>().add(&MarkerClear::all, Arg::option("all", "all", "ALL")),
               "`all`. The record field cannot hold");
}

}  // namespace
