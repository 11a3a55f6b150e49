#pragma once
// The agent command that writes commit messages, squash messages and branch summaries: the
// configured text runs as `bash -c <command>` with the prompt on its standard input, and its
// standard output, trimmed, is the generated text.
//
//   QV_TRY(std::string message, llm::run_commit_generation(command, prompt, "qv step commit --show-prompt"));

#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::llm {

inline constexpr std::string_view kLogTarget = "quorvel::llm";
// The label of every agent run in the command log and the traces.
inline constexpr std::string_view kCommandLabel = "commit.generation";

// A generation command counts only when it is present and not blank.
bool is_configured(const std::optional<std::string>& command);

// Runs the command once (no working directory, no time-out) with the prompt on stdin.
// A failed start is "Failed to spawn LLM command" over its cause; an unsuccessful exit a
// `CommandError` with the agent's output; blank output "LLM returned empty message".
Result<std::string> spawn_llm_command(std::string_view command, std::string_view prompt);

// The shell invocation as one line: "bash -c 'llm -m claude-haiku-4.5'".
Result<std::string> format_generation_command(std::string_view command);

// Whether the command needs `sh -c` to be pasted after a pipe: shell syntax anywhere, or an
// "=" in its first word (an environment assignment).
bool needs_shell(std::string_view command);
// "<hint> | <command>", or "<hint> | sh -c '<command>'" when the command needs a shell.
std::string reproduction_line(std::string_view hint, std::string_view command);

// The commit and squash path: a progress line while the agent runs, and every failure as
// `GitError::LlmCommandFailed` (with the reproduction line when a hint is given).
Result<std::string> run_commit_generation(std::string_view command, std::string_view prompt,
                                          std::optional<std::string_view> hint);

}  // namespace qv::llm
