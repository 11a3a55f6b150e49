/*
 * Decides whether to offer a commit message command, asks the user, and stores the accepted
 * command in the user configuration. The checks run from silent exits to visible steps: existing
 * settings and the terminal first, then tool detection, the question, the Codex instructions file
 * and finally the save. The configuration object is passed through and updated along the way.
 * Failures already shown to the user come back as false, while other errors travel up to the entry
 * point, which logs them and also answers false.
 */
#include "llm/commit_generation/offer.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "llm/commit_generation/tools.hpp"
#include "config/loading/locations.hpp"
#include "llm/runner.hpp"
#include "logging/logging.hpp"
#include "output/prompt.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/highlighting.hpp"
#include "styling/message.hpp"
#include "toml/write.hpp"
#include "utils/text.hpp"

namespace qv::llm::commit_generation {

namespace {

// Best effort: if the path cannot be determined or the write fails, the result is dropped and the
// caller carries on.
void remember_declined(config::UserConfig& config) {
  if (auto path = config::require_user_config_path()) (void)config.set_skip_commit_generation_prompt(*path);
}

// The gutter block of a snippet, escaped for the terminal like every configuration excerpt.
std::string snippet_block(std::string_view snippet) {
  // Escaping comes before highlighting; the other way round, the colour sequences added by the
  // highlighter would be escaped too.
  return styling::highlighting::format_toml(utils::escape_for_display(snippet));
}

Result<bool> save_command(config::UserConfig& config, const std::string& command, std::string_view snippet,
                          const std::optional<std::filesystem::path>& instructions) {
  auto path = config::require_user_config_path();
  // Folds a missing configuration path and a failed write into one result, so both lead to the
  // same log entry and manual hint below. The answer is then false and not an error, because the
  // user has already been told.
  Result<void> saved = path ? config.set_commit_generation_command(command, *path) : Result<void>(path.error());
  if (!saved) {
    logging::log(logging::Level::Error, llm::kLogTarget, "Failed to save config: {}", saved.error().full_message());
    output::eprintln(styling::hint_message(fmt::format("Config save failed; add manually to {}",
                                               styling::underline(config::user_config_path_for_display()))));
    return false;
  }
  output::eprintln(styling::success_message("Added to user config:"));
  output::eprintln(snippet_block(snippet));
  if (instructions)
    output::eprintln(styling::hint_message(fmt::format("Keep {}; the saved Codex command requires it",
                                               path::format_path_for_display(*instructions))));
  output::eprintln(styling::hint_message(fmt::format("View config: {}", styling::underline("qv config show"))));
  output::eprintln("");
  return true;
}

Result<bool> offer_and_save(config::UserConfig& config, std::FILE* input) {
  // The question is written to stderr and answered from the terminal, so these two streams matter;
  // stdout may be redirected without suppressing the offer.
  const bool interactive = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  if (config.commit.generation && llm::is_configured(config.commit.generation->command)) return false;
  // Must come before detection: a non-interactive run would otherwise reach the branch for a
  // missing tool and record a refusal nobody gave.
  if (config.skip_commit_generation_prompt || !interactive) return false;
  auto tool = detect_tool();
  if (!tool) {
    remember_declined(config);
    return false;
  }
  auto command = command_for_tool(tool->tool);
  // A detected tool without a documented command ends the offer quietly, and unlike a missing tool
  // this is not remembered.
  if (!command) return false;
  std::string snippet = config_snippet(*command);
  std::optional<std::filesystem::path> instructions;
  // Resolved before the question because the preview names this file. For the other tools it stays
  // empty, which switches off each Codex step below.
  if (tool->tool == CodingTool::Codex) {
    instructions = codex_instructions_path();
    if (!instructions) return Error::msg("Cannot determine home directory");
  }

  // Captures the locals by reference, so it must not be kept beyond this function.
  auto preview = [&] {
    output::eprintln(styling::info_message(
        fmt::format("Would add to {}:", styling::bold(config::user_config_path_for_display()))));
    output::eprintln(snippet_block(snippet));
    if (instructions)
      output::eprintln(styling::info_message(fmt::format("Uses {}; creates a one-character file there if absent",
                                                 path::format_path_for_display(*instructions))));
  };
  // An error while asking leaves the function here without recording a refusal, unlike an explicit
  // decline.
  QV_TRY(auto answer, output::prompt::confirm(fmt::format("Configure {} for commit messages?", styling::bold(tool->executable)),
                                      preview, input));
  if (answer == output::prompt::Answer::Declined) {
    remember_declined(config);
    return false;
  }
  // The instructions file is prepared before the command is saved, so that a stored Codex command
  // does not refer to a file that could not be created. A failure here leaves the configuration
  // untouched. The success message appears only when the file was newly written, not when an
  // existing one was kept.
  if (instructions) {
    auto created = prepare_codex_instructions(*instructions);
    if (!created) {
      logging::log(logging::Level::Error, llm::kLogTarget, "Failed to prepare Codex instructions: {}",
                   created.error().full_message());
      output::eprintln(styling::hint_message(fmt::format("Codex setup failed: {}", created.error().full_message())));
      return false;
    }
    if (*created)
      output::eprintln(styling::success_message(
          fmt::format("Created Codex instructions: {}", path::format_path_for_display(*instructions))));
  }
  return save_command(config, *command, snippet, instructions);
}

}  // namespace

// The TOML writer does the quoting, so a command that itself contains quotes or backslashes still
// forms one valid string value.
std::string config_snippet(std::string_view command) {
  return "[commit.generation]\ncommand = " + toml::format_string(command);
}

bool setup_commit_generation(config::UserConfig& config, std::FILE* input) {
  auto saved = offer_and_save(config, input);
  if (saved) return *saved;
  // Only errors that offer_and_save passes up arrive here, such as a missing home directory. A
  // failed save or Codex preparation was logged where it happened and comes back as a plain false.
  logging::log(logging::Level::Warn, llm::kLogTarget, "Commit generation set-up failed: {}",
               saved.error().full_message());
  return false;
}

}  // namespace qv::llm::commit_generation
