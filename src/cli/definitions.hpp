#pragma once
// Builders of the command tree, one per command (internal to the command-line layer).

#include <string>

#include "cli/parser/command.hpp"
#include "cli/values.hpp"

namespace qv::cli::defs {

using parser::Arg;
using parser::Command;

// A help text of a first line and further paragraphs ("{first}\n\n{rest}").
std::string paragraphs(const std::string& first, const std::string& rest);

Arg output_format_arg(bool automation_heading, std::string long_rest = {});
Arg branch_positional(std::string id, std::string value_name);
Arg stage_arg();
// Adds --no-hooks and the hidden --no-verify with their group.
void add_hook_flags(Command& cmd);

Command switch_command();
Command list_command();
Command remove_command();
Command merge_command();
Command select_command();
Command delete_branch_if_safe_command();
Command drain_trash_command();
Command step_command();
Command hook_command();
Command config_command();
Command approvals_subcommands(Command cmd);

}  // namespace qv::cli::defs
