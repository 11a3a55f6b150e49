/*
 * Runs preview text through a pager command and hands back what it prints. A failing pager does
 * not cost the preview its text: when the command cannot start, runs past the timeout, exits with
 * an error or prints invalid UTF-8, run_pager returns the original text. All but the last of these
 * are written to the debug log.
 */
#include "commands/picker/pager.hpp"

#include <chrono>

#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"
#include "help/pager.hpp"
#include "logging/logging.hpp"
#include "output/global.hpp"
#include "shell_exec/cmd.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

constexpr std::string_view kPagerLogTarget = "quorvel::picker::pager";
constexpr auto kPagerTimeout = std::chrono::seconds(2);

void debug(std::string message, std::vector<logging::Field> fields = {}) {
  if (logging::enabled(logging::Level::Debug, kPagerLogTarget))
    logging::emit({logging::Level::Debug, kPagerLogTarget, std::move(message), std::move(fields)});
}

}  // namespace

bool pager_timed_out(const Error& error) { return utils::io_kind(error) == utils::IoKind::TimedOut; }

// Both sources are passed as functions, so neither the config nor find_pager is consulted until
// picker_preview_pager calls it.
std::optional<std::string> picker_pager_command(const git::Repository& repo) {
  return output::global::picker_preview_pager(
      [&] { return git::resolved_project_settings(repo).switch_picker.pager; },
      [] { return help::pager::find_pager(false); });
}

std::string run_pager(std::string_view text, const std::string& command, size_t width) {
  debug("Piping through pager: " + command, {{"pager_cmd", command}});
  // The shell lets the command hold arguments and pipes. COLUMNS gives the pager the preview's
  // width, since its captured output is no terminal it could ask.
  auto out = shell_exec::Cmd("sh")
                 .args({"-c", command})
                 .stdin_bytes(std::string(text))
                 .env("COLUMNS", std::to_string(width))
                 .env_remove("QUORVEL_DIRECTIVE_CD_FILE")
                 .env_remove("QUORVEL_DIRECTIVE_EXEC_FILE")
                 .env_remove("QUORVEL_DIRECTIVE_FILE")
                 .env_remove("QUORVEL_SHELL_CWD")
                 .timeout(kPagerTimeout)
                 .run();
  if (!out) {
    std::string error = out.error().full_message();
    if (pager_timed_out(out.error()))
      debug("Pager did not exit within 2s", {{"outcome", error}, {"timeout", std::string("2s")}});
    else
      debug("Failed to spawn pager", {{"error", logging::debug_value(out.error())}});
    debug("Pager failed; using unpaged text", {{"error", std::string("Pager failed or timed out")}});
    return std::string(text);
  }
  if (!out->status.success()) {
    // No exit code is logged as the pager having been ended by a signal.
    std::string code = out->status.code ? std::to_string(*out->status.code) : "signal";
    debug("Pager exited with status: " + code, {{"status", code}});
    debug("Pager failed; using unpaged text", {{"error", std::string("Pager failed or timed out")}});
    return std::string(text);
  }
  // Checked even after a successful exit, so that pager output returned from here is valid UTF-8.
  if (!utils::is_valid_utf8(out->stdout_bytes)) return std::string(text);
  return out->stdout_bytes;
}

}  // namespace qv::commands::picker
