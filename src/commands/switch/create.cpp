#include "commands/switch/types.hpp"

namespace qv::commands::worktree {

CreateWorktreeOutcome create_worktree(const git::Repository&, const SwitchPlan&, const config::UserConfig&, bool, bool,
                                      const hooks::CollectedHooks&) {
  return {std::nullopt, Error::msg("worktree creation is not built yet")};
}

Result<fs::path> move_to_backup(const fs::path&) { return Error::msg("backups are not built yet"); }

}  // namespace qv::commands::worktree
