#pragma once
// The preview of `step commit --dry-run` and `step squash --dry-run`: the prompt, the shell
// command that would run the agent, and the message that would be committed.

#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::llm::commit_generation {

// PROMPT, COMMAND and MESSAGE sections. Without a configured command the COMMAND section
// says the built-in fallback is used; the message is escaped for the terminal.
std::string format_preview(std::string_view prompt, std::string_view command_block, std::string_view message);
// Prints the preview to stdout; fails (printing nothing) when the shell cannot be found.
Result<void> show_prompt(std::string_view prompt, const std::optional<std::string>& command, std::string_view message);

// A prompt as `--show-prompt` prints it: unchanged, except that on a terminal its control
// characters are shown escaped.
std::string prompt_for_stdout(std::string_view prompt);

}  // namespace qv::llm::commit_generation
