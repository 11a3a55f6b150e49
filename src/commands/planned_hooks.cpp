/*
 * Looks up the hook commands collected for one worktree and hook type, sorts them by source into
 * user and project slots, and hands both to the foreground runner.
 */
#include "commands/planned_hooks.hpp"

namespace qv::commands::hooks {

// The first matching entry wins. The pointer refers into `approved`, so it is valid only while
// that collection lives unchanged.
const qv::hooks::CollectedHookEntry* collected_commands_for(const qv::hooks::CollectedHooks& approved,
                                                             const std::filesystem::path& worktree_path,
                                                             errors::HookType hook_type) {
  for (const auto& entry : approved.entries)
    if (entry.hook_type == hook_type && qv::hooks::same_worktree_path(entry.worktree_path, worktree_path))
      return &entry;
  return nullptr;
}

Result<void> run_planned_blocking_hooks(const qv::hooks::CollectedHooks& approved,
                                        const std::filesystem::path& worktree_path,
                                        const qv::hooks::CommitContext& ctx, errors::HookType hook_type,
                                        const qv::hooks::VarPairs& extra,
                                        const std::optional<std::filesystem::path>& announce_path) {
  const auto* entry = collected_commands_for(approved, worktree_path, hook_type);
  if (!entry || entry->commands.empty()) return {};
  std::optional<qv::config::CommandConfig> user, project;
  // There is one slot per source, so a later command from the same source would replace an earlier
  // one.
  for (const auto& [source, command] : entry->commands)
    (source == errors::HookSource::User ? user : project) = command;
  // Whether anything ran is dropped: callers learn only of success or the error.
  QV_TRY(bool ran, qv::hooks::run_hook_commands(ctx, user, project, hook_type, extra, {}, false, announce_path));
  (void)ran;
  return {};
}

}  // namespace qv::commands::hooks
