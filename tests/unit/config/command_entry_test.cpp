// Hook and alias bodies (a string, a table of named commands, a pipeline list) on every path:
// an alias on the text and tree paths, a hook set aside in the buffer of unclaimed keys on
// both.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "config/describe/messages.hpp"
#include "config/records/user.hpp"
#include "top_level_support.hpp"

namespace {

using namespace qv::config;
using namespace qv::config::testing;
using qv::errors::HookType;
using describe::kExpectedCommand;
using describe::kExpectedPipelineStep;

CommandStep cmd(std::string text) { return CommandStep::single({std::nullopt, std::move(text)}); }
CommandStep named(std::string name, std::string text) { return CommandStep::single({std::move(name), std::move(text)}); }
CommandStep group(std::initializer_list<std::pair<std::string, std::string>> commands) {
  CommandStep::Concurrent g;
  for (const auto& [name, text] : commands) g.commands.push_back({name, text});
  return CommandStep{g};
}

std::string alias_doc(std::string_view body) { return fmt::format("[aliases]\nx = {}\n", body); }
std::string hook_doc(std::string_view body) { return fmt::format("post-start = {}\n", body); }

// The body read as an alias and as a hook, on the text path and the tree path.
struct Reads {
  ReadResult<UserConfig> alias_text, alias_tree, hook_text, hook_tree;
};
Reads read_everywhere(std::string_view body) {
  return {UserConfig::from_text(alias_doc(body)), tree_read_document<UserConfig>(alias_doc(body)),
          UserConfig::from_text(hook_doc(body)), tree_read_document<UserConfig>(hook_doc(body))};
}

TEST(CommandEntry, EveryFormOnEveryPath) {
  struct Row {
    std::string_view body;
    std::vector<CommandStep> want;
  };
  const Row rows[] = {
      {R"("make build")", {cmd("make build")}},
      {R"("")", {cmd("")}},
      {R"({ build = "make build" })", {named("build", "make build")}},
      {R"({ build = "b", test = "t" })", {group({{"build", "b"}, {"test", "t"}})}},
      {R"({ test = "t", build = "b" })", {group({{"test", "t"}, {"build", "b"}})}},
      {R"(["make build", { test = "t", lint = "l" }])", {cmd("make build"), group({{"test", "t"}, {"lint", "l"}})}},
      {R"(["a", { b = "x" }, {}, { c = "1", d = "2" }])", {cmd("a"), named("b", "x"), group({{"c", "1"}, {"d", "2"}})}},
      {R"(["a", {}, "b"])", {cmd("a"), cmd("b")}},
      {"{}", {}},
      {"[]", {}},
      {R"({ "" = "unnamed key" })", {named("", "unnamed key")}},
      // A date-time body, or pipeline element, is its text: one unnamed command.
      {"2024-05-01", {cmd("2024-05-01")}},
      {"1979-05-27 07:32:00z", {cmd("1979-05-27T07:32:00Z")}},
      {R"(["a", 07:32:00])", {cmd("a"), cmd("07:32:00")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.body));
    Reads r = read_everywhere(row.body);
    for (const auto* read : {&r.alias_text, &r.alias_tree}) {
      ASSERT_TRUE(read->ok()) << read->error().display();
      ASSERT_EQ(read->value().aliases.size(), 1u);
      EXPECT_EQ(read->value().aliases.at("x").steps, row.want);
    }
    for (const auto* read : {&r.hook_text, &r.hook_tree}) {
      ASSERT_TRUE(read->ok()) << read->error().display();
      ASSERT_TRUE(read->value().hooks.get(HookType::PostStart));
      EXPECT_EQ(read->value().hooks.get(HookType::PostStart)->steps, row.want);
    }
  }
}

TEST(CommandEntry, ArrayOfTablesIsAPipeline) {
  const char* doc = "[[pre-remove]]\ninstall = \"npm ci\"\n[[pre-remove]]\nbuild = \"b\"\nserver = \"s\"\n";
  HooksConfig hooks;
  hooks.get(HookType::PreRemove) = CommandConfig{{named("install", "npm ci"), group({{"build", "b"}, {"server", "s"}})}};
  UserConfig want;
  want.hooks = hooks;
  expect_document(doc, want);
}

TEST(CommandEntry, Errors) {
  struct Row {
    std::string_view body;
    std::string message;
    std::string_view name;  // the named command an alias error adds to its key path
    std::string_view at;    // under the carets, for the alias on the text path
  };
  const std::string five = "invalid type: integer `5`, expected ";
  const Row rows[] = {
      {"5", five + std::string(kExpectedCommand), "", "5"},
      {"true", "invalid type: boolean `true`, expected " + std::string(kExpectedCommand), "", "true"},
      {"1.5", "invalid type: floating point `1.5`, expected " + std::string(kExpectedCommand), "", "1.5"},
      {"[5]", five + std::string(kExpectedPipelineStep), "", "5"},
      {R"(["a", ["b"]])", "invalid type: sequence, expected " + std::string(kExpectedPipelineStep), "", R"(["b"])"},
      {"{ build = 5 }", five + "a string", "build", "5"},
      {R"(["a", { test = 5 }])", five + "a string", "test", "5"},
      {R"({ ok = "x", "bad:name" = "y", "other:one" = "z" })", "hook name 'bad:name' cannot contain colons", "",
       R"({ ok = "x", "bad:name" = "y", "other:one" = "z" })"},
      {R"(["a", { "lint:fix" = "x" }])", "hook name 'lint:fix' cannot contain colons", "", R"({ "lint:fix" = "x" })"},
      // The value of every named command is read before the names are judged.
      {R"({ "a:b" = "x", c = 5 })", five + "a string", "c", "5"},
      // Outside text in a message is escaped.
      {R"({ "a\u0001:b" = "x" })", "hook name 'a\\u{1}:b' cannot contain colons", "", R"({ "a\u0001:b" = "x" })"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.body));
    Reads r = read_everywhere(row.body);
    std::string path = row.name.empty() ? "aliases.x" : fmt::format("aliases.x.{}", row.name);
    ASSERT_FALSE(r.alias_text.ok());
    expect_text_error({alias_doc(row.body), row.message, path, row.at}, r.alias_text.error());
    ASSERT_FALSE(r.alias_tree.ok());
    EXPECT_EQ(r.alias_tree.error().display(), fmt::format("{}\nin `{}`\n", row.message, path));
    // A hook body was set aside without its spans and keys: its error names no key and is
    // shown at the table that held it, here the top of the file.
    ASSERT_FALSE(r.hook_text.ok());
    expect_text_error({hook_doc(row.body), row.message, "", ""}, r.hook_text.error());
    ASSERT_FALSE(r.hook_tree.ok());
    EXPECT_EQ(r.hook_tree.error().display(), row.message + "\n");
  }
}

