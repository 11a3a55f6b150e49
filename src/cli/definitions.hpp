#pragma once
// Builders of the command tree, one per command (internal to the command-line layer).

#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "cli/options.hpp"
#include "cli/parser/command.hpp"
#include "cli/values.hpp"

namespace qv::cli::defs {

using parser::Arg;
using parser::Command;

// A help text of a first line and further paragraphs ("{first}\n\n{rest}").
std::string paragraphs(const std::string& first, const std::string& rest);

// `--format` with its value list and default word.
Arg format_arg(std::vector<parser::PossibleValue> values, std::string default_word);
Arg output_format_arg(bool automation_heading, std::string long_rest = {});
// The flags several commands share.
Arg include_branches_flag();
Arg include_remotes_flag();
Arg foreground_removal_flag();
Arg branch_positional(std::string id, std::string value_name);
Arg stage_arg();
// --no-hooks and the hidden --no-verify, with their group.
Options<HookFlags> hook_flag_options();

// The options of each command whose builder and conversion live in different files.
Options<SwitchArgs> switch_options();
Options<StatuslineArgs> statusline_options();
Options<ListArgs> list_options();
Options<RemoveArgs> remove_options();
Options<MergeArgs> merge_options();
Options<SelectArgs> select_options();
Options<DeleteBranchIfSafeArgs> delete_branch_if_safe_options();

Command switch_command();
Command list_command();
Command remove_command();
Command merge_command();
Command select_command();
Command delete_branch_if_safe_command();
Command drain_trash_command();
Command step_command();
Command hook_command();
// `config`: the node the root adds, its eight subcommands, and the subtrees they hold.
Command config_command();
Command config_subcommands(Command config);
Command approvals_subcommands(Command approvals);
Command state_subcommands(Command state);
Command shell_command();
Command alias_command();
Command plugins_command();

}  // namespace qv::cli::defs
