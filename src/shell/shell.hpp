#pragma once
// The shells that have an integration, which one the user runs, and the small facts about
// them every part of the integration asks for. Variables named QUORVEL_TEST_* fix a fact
// for automated runs.

#include <optional>
#include <string>
#include <string_view>

#include "cli/values.hpp"
#include "errors/error.hpp"

namespace qv::shell {

using Shell = cli::Shell;

// The five shells in their listing order: bash, zsh, fish, nu, powershell.
inline constexpr Shell kAllShells[] = {Shell::Bash, Shell::Zsh, Shell::Fish, Shell::Nu, Shell::Powershell};

// "bash", "fish", "nu", "zsh", "powershell".
std::string_view display_name(Shell shell);

// The shell the program was started from, as far as it is known.
struct ParentShell {
  std::string name;            // lower-cased, without a leading "-"
  std::optional<Shell> shell;  // none for a recognised shell without integration
};

// The parent shell, computed once per process: QUORVEL_TEST_PARENT_SHELL when it is set
// (empty: none), else the name of the parent process (/proc/<ppid>/comm).
const std::optional<ParentShell>& parent_shell();
// The rule behind `parent_shell` for one name (none: unset).
std::optional<ParentShell> parent_shell_from(std::optional<std::string_view> name);

// The user's shell: the parent shell, else SHELL's program name, else PowerShell when
// PSModulePath is set; none when unknown or unsupported.
std::optional<Shell> detect_shell();

std::optional<Shell> from_program_name(std::string_view name);
// The program name from SHELL: its last component without ".exe"; none when empty.
std::optional<std::string> shell_env_name();

// The guarded line a startup file gets.
std::string init_line(Shell shell, std::string_view cmd);

// The test override, else whether one of the shell's programs is on PATH.
bool is_installed(Shell shell);

// Whether zsh loads its completion system at interactive start-up; none when zsh could not
// be asked (missing, failed to start, no answer within 2 seconds).
std::optional<bool> zsh_has_compinit(bool include_global_rcs);

// Success, or the text of the first failed check.
Result<void> validate_command_name(std::string_view name);

}  // namespace qv::shell
