#pragma once
// The per-hook-type subcommands of `hook`, which exist only in the help and completion tree.

#include <string>
#include <vector>

#include "cli/parser/command.hpp"

namespace qv::cli::hook {

// The accepted values of the hook-type argument of `hook show`: one per hook type, in
// order, each also read by its older names ("pre-create" for "pre-start"; aliases shown
// nowhere).
std::vector<parser::PossibleValue> hook_type_possible_values();

// "Run {name} hooks" with --dry-run, --foreground, -y/--yes, --var and the name filter.
parser::Command hook_type_subcommand(const std::string& name);
// Appends to the named subcommand of `tree` one subcommand per hook type it lacks, in hook
// type order. A missing subcommand is a broken definition and stops the program.
parser::Command add_hook_type_subcommands(parser::Command tree, const std::string& hook_name);

}  // namespace qv::cli::hook
