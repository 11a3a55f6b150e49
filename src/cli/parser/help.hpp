#pragma once
// Usage lines and help pages rendered from the command tree.

#include <optional>
#include <string>
#include <vector>

#include "cli/parser/command.hpp"

namespace qv::cli::parser {

// A command as seen at one depth of the tree: itself, and the global arguments it
// inherits from its ancestors (they are accepted and listed in its help).
struct CommandView {
  const Command* cmd = nullptr;
  std::vector<const Arg*> inherited;
  std::vector<std::string> path;  // subcommand names from the root
};

// The command at `path` below `root` (names from the root), or nullopt when a name is unknown.
std::optional<CommandView> view_at(const Command& root, const std::vector<std::string>& path);

// The automatic -h/--help and -V/--version flags a command has, after its own arguments.
std::vector<Arg> automatic_args(const Command& cmd, bool long_help_mode);
// Every argument the command accepts: its own, the automatic ones, then inherited globals.
std::vector<Arg> all_args(const CommandView& v, bool long_help_mode);

// Whether `--help` shows more than `-h` for this command.
bool long_help_exists(const CommandView& v);

// "qv switch [OPTIONS] [BRANCH] [-- <EXECUTE_ARGS>...]" (several lines joined with
// "\n       " where the command's arguments conflict with its subcommands). Styled.
std::string usage(const CommandView& v);

// The help page of the command (`-h` when long is false, `--help` when true), with the
// documentation markdown as written after the options. Styled.
std::string render_help(const CommandView& v, bool long_help);

}  // namespace qv::cli::parser
