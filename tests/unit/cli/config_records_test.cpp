// The `config state` action records, the shared state --format and KEY=VALUE values.
#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cli_test_support.hpp"

namespace {

using namespace qv::cli;
using qvtest::cli::command_as;
using qvtest::cli::parse_err;
using V = std::vector<std::string>;

StateCommand state_of(const V& line) {
  auto c = command_as<ConfigCommand>(line);
  auto* s = std::get_if<StateCommand>(&c.value);
  if (!s) {
    ADD_FAILURE() << "not a state command";
    return {};
  }
  return *s;
}

template <class T>
T state_as(const V& line) {
  auto s = state_of(line);
  if (auto* v = std::get_if<T>(&s.value)) return *v;
  ADD_FAILURE() << "other state variant " << s.value.index();
  return {};
}

TEST(ConfigStateRecords, Markers) {
  auto set = state_as<StateMarker>({"config", "state", "marker", "set", "🚧", "--branch=feature"});
  ASSERT_TRUE(set.action);
  auto* s = std::get_if<MarkerSet>(&set.action->value);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->value, "🚧");
  EXPECT_EQ(s->branch, "feature");
  auto clear = state_as<StateMarker>({"config", "state", "marker", "clear", "--all"});
  auto* c = std::get_if<MarkerClear>(&clear.action->value);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->branch);
  EXPECT_TRUE(c->all);
  EXPECT_FALSE(state_as<StateMarker>({"config", "state", "marker"}).action);
  EXPECT_TRUE(MarkerCommand::has_subcommand("set"));
  EXPECT_FALSE(MarkerCommand::has_subcommand("Set"));
  EXPECT_FALSE(CiStatusCommand::has_subcommand("set"));
  EXPECT_TRUE(CiStatusCommand::has_subcommand("clear"));
}

TEST(ConfigStateRecords, LogsHintsBranches) {
  auto p = state_as<StateLogs>({"config", "state", "logs", "profile"});
  ASSERT_TRUE(p.action);
  EXPECT_FALSE(std::get<LogsProfile>(p.action->value).file);
  auto dash = state_as<StateLogs>({"config", "state", "logs", "profile", "-"});
  EXPECT_EQ(std::get<LogsProfile>(dash.action->value).file, std::filesystem::path("-"));
  EXPECT_FALSE(std::get<HintsClear>(state_as<StateHints>({"config", "state", "hints", "clear"}).action->value).name);
  EXPECT_EQ(std::get<HintsClear>(state_as<StateHints>({"config", "state", "hints", "clear", "worktree-path"}).action->value).name,
            "worktree-path");
  auto d = state_as<StateDefaultBranch>({"config", "state", "default-branch", "set", "main"});
  EXPECT_EQ(std::get<BranchStateSet>(d.action->value).branch, "main");
  auto pb = state_as<StatePreviousBranch>({"config", "state", "previous-branch", "set", "main"});
  EXPECT_EQ(std::get<BranchStateSet>(pb.action->value).branch, "main");
  EXPECT_EQ(parse_err({"config", "state", "default-branch", "set"}).kind, parser::ErrorKind::MissingRequiredArgument);
}

TEST(ConfigStateRecords, SharedFormatBeforeOrAfterTheAction) {
  EXPECT_EQ(state_as<StateLogs>({"config", "state", "logs", "get", "--format", "json"}).format.format, OutputFormat::Json);
  EXPECT_EQ(state_as<StateLogs>({"config", "state", "logs", "--format", "json", "get"}).format.format, OutputFormat::Json);
  EXPECT_EQ(state_as<StateLogs>({"config", "state", "logs", "get"}).format.format, OutputFormat::Text);
  EXPECT_EQ(state_as<StateCiStatus>({"config", "state", "ci-status", "clear", "--all", "--format=json"}).format.format,
            OutputFormat::Json);
}

TEST(KeyValue, Rule) {
  struct Case {
    std::string in, key, value;
  };
  for (const auto& c : std::vector<Case>{{"env=staging", "env", "staging"}, {"a=b=c", "a", "b=c"}, {"env=", "env", ""},
                                         {" k = v ", " k ", " v "}}) {
    auto r = parse_key_value(c.in, nullptr);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r->first, c.key);
    EXPECT_EQ(r->second, c.value);
  }
  EXPECT_EQ(parse_key_value("=x", nullptr).error().message(), "invalid value '=x' for '...': invalid KEY=VALUE: key cannot be empty");
  EXPECT_EQ(parse_key_value("env", nullptr).error().message(),
            "invalid value 'env' for '...': invalid KEY=VALUE: no `=` found in `env`");
  EXPECT_EQ(parse_key_value("k=\xff", nullptr).error().find<ParseError>()->kind, parser::ErrorKind::InvalidUtf8);

  auto v = state_as<StateVarsSet>({"config", "state", "vars", "set", "a=b=c"});
  EXPECT_EQ(v.key, "a");
  EXPECT_EQ(v.value, "b=c");
  EXPECT_EQ(parse_err({"config", "state", "vars", "set", "=x"}).summary,
            "invalid value '=x' for '<KEY=VALUE>': invalid KEY=VALUE: key cannot be empty");
}

TEST(ConfigStateRecords, ActionConversionErrors) {
  ArgMatches none;
  EXPECT_EQ(marker_from_arg_matches(none).error().message(), "a subcommand is required but one was not provided");
  ArgMatches odd;
  odd.sub_name = "frob";
  odd.sub = std::make_shared<ArgMatches>();
  EXPECT_EQ(cache_from_arg_matches(odd).error().message(), "the subcommand 'frob' wasn't recognized");
  ArgMatches set;
  set.sub_name = "set";
  set.sub = std::make_shared<ArgMatches>();
  EXPECT_EQ(branch_state_from_arg_matches(set).error().message(),
            "the following required argument was not provided: branch");
  ArgMatches clear;
  clear.sub_name = "clear";
  clear.sub = std::make_shared<ArgMatches>();
  EXPECT_EQ(ci_status_from_arg_matches(clear).error().message(), "the following required argument was not provided: all");
}

}  // namespace
