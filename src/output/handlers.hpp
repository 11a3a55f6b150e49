#pragma once
// Streamed shell commands of hooks, aliases and step commands: the child writes straight to
// the terminal, after the program's own styling on stderr has been reset. Also where the
// shell goes after the worktree it is in has moved.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::output::handlers {

// The child's standard input.
enum class InputMode {
  Inherit = 0,
  InheritInteractive = 1,  // inherited; the command may read from the user
  Null = 2,                // /dev/null
};

// Flushes stderr (a failure returns before anything runs), writes "\x1b[0m" to it, runs the
// command line through the shell in `dir` with `Cmd::stream`, and flushes stderr again.
// `context` and `external_label` are copied into the `Cmd` (log context; command-log label).
// `stdout_to_stderr` keeps stdout free for the program's data; `directive_file` is handed to
// the child as its cd file, so a nested qv can ask the shell wrapper to change directory.
Result<void> run_command_streaming(const std::filesystem::path& dir, std::string_view command,
                                   std::optional<std::string> context, std::optional<std::string> external_label,
                                   bool stdout_to_stderr, InputMode input_mode, bool scrub_git_env,
                                   std::optional<std::filesystem::path> directive_file = std::nullopt);

// The directory for a shell that was in `shell_dir` once a worktree moved from `old_path`
// to `new_path`: the same place below `new_path` when it is an existing directory there,
// else `new_path` (both sides canonicalised for the comparison). Never fails.
std::filesystem::path cd_target_after_move(const std::filesystem::path& shell_dir, const std::filesystem::path& old_path,
                                           const std::filesystem::path& new_path);

}  // namespace qv::output::handlers
