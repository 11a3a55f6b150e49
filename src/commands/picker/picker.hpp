#pragma once
// `qv switch` without a branch (and `qv select`): the interactive picker over the list's
// worktrees and branches. Enter switches to the chosen row, alt-c creates a worktree named by
// the typed text, Esc leaves. QUORVEL_PICKER_DRY_RUN runs the collection without a terminal and
// prints the rows as JSON; QUORVEL_PREVIEW_BENCH runs it and prints nothing.

#include <optional>
#include <string>
#include <vector>

#include "commands/switch/switch.hpp"
#include "errors/error.hpp"

namespace qv::commands::picker {

struct PickerArgs {
  bool branches = false, remotes = false, prs = false;
  std::optional<bool> cd;  // --cd / --no-cd
  bool json = false;       // --format json, for the final switch
  std::optional<std::string> execute;
  std::vector<std::string> execute_args;
  bool run_hooks = true;  // --no-hooks reaches the final switch
  bool yes = false;
};

Result<void> handle_picker(const PickerArgs& args);

// `qv switch` without a branch: the picker with the switch's own options, once the user
// configuration loads.
Result<void> handle_switch_picker(const cli::SwitchArgs& args, const switch_::SwitchInvocation& invocation);

}  // namespace qv::commands::picker
