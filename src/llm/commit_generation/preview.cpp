/*
 * Builds the dry-run preview as one string and prints it in a single call. The prompt is escaped
 * only for a terminal, the command is turned into its shell form or replaced by a fallback note,
 * and the message is escaped line by line before all three are joined.
 */
#include "llm/commit_generation/preview.hpp"

#include "llm/runner.hpp"
#include "output/stream.hpp"
#include "styling/color.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::llm::commit_generation {

namespace {

std::string message_block(std::string_view message) {
  auto lines = styling::format::split_lines(message);
  if (lines.empty()) return "";
  // Lines are escaped one at a time and joined afterwards, so the line breaks between them stay
  // real. Bold is applied after escaping to keep its own control sequences intact.
  std::string text = styling::bold(utils::escape_for_display(lines[0]));
  for (size_t i = 1; i < lines.size(); ++i) text += "\n" + utils::escape_for_display(lines[i]);
  return styling::format::format_with_gutter(text);
}

}  // namespace

std::string prompt_for_stdout(std::string_view prompt) {
  return styling::is_terminal(1) ? utils::escape_for_display(prompt) : std::string(prompt);
}

// Inserts the prompt and command block as given, so the caller must have them ready for display.
std::string format_preview(std::string_view prompt, std::string_view command_block, std::string_view message) {
  std::string out = styling::cyan_label("PROMPT") + "\n";
  out += prompt;
  out += "\n\n" + styling::cyan_label("COMMAND") + "\n";
  out += command_block;
  out += "\n\n" + styling::cyan_label("MESSAGE") + "\n";
  out += message_block(message);
  out += "\n";
  return out;
}

Result<void> show_prompt(std::string_view prompt, const std::optional<std::string>& command, std::string_view message) {
  std::string block;
  if (llm::is_configured(command)) {
    // Runs before anything is printed, so an error returned here leaves stdout without a partial
    // preview.
    QV_TRY(std::string display, llm::format_generation_command(*command));
    block = styling::format::format_bash_with_gutter(display);
  } else {
    block = styling::format::format_with_gutter("(LLM not configured — using built-in fallback)");
  }
  output::print(format_preview(prompt_for_stdout(prompt), block, message));
  // Returning the flush result lets a failed write to stdout reach the caller.
  return output::flush_stdout();
}

}  // namespace qv::llm::commit_generation
