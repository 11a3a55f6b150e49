#pragma once
// The texts the integration prints and installs: the wrapper function of each shell, the
// fish lazy loader, the fish completion file, and the completion registrations that
// `config shell completions` prints. Every text is a fixed template with the command name
// filled in, so one name always gives the same bytes.

#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace qv::shell {

struct ShellInit {
  Shell shell = Shell::Bash;
  std::string command;  // passed `validate_command_name`
};

// The whole integration script, without a trailing newline.
std::string emit_init_script(const ShellInit& init);

// The loader that install writes as functions/{cmd}.fish (no trailing newline).
std::string fish_lazy_loader_text(std::string_view cmd);

// The fish completion file: two lines, each ended by "\n".
std::string fish_completion_text(std::string_view cmd);

// The name the completion registrations give their completion function for `name`
// ("-" in it read as "_"); the bash and zsh wrappers call it after loading the registration.
std::string completion_function_name(std::string_view name);

// Variables the registrations hand the program with COMPLETE when they ask for candidates.
inline constexpr std::string_view kCompleteIndexVar = "QUORVEL_COMPLETE_INDEX";  // word under the cursor
inline constexpr std::string_view kCompleteTypeVar = "QUORVEL_COMPLETE_TYPE";    // bash's COMP_TYPE
inline constexpr std::string_view kCompleteSpaceVar = "QUORVEL_COMPLETE_SPACE";  // "true": a space may follow
inline constexpr std::string_view kCompleteIfsVar = "QUORVEL_COMPLETE_IFS";      // separator of the answer

// The completion registration of bash, zsh or PowerShell for a command `name`: the shell
// calls `name` with COMPLETE set to the shell, the variables above, "--" and the words.
// For fish and nu this is `fish_completion_text` and the nushell script.
std::string completion_registration(Shell shell, std::string_view name);

// The completion registration of elvish (a shell with no integration of its own here): an
// argument completer for `name` that asks the program for each Tab press.
std::string elvish_completion_registration(std::string_view name);

}  // namespace qv::shell
