/*
 * Sends help text either straight to stdout or into the standard input of a pager process.
 * show_in_pager tests the cheap conditions first (short help, then a stdout that is no terminal)
 * and asks git for a pager only after both. The pager runs as a shell command line, and when it
 * fails the error decides between an interruption, an error, success or a direct write of the
 * text.
 */
#include "help/pager.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app_error/app_error.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/base_directory.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/exit_code.hpp"
#include "styling/ansi.hpp"
#include "styling/color.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::help::pager {
namespace {

constexpr std::string_view kLogTarget = "quorvel::help_pager";

Result<void> write_directly(std::string_view text) {
  const output::WriteStatus status = output::write_stdout(text);
  if (status == output::WriteStatus::Failed) return utils::os_error(errno).context("failed printing to stdout");
  return {};
}

// The pager's failure goes to the debug log only; the caller gets the result of the direct write.
Result<void> fall_back(std::string_view text, const Error& error) {
  logging::log(logging::Level::Debug, kLogTarget, "Pager failed, falling back to stdout: {}", error.full_message());
  return write_directly(text);
}

}  // namespace

// The options go last, after the user's own: "-i" gives "-i -FRX -K", while null or invalid text
// gives " -FRX -K".
std::string less_value(const char* current) {
  std::string value = current != nullptr && utils::is_valid_utf8(current) ? current : "";
  return value + " -FRX -K";
}

std::optional<std::string> find_pager(bool allow_default) {
  shell_exec::Cmd cmd("git");
  cmd.args({"var", "GIT_PAGER"}).current_dir(path::base_directory_or_dot());
  // Git consults PAGER only after GIT_PAGER and core.pager, so "cat" here means neither was set,
  // and the test below turns it into no pager.
  if (!allow_default) cmd.env("PAGER", "cat");
  Result<shell_exec::Output> out = cmd.run();
  if (!out || !out->status.success()) return std::nullopt;
  if (!utils::is_valid_utf8(out->stdout_bytes)) return std::nullopt;
  // Git ends its answer with a newline; untrimmed, "cat\n" would not match "cat".
  const std::string_view pager = utils::trim(out->stdout_bytes);
  if (pager.empty() || pager == "cat") return std::nullopt;
  return std::string(pager);
}

Result<void> show_in_pager(std::string_view text, bool long_help) {
  if (!long_help) {
    logging::log(logging::Level::Debug, kLogTarget, "Short help (-h) requested, printing directly to stdout");
    return write_directly(text);
  }
  if (!styling::is_terminal(STDOUT_FILENO)) {
    logging::log(logging::Level::Debug, kLogTarget, "stdout is not a TTY, skipping pager");
    return write_directly(text);
  }
  const std::optional<std::string> pager = find_pager(true);
  if (!pager) {
    logging::log(logging::Level::Debug, kLogTarget, "Paging disabled or unavailable, printing help directly to stdout");
    return write_directly(text);
  }
  if (logging::enabled(logging::Level::Debug, kLogTarget))
    logging::emit({logging::Level::Debug, kLogTarget, "Invoking pager: " + *pager, {{"pager_cmd", *pager}}});

  // With colour off (NO_COLOR, CLICOLOR=0) the pager gets plain text, as stdout would.
  std::string shown_text = styling::color_enabled(STDOUT_FILENO) ? std::string(text) : styling::ansi::strip(text);
  Result<void> shown =
      shell_exec::Cmd::shell(*pager).stdin_bytes(std::move(shown_text)).env("LESS", less_value(std::getenv("LESS"))).stream();
  if (shown) return {};
  const Error& error = shown.error();
  // Tested before the exit codes, so an interrupted pager does not lead to the text being printed
  // after all.
  if (const auto signal = errors::interrupt_exit_signal(error))
    return Error::of(app_error::AppError(app_error::AppError::Interrupted{*signal, std::nullopt}));
  if (const auto* exited = error.find<app_error::AppError>(); exited != nullptr) {
    if (const auto* child = exited->as<app_error::AppError::ChildProcessExited>()) {
      if (child->physical_signal) return Error(error).context(fmt::format("Help pager `{}` failed", *pager));
      // With these two shell codes the pager never ran, so the text has not been shown yet.
      if (child->code == 126 || child->code == 127) return fall_back(text, error);
      // Other exit codes count as shown: the pager did run, and printing again would repeat the
      // text.
      return {};
    }
  }
  return fall_back(text, error);
}

}  // namespace qv::help::pager
