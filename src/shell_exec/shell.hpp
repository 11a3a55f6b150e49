#pragma once
// The shell that runs command lines (hooks, aliases, agent commands): `bash` found on PATH
// once per process, else /bin/bash, run as `bash -c <line>`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "shell_exec/process.hpp"
#include "utils/fd.hpp"

namespace qv::shell_exec {

struct ShellConfig {
  std::filesystem::path program;  // full path of bash
  std::vector<std::string> args;  // placed before the command line: {"-c"}
  std::string name;               // display name: "bash"

  // A process builder for the command line: program, args, then the line as one argument.
  // For starters that do not go through `Cmd` (detached children, concurrent hook steps);
  // wrap a failed `spawn` with `spawn_error`.
  ProcessBuilder command(std::string_view command_line) const;
};

// Computed once; every use sees the same configuration or the same error
// ("bash is required but not found." and a hint line).
const Result<ShellConfig>& shell_config();

// The first regular executable file named `name` on PATH (relative entries against the
// current directory).
std::optional<std::filesystem::path> find_executable(std::string_view name);

// The shell's own directory: QUORVEL_SHELL_CWD when it is an absolute path, else the
// directory the program started in.
std::optional<std::filesystem::path> shell_cwd();

// An anonymous temporary file (O_TMPFILE in $TMPDIR or /tmp, else an unlinked mkstemp file)
// holding the bytes, positioned at its start: a child's stdin (`Stdio::from_fd`).
Result<utils::UniqueFd> stdin_tempfile(std::string_view bytes);

// The word, POSIX-quoted when `quote` is true (letters, digits and "+,-./=_" stay bare).
std::string maybe_shell_escape(bool quote, std::string_view word);

}  // namespace qv::shell_exec
