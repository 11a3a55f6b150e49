// The agent command against real bash: what reaches it, what comes back, and how failures
// are reported.

#include "llm/runner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "git/error.hpp"
#include "llm/messages.hpp"
#include "shell_exec/command_error.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace qv::llm {
namespace {

namespace fs = std::filesystem;

// Runs small shell commands as the agent and checks the text or the error that comes back.
// spawn_llm_command is tested directly for trimming, input and raw failures; run_commit_generation
// and test_commit_generation are tested for the LlmCommandFailed record they return on failure.
struct AgentFixture : ::testing::Test {
  qvtest::Sandbox sb;
  void SetUp() override { sb.enter(); }
};

TEST_F(AgentFixture, OutputIsTrimmedAndOtherwiseKept) {
  // The doubled backslashes leave \n for the shell's printf to turn into newlines. Only the outer
  // whitespace goes; code fences and quotes stay, and stderr is left out of a successful reply.
  EXPECT_EQ(spawn_llm_command("printf '  Add parser\\n\\n'", "p").value(), "Add parser");
  EXPECT_EQ(spawn_llm_command("printf '```\\nfix: x\\n```\\n'; echo noise >&2", "p").value(), "```\nfix: x\n```");
  EXPECT_EQ(spawn_llm_command("printf '\"Quoted\"'", "p").value(), "\"Quoted\"");
  auto blank = spawn_llm_command("printf ' \\n\\t\\n'", "p");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().full_message(), "LLM returned empty message");
}

TEST_F(AgentFixture, PromptOnStdinAndTheProgramsDirectory) {
  fs::path seen = sb.root() / "seen.txt";
  // cat moves all of stdin into the file, so the directory from pwd is the only reply.
  std::string command = "cat > " + qvtest::sh_quote(seen.string()) + "; pwd";
  auto out = spawn_llm_command(command, "line one\nline two\n");
  ASSERT_TRUE(out.ok()) << out.error().full_message();
  EXPECT_EQ(qvtest::read_file(seen), "line one\nline two\n");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(*out, cwd);
}

TEST_F(AgentFixture, AFailedAgentKeepsItsOutput) {
  auto failed = spawn_llm_command("printf 'bad model\\r\\n' >&2; exit 3", "p");
  ASSERT_FALSE(failed.ok());
  const auto* e = failed.error().find<errors::CommandError>();
  ASSERT_NE(e, nullptr) << failed.error().full_message();
  EXPECT_EQ(e->program, "bash");
  // The whole command line is one argument after -c, so its quotes and redirections are left to
  // bash.
  EXPECT_EQ(e->args, (std::vector<std::string>{"-c", "printf 'bad model\\r\\n' >&2; exit 3"}));
  // The carriage return becomes a newline of its own, so "\r\n" ends up as two newlines.
  EXPECT_EQ(e->stderr_text, "bad model\n\n");
  EXPECT_EQ(e->exit_code, 3);

  auto wrapped = run_commit_generation("printf 'bad model\\r\\n' >&2; echo partial; exit 1", "p", kCommitPromptHint);
  ASSERT_FALSE(wrapped.ok());
  const auto* llm = wrapped.error().find<git::GitError>();
  ASSERT_NE(llm, nullptr);
  const auto* record = llm->as<git::GitError::LlmCommandFailed>();
  ASSERT_NE(record, nullptr) << wrapped.error().full_message();
  EXPECT_EQ(record->command, "printf 'bad model\\r\\n' >&2; echo partial; exit 1");
  // stderr comes first, then stdout, with the blank line between them and the final newline gone.
  EXPECT_EQ(record->error, "bad model\npartial");
  // The command is put inside single quotes for sh -c, so each quote of its own becomes '\'':
  // close, an escaped quote, open again.
  EXPECT_EQ(record->reproduction_command,
            "qv step commit --show-prompt | sh -c 'printf '\\''bad model\\r\\n'\\'' >&2; echo partial; exit 1'");
  // message() gives only the outermost text; the agent's output is in the record.
  EXPECT_EQ(wrapped.error().message(), "Commit generation command failed");
}

TEST_F(AgentFixture, TheConfigurationCheckRunsTheSamplePrompt) {
  // Settings left at their defaults name no command, which is reported before any agent could run.
  config::CommitGenerationConfig settings;
  auto none = test_commit_generation(settings);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().full_message(), "Commit generation is not configured. Add [commit.generation] to the config.");

  // cat sends its input back, so the reply is the sample prompt itself and its parts can be
  // checked, less the outer whitespace.
  settings.command = "cat";
  auto echoed = test_commit_generation(settings);
  ASSERT_TRUE(echoed.ok()) << echoed.error().full_message();
  EXPECT_NE(echoed->find("<diffstat>\n src/main.rs | 4 ++++\n 1 file changed, 4 insertions(+)\n</diffstat>"),
            std::string::npos);
  EXPECT_NE(echoed->find("+    process_data(&config);\n }\n\n</diff>"), std::string::npos);
  EXPECT_TRUE(echoed->ends_with("Branch: feature/example\n<recent_commits>\n- feat: Add user authentication\n- fix: "
                                "Handle edge case in parser\n- docs: Update README\n</recent_commits>\n</context>"))
      << *echoed;

  // true succeeds but prints nothing, so the failure comes from the empty reply. It is wrapped in
  // the same record as a failed command, but with no command to reproduce it.
  settings.command = "true";
  auto empty = test_commit_generation(settings);
  ASSERT_FALSE(empty.ok());
  const auto* record = empty.error().find<git::GitError>()->as<git::GitError::LlmCommandFailed>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->error, "LLM returned empty message");
  EXPECT_FALSE(record->reproduction_command.has_value());
}

}  // namespace
}  // namespace qv::llm
