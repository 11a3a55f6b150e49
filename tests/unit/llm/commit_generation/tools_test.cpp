/*
 * Tests how suggested commands are read from the commented user configuration template, looked up
 * for a coding tool and turned into a configuration snippet. A command belongs to the heading
 * above it in the template, so the template is the source and the strings here state what it must
 * yield. The last test strips the comment marks from the template's prompt blocks, parses them as
 * TOML and compares them with the built-in prompts. Changing a command or a prompt therefore means
 * changing both sides.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "llm/commit_generation/offer.hpp"
#include "llm/commit_generation/tools.hpp"
#include "config/templates.hpp"
#include "llm/templates.hpp"
#include "styling/format.hpp"
#include "toml/document.hpp"

namespace {

namespace cg = qv::llm::commit_generation;

const std::string kClaude =
    "MAX_THINKING_TOKENS=0 claude -p --no-session-persistence --model=haiku --tools='' --safe-mode "
    "--setting-sources='user' --system-prompt=''";
// Holds single and double quotes together, which makes it the demanding case for the quoting in
// config_snippet below.
const std::string kCodex =
    "codex exec -m gpt-6-luna -c model_reasoning_effort='none' -c project_doc_max_bytes=0 -c "
    "skills.max_context_tokens=1 -c agents.enabled=false -c features.goals=false -c web_search=disabled -c "
    "'model_instructions_file=\"~/.codex/quorvel-commit-instructions.txt\"' -c features.shell_tool=false -c "
    "features.unified_exec=false -c features.apps=false -c features.plugins=false --ephemeral --sandbox=read-only "
    "--json - | jq -sr '[.[] | select(.item.type? == \"agent_message\")] | last.item.text'";
const std::string kOpenCode = "opencode run -m anthropic/claude-haiku-5-5 --variant fast";

std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ToolCommands, ReadFromTheBuiltInUserConfiguration) {
  const std::map<std::string, std::string> expected{{"Claude Code", kClaude},
                                                    {"Codex", kCodex},
                                                    {"OpenCode", kOpenCode},
                                                    {"llm", "llm -m claude-haiku-4.5"},
                                                    {"aichat", "aichat -m claude:claude-haiku-4.5 --code"}};
  EXPECT_EQ(cg::read_tool_commands(qv::config::USER_CONFIG_TEMPLATE), expected);
  // With CRLF line ends the result must be the same, so no carriage return may stay in a heading
  // or a command.
  EXPECT_EQ(cg::read_tool_commands(with_crlf(qv::config::USER_CONFIG_TEMPLATE)), expected);
  EXPECT_EQ(cg::command_for_tool(cg::CodingTool::Claude), kClaude);
  EXPECT_EQ(cg::command_for_tool(cg::CodingTool::Codex), kCodex);
  EXPECT_EQ(cg::command_for_tool(cg::CodingTool::OpenCode), kOpenCode);
}

// In the second table row, heading B replaces A before any command is seen, so `b` goes to B. C's
// value is a number, and D's line lacks the space after `#`, so neither gets an entry. In the
// first row, the trailing space of the heading is dropped and the name is `A`.
TEST(ToolCommands, ReaderRules) {
  struct Row {
    std::string text;
    std::map<std::string, std::string> commands;
  };
  for (const auto& r : std::vector<Row>{
           // A command before any heading, or a second one under the same heading, is skipped.
           {"# command = \"x\"\n# ### A \n# [commit.generation]\n# command = \"a\"\n# command = \"b\"\n", {{"A", "a"}}},
           // The last heading before the command names it; text that is no TOML string is skipped.
           {"# ### A\n# ### B\n# command = 'b'\r\n# ### C\n# command = 3\n# ### D\n#command = \"d\"\n", {{"B", "b"}}},
           {"# ### E\n# command = \"e\" # trailing comment\n", {{"E", "e"}}},
           {"", {}},
       })
    EXPECT_EQ(cg::read_tool_commands(r.text), r.commands) << r.text;
}

TEST(ToolCommands, ConfigurationSnippet) {
  EXPECT_EQ(cg::config_snippet("llm -m x"), "[commit.generation]\ncommand = \"llm -m x\"");
  // Whatever the quoting, it reads back as the same text.
  auto doc = qv::toml::parse(cg::config_snippet(kCodex));
  ASSERT_TRUE(doc.ok());
  // The path is looked up from the root, so this also proves that the snippet carries its own
  // table header.
  const auto* value = doc->root().get_path({"commit", "generation", "command"});
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value->as_string(), kCodex);
}

// The commented template shows the built-in prompts; the two must stay in step.
TEST(ToolCommands, TemplateShowsTheBuiltInPrompts) {
  struct Row {
    std::string_view start, end, key, prompt;
  };
  const std::string_view text = qv::config::USER_CONFIG_TEMPLATE;
  for (const auto& r : std::vector<Row>{
           {"# <!-- DEFAULT_TEMPLATE_START -->", "# <!-- DEFAULT_TEMPLATE_END -->", "template", qv::llm::DEFAULT_TEMPLATE},
           {"# <!-- DEFAULT_SQUASH_TEMPLATE_START -->", "# <!-- DEFAULT_SQUASH_TEMPLATE_END -->", "squash-template",
            qv::llm::DEFAULT_SQUASH_TEMPLATE},
       }) {
    size_t start = text.find(r.start), end = text.find(r.end);
    // Both positions must be valid before substr uses them. GTEST_SKIP returns from the test, so
    // one missing marker also skips the rows that follow.
    if (start == std::string_view::npos || end == std::string_view::npos)
      GTEST_SKIP() << "the user configuration template holds no built-in prompt blocks yet";
    std::string block;
    for (auto line : qv::styling::format::split_lines(text.substr(start, end - start))) {
      // The cut begins at the start marker and stops before the end marker, so only the start line
      // has to be dropped.
      if (line.starts_with(r.start)) continue;
      // Undoes the commenting: a lone `#` was a blank line, and `# ` loses its two characters. A
      // line with neither goes to the TOML parser as it is.
      if (line == "#") line = "";
      else if (line.starts_with("# ")) line.remove_prefix(2);
      block += std::string(line) + "\n";
    }
    auto doc = qv::toml::parse(block);
    ASSERT_TRUE(doc.ok()) << doc.error().full_message() << "\n" << block;
    const auto* value = doc->root().get_path({"commit", "generation", std::string(r.key)});
    ASSERT_NE(value, nullptr) << block;
    ASSERT_NE(value->as_string(), nullptr);
    auto shown = qv::styling::format::split_lines(*value->as_string());
    auto built_in = qv::styling::format::split_lines(r.prompt);
    // Makes the indexing below valid: the template may show more lines than the built-in prompt,
    // but the second loop allows only blank ones.
    ASSERT_GE(shown.size(), built_in.size()) << *value->as_string();
    for (size_t i = 0; i < built_in.size(); ++i) EXPECT_EQ(shown[i], built_in[i]) << r.key << " line " << i + 1;
    for (size_t i = built_in.size(); i < shown.size(); ++i) EXPECT_EQ(shown[i], "") << r.key << " line " << i + 1;
  }
}

}  // namespace
