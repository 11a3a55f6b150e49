#pragma once
// `qv hook <type> [tokens…]`: the configured commands of one hook type, run (or previewed)
// on demand in the current worktree, outside the operation that normally fires them.

#include <string>
#include <vector>

#include "commands/hook/args.hpp"
#include "errors/error.hpp"
#include "hooks/context.hpp"

namespace qv::commands::hook_commands {

Result<void> handle_hook(const HookRunArgs& args);

// The post-* branch: in the foreground every command runs even after a failure; otherwise
// the selection starts as background pipelines and the run returns at once.
Result<void> run_post_hooks(const hooks::CommitContext& ctx, const std::optional<qv::config::CommandConfig>& user,
                            const std::optional<qv::config::CommandConfig>& project, errors::HookType hook_type,
                            const hooks::VarPairs& extra, const std::vector<std::string>& name_filters,
                            bool foreground);

// The operation variables a manual run (and `hook show --expanded`) gives the type: the
// current branch and worktree as base and/or target, the default branch for commit hooks.
hooks::ExtraVars manual_run_vars(const hooks::CommitContext& ctx, errors::HookType hook_type);

// The commands of a step in order (one for a single command).
void append_step_commands(std::vector<const hooks::PreparedCommand*>& out, const hooks::PipelineStep& step);

// The context of the current worktree: its branch (none when detached), its root, the
// repository's user configuration.
Result<hooks::CommitContext> current_worktree_context(const git::Repository& repo, bool yes);

}  // namespace qv::commands::hook_commands