TEST(CommandEntry, ExpectedFormTexts) {
  // The five lines of a whole entry of the wrong form, and the text of a pipeline element.
  EXPECT_EQ(kExpectedCommand,
            "a command in one of these forms:\n"
            "- a string: \"cargo build\"\n"
            "- a named table: { build = \"cargo build\", test = \"cargo test\" }\n"
            "- a pipeline list: [\"cargo build\", { test = \"cargo test\" }]\n"
            "run `qv hook --help` for details");
  EXPECT_EQ(kExpectedPipelineStep, "a command string \"cargo build\" or a named table { build = \"cargo build\" }");
}

TEST(CommandEntry, DateTimeAsANamedCommandFollowsTheStringRuleOfThePath) {
  Reads r = read_everywhere("{ build = 1979-05-27 }");
  ASSERT_FALSE(r.alias_text.ok());
  expect_text_error({alias_doc("{ build = 1979-05-27 }"), "invalid type: map, expected a string", "aliases.x.build",
                     "1979-05-27"},
                    r.alias_text.error());
  ASSERT_FALSE(r.hook_text.ok());
  EXPECT_EQ(r.hook_text.error().text_message, "invalid type: map, expected a string");
  ASSERT_TRUE(r.alias_tree.ok());
  EXPECT_EQ(r.alias_tree.value().aliases.at("x").steps, (std::vector{named("build", "1979-05-27")}));
  ASSERT_TRUE(r.hook_tree.ok());
  EXPECT_EQ(r.hook_tree.value().hooks.get(HookType::PostStart)->steps, (std::vector{named("build", "1979-05-27")}));
}

TEST(CommandEntry, IntoPipelineStep) {
  EXPECT_EQ(CommandConfig::into_pipeline_step({{"server", "s"}}), named("server", "s"));
  CommandStep g = CommandConfig::into_pipeline_step({{"server", "s"}, {"watch", "w"}});
  EXPECT_TRUE(g.is_concurrent());
  ASSERT_EQ(g.commands().size(), 2u);
  EXPECT_EQ(g.commands()[1], (CommandEntry{"watch", "w"}));
  EXPECT_EQ(cmd("x").commands().size(), 1u);
}

}  // namespace
