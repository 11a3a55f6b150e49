/*
 * Runs a shell command with its output going directly to the terminal, and works out where a shell
 * should go after its worktree moved. Stderr is flushed and its style reset before the child
 * starts, so that earlier text comes first and the child does not inherit a colour.
 */
#include "output/handlers.hpp"

#include "output/stream.hpp"
#include "output/switch_render.hpp"
#include "shell_exec/cmd.hpp"
#include "styling/style.hpp"

namespace qv::output::handlers {

Result<void> run_command_streaming(const std::filesystem::path& dir, std::string_view command,
                                   std::optional<std::string> context, std::optional<std::string> external_label,
                                   bool stdout_to_stderr, InputMode input_mode, bool scrub_git_env,
                                   std::optional<std::filesystem::path> directive_file) {
  QV_TRY_VOID(flush_stderr());
  eprint(styling::kReset);
  (void)flush_stderr();
  shell_exec::Cmd cmd = shell_exec::Cmd::shell(std::string(command)).current_dir(dir);
  if (context) cmd.context(*context);
  if (external_label) cmd.external(*external_label);
  // Both inheriting modes lead to the same setup here; only Null cuts the child off from the
  // user's input.
  cmd.stdin_to(input_mode == InputMode::Null ? shell_exec::Stdio::null() : shell_exec::Stdio::inherit());
  if (stdout_to_stderr) cmd.stdout_to(shell_exec::Stdio::from_fd(2));
  if (scrub_git_env) cmd.scrub_git_env();
  if (directive_file) cmd.directive_file(std::move(*directive_file));
  // A failed command returns its error here, before the second flush.
  QV_TRY_VOID(cmd.stream());
  QV_TRY_VOID(flush_stderr());
  return ok();
}

std::filesystem::path cd_target_after_move(const std::filesystem::path& shell_dir, const std::filesystem::path& old_path,
                                           const std::filesystem::path& new_path) {
  // The argument order changes here: new path, old path, then the shell's directory.
  return resolve_cd_target(new_path, old_path, shell_dir);
}

}  // namespace qv::output::handlers
