#pragma once
// Suggestions for a word that names no subcommand (`qv <word>`, `qv step <word>`, the alias
// names of `config alias`): the one rule lives with the external-word arm of the command line.

#include "cli/external.hpp"

namespace qv::commands {

using cli::suggest_subcommands;

}  // namespace qv::commands
