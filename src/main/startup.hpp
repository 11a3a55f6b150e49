#pragma once
// The program's start-up, from the first line of `main` to the dispatch of the command.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "errors/error.hpp"
#include "help/help_flags.hpp"

namespace qv::main {

// What the tolerant first parse takes from the command line.
struct GlobalOptions {
  std::optional<std::filesystem::path> directory;
  std::optional<std::filesystem::path> config;
  std::vector<std::string> config_set;
  std::optional<std::string> subcommand;  // the first command word, built-in or external
  std::vector<std::string> command_path;  // the built-in subcommand words, from the root down
  help::AliasHelpScope scope = help::AliasHelpScope::Top;
};

// Reads only `-C`, `--config` and `--config-set` (and the command words) from the
// arguments, the program path first, walking `root` as the full parse does: global options
// count after a built-in subcommand, but nothing after an external word (a `qv-<word>`
// program, an alias, a hook type) or "--" is ours. Never fails and never prints.
GlobalOptions preparse_global_options(const cli::Command& root, const std::vector<std::string>& args);

// The arguments joined by single spaces, each as UTF-8 with invalid bytes replaced.
std::string command_line_text(const std::vector<std::string>& args);

// The message of a git older than 2.43.0, or none when the version passes.
std::optional<std::string> unsupported_git_message(std::uint32_t major, std::uint32_t minor, std::uint32_t patch);

// Whether the start-up checks skip the git version: no command, a `config shell` one, or a
// removal's detached `_drain-trash` / `_delete-branch-if-safe` child.
bool skips_git_version_check(const GlobalOptions& globals, const cli::Cli& cli);

// The commands whose configuration warnings stay quiet for the run.
bool quiets_config_warnings(const cli::Commands& command);

// The name the program was invoked as (`cli::binary_name`).
std::string binary_name();

// The whole program; answers the exit code.
int run(int argc, char** argv);

}  // namespace qv::main
