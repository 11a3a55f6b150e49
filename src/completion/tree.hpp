#pragma once
// The command tree a completion request sees: the help tree with the configured aliases as
// subcommands (at the top and under `step`), the older hook-type names, and the `qv-<name>`
// programs on PATH.

#include <filesystem>
#include <string>
#include <vector>

#include "cli/parser/command.hpp"
#include "git/aliases.hpp"

namespace qv::completion {

// The text an alias shows beside its name: its first command's template, trimmed, its first
// line, at most 57 bytes of it (cut on a character boundary).
std::string alias_summary(const config::CommandConfig& body);

// A subcommand for an alias: a copy of the built-in command its one `{{ args }}` command
// runs as `qv <subcommand> …` (so it completes like it), else a plain one without arguments.
cli::parser::Command alias_subcommand(const cli::parser::Command& root, const std::string& name,
                                      const git::AliasEntry& entry);

// The plain subcommand of an alias: its name and "alias: " with its summary.
cli::parser::Command alias_help(const std::string& name, const git::AliasEntry& entry);

// Gives `step` one plain subcommand per alias that names none of its subcommands and moves
// `step` after the root's other subcommands.
void add_aliases_to_step(cli::parser::Command& root, const git::AliasTable& aliases);

// The names of the `qv-<name>` programs in the PATH directories, sorted, without duplicates:
// the rest of the file name without its extension, for files the executable lookup finds
// under `qv-<name>` in that directory.
std::vector<std::string> custom_command_names(const std::string& path_variable);

// The completion tree for the aliases given.
cli::parser::Command completion_tree(const git::AliasTable& aliases);

// Adds a subcommand "custom: qv-<name>" for each `qv-<name>` program no subcommand names.
void add_custom_commands(cli::parser::Command& root, const std::vector<std::string>& names);

}  // namespace qv::completion
