#pragma once
// `qv config plugins claude hook`: the one command the Claude Code plug-in runs for its hooks,
// with the hook's JSON payload on stdin. It keeps the branch's activity marker (🤖 working,
// 💬 waiting), allows the agent into worktrees qv manages, and creates and removes worktrees
// through qv itself. `approve-enter-worktree` is the permission hook of older plug-ins.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "hooks/agent_payload.hpp"
#include "shell_exec/cmd.hpp"

namespace qv::commands::config::plugins {

Result<void> handle_claude_hook();
Result<void> handle_approve_enter_worktree();

// Sets (or, without a marker, clears) the marker of the branch checked out at `dir`. Nothing
// happens outside a repository or on a detached HEAD; failures are silent.
void set_activity_marker(const std::filesystem::path& dir, std::optional<std::string_view> marker);
// An "EnterWorktree" request for a listed worktree on a branch that lies where the
// worktree-path template puts that branch.
Result<bool> should_approve_enter_worktree(const hooks::PermissionRequest& request);
// {"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": {"behavior": "allow"}}}
Result<void> print_allow_decision();
// Runs a qv child captured, copies its stderr as it is, and gives its stdout; a failed child
// ends the command with the child's exit code.
Result<std::string> run_self_command(const shell_exec::Cmd& cmd);
// The running executable's real path.
Result<std::string> own_executable_path();

// The arguments of the `qv switch` child for a worktree named `name`, the name after the
// options; refuses a name that is no branch name, begins with "-" or is "@".
Result<std::vector<std::string>> switch_args(std::string_view name, bool create);

}  // namespace qv::commands::config::plugins
