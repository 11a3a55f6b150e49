#pragma once
// Running, in the foreground, the commands of one hook type that an operation collected and
// had approved before it started.

#include <filesystem>
#include <optional>

#include "errors/error.hpp"
#include "errors/hook_kinds.hpp"
#include "hooks/context.hpp"
#include "hooks/foreground.hpp"

namespace qv::commands::hooks {

// The approved commands of `hook_type` collected for `worktree_path`, user first; none when
// nothing was collected there.
const qv::hooks::CollectedHookEntry* collected_commands_for(const qv::hooks::CollectedHooks& approved,
                                                             const std::filesystem::path& worktree_path,
                                                             errors::HookType hook_type);

// Runs them in `ctx`'s worktree with the extra variables; nothing to run is success. The
// first failing command ends the run with its error (with the --no-hooks hint). The
// announcement names `announce_path` (none: no location).
Result<void> run_planned_blocking_hooks(const qv::hooks::CollectedHooks& approved,
                                        const std::filesystem::path& worktree_path,
                                        const qv::hooks::CommitContext& ctx, errors::HookType hook_type,
                                        const qv::hooks::VarPairs& extra,
                                        const std::optional<std::filesystem::path>& announce_path);

}  // namespace qv::commands::hooks
