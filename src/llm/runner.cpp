/*
 * Runs the configured agent command through the shell and turns its output into text or an error.
 * `spawn_llm_command` does the bare run; `run_commit_generation` wraps it with a spinner and
 * repackages any failure as `LlmCommandFailed`. The remaining functions format the command for
 * display and for a line the user can paste.
 */
#include "llm/runner.hpp"

#include <fmt/format.h>

#include "git/error.hpp"
#include "path/path.hpp"
#include "progress/progress.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/command_error.hpp"
#include "shell_exec/shell.hpp"
#include "utils/text.hpp"

namespace qv::llm {

namespace {

// The shell's file name; the whole path when it has none.
std::string shell_display_name(const shell_exec::ShellConfig& shell) {
  // "/usr/bin/bash" is shown as "bash"; the bytes are converted lossily because a path need not be
  // valid UTF-8.
  auto name = shell.program.filename();
  return utils::utf8_lossy((name.empty() ? shell.program : name).native());
}

// The characters before the first white space, leading white space skipped.
std::string_view first_word(std::string_view text) {
  std::string_view rest = utils::trim_unicode(text);
  auto points = utils::code_points(rest);
  size_t bytes = 0;
  for (char32_t cp : points) {
    if (utils::is_unicode_space(cp)) break;
    // Adds the UTF-8 length of each code point, so the cut falls between characters: "é" counts as
    // 2 bytes, not 1.
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  return rest.substr(0, bytes);
}

}  // namespace

bool is_configured(const std::optional<std::string>& command) {
  return command && !utils::trim_unicode(*command).empty();
}

Result<std::string> spawn_llm_command(std::string_view command, std::string_view prompt) {
  const auto& shell = shell_exec::shell_config();
  if (!shell) return shell.error();
  std::vector<std::string> args = shell->args;
  // The whole command is one argument after the shell's own, so the shell parses its quotes, pipes
  // and variables.
  args.emplace_back(command);
  auto out = shell_exec::Cmd(shell->program.string())
                 .args(args)
                 .context(std::string(kCommandLabel))
                 .external(std::string(kCommandLabel))
                 .stdin_bytes(std::string(prompt))
                 .run();
  // Three outcomes are kept apart: the process did not start, it ended unsuccessfully, or it
  // succeeded with blank output.
  if (!out) return std::move(out).error().context("Failed to spawn LLM command");
  if (!out->status.success())
    return Error::of(errors::CommandError::from_output(shell_display_name(*shell), std::move(args), *out));
  std::string text(utils::trim_unicode(out->stdout_text()));
  if (text.empty()) return Error::of(git::GitError(git::GitError::Other{"LLM returned empty message"}));
  return text;
}

Result<std::string> format_generation_command(std::string_view command) {
  const auto& shell = shell_exec::shell_config();
  if (!shell) return shell.error();
  std::string line = shell_display_name(*shell);
  for (const auto& a : shell->args) line += " " + a;
  return line + " " + path::shell_quote(command);
}

bool needs_shell(std::string_view command) {
  if (command.find_first_of("()!$&'*;<>?[\\]{|}~\"`") != std::string_view::npos) return true;
  // "FOO=1 llm" needs a shell because of its first word, while "llm --opt=x" does not: its "="
  // comes later and is an ordinary argument.
  return first_word(command).find('=') != std::string_view::npos;
}

std::string reproduction_line(std::string_view hint, std::string_view command) {
  if (needs_shell(command)) return fmt::format("{} | sh -c {}", hint, path::shell_quote(command));
  return fmt::format("{} | {}", hint, command);
}

Result<std::string> run_commit_generation(std::string_view command, std::string_view prompt,
                                          std::optional<std::string_view> hint) {
  // A failure here only leaves the spinner without its command line; the same missing shell is
  // then reported by the spawn below.
  auto display = format_generation_command(command);
  auto spinner = progress::Spinner::start("the commit generation command",
                                          display ? std::optional<std::string>(*display) : std::nullopt);
  auto text = spawn_llm_command(command, prompt);
  // Stopped before the result is looked at, so the spinner ends on success and failure alike.
  spinner.stop();
  if (text) return text;
  git::GitError::LlmCommandFailed failed{std::string(command), git::error::failure_detail(text.error()),
                                         std::nullopt};
  // Without a hint the error carries no reproduction command.
  if (hint) failed.reproduction_command = reproduction_line(*hint, command);
  return Error::of(git::GitError(std::move(failed)));
}

}  // namespace qv::llm
