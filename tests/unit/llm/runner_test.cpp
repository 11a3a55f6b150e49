/*
 * Checks how a configured command string is turned into text a user can read or paste: a pipeline
 * that repeats the generation by hand, and the bash invocation shown for it. Both rely on the same
 * style of single quoting, but the pipeline adds a shell only for commands that need one, while
 * the bash form has it for every command. A last test settles which settings count as a command at
 * all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/runner.hpp"

namespace {

TEST(AgentCommand, ReproductionLines) {
  struct Row {
    std::string command;
    bool shell;
    std::string line;
  };
  const std::string hint = "qv step commit --show-prompt";
  // An assignment needs a shell only as the first word, even after blanks: "A=1" before the
  // program does, "--model=haiku" or a later "X=1" does not. Inside the quotes, a single quote and
  // an exclamation mark each close the quoting, follow escaped, and reopen it, so "hi!" ends in an
  // empty pair of quotes.
  for (const auto& r : std::vector<Row>{
           {"llm -m claude-haiku-4.5", false, hint + " | llm -m claude-haiku-4.5"},
           {"MAX_THINKING_TOKENS=0 claude -p", true, hint + " | sh -c 'MAX_THINKING_TOKENS=0 claude -p'"},
           {"  A=1\tclaude", true, hint + " | sh -c '  A=1\tclaude'"},
           {"claude -p --model=haiku", false, hint + " | claude -p --model=haiku"},
           {"claude\tX=1", false, hint + " | claude\tX=1"},
           {"claude --tools=''", true, hint + " | sh -c 'claude --tools='\\'''\\'''"},
           {"echo hi!", true, hint + " | sh -c 'echo hi'\\!''"},
           {"codex exec - | jq -r .text", true, hint + " | sh -c 'codex exec - | jq -r .text'"},
           {"a ~/b", true, hint + " | sh -c 'a ~/b'"},
           {"run $HOME", true, hint + " | sh -c 'run $HOME'"},
       }) {
    EXPECT_EQ(qv::llm::needs_shell(r.command), r.shell) << r.command;
    EXPECT_EQ(qv::llm::reproduction_line(hint, r.command), r.line) << r.command;
  }
  // One such character is enough, even at the end of a word.
  for (char c : std::string("()!$&'*;<>?[\\]{|}~\"`")) EXPECT_TRUE(qv::llm::needs_shell(std::string("a") + c)) << c;
}

TEST(AgentCommand, DisplayOfTheShellInvocation) {
  struct Row {
    std::string command, display;
  };
  // Quotes appear only where needed: plain words with characters such as "=", "," or "/" stay
  // bare, while the empty command becomes an empty pair of quotes so that the argument does not
  // vanish.
  for (const auto& r : std::vector<Row>{{"llm -m claude-haiku-4.5", "bash -c 'llm -m claude-haiku-4.5'"},
                                        {"llm", "bash -c llm"},
                                        {"", "bash -c ''"},
                                        {"say 'hi'!", "bash -c 'say '\\''hi'\\'''\\!''"},
                                        {"a=b,c+d/e.f_g-h", "bash -c a=b,c+d/e.f_g-h"}}) {
    auto display = qv::llm::format_generation_command(r.command);
    ASSERT_TRUE(display.ok()) << display.error().full_message();
    EXPECT_EQ(*display, r.display);
  }
}

TEST(AgentCommand, OnlyANonBlankCommandCounts) {
  EXPECT_FALSE(qv::llm::is_configured(std::nullopt));
  EXPECT_FALSE(qv::llm::is_configured(std::string("")));
  // The ideographic space U+3000 counts as blank too, so trimming is not limited to ASCII.
  EXPECT_FALSE(qv::llm::is_configured(std::string(" \t\n\u3000")));
  EXPECT_TRUE(qv::llm::is_configured(std::string(" llm ")));
}

}  // namespace
