/*
 * Settles the stage mode by precedence, then lets it and the dry-run flag decide whether the
 * working tree makes a staged copy; a failed copy is returned as the error.
 */
#include "commands/step/staged_preview.hpp"

namespace qv::commands::step {

config::StageMode effective_stage_mode(std::optional<config::StageMode> option, const config::ResolvedConfig& resolved) {
  // With no option and a configured None the result is None; with neither set it is All.
  return option.value_or(resolved.commit.stage.value_or(config::StageMode::All));
}

Result<std::optional<git::TempIndex>> stage_for_preview(const git::WorkingTree& worktree, bool dry_run,
                                                        std::optional<config::StageMode> option,
                                                        const config::ResolvedConfig& resolved) {
  config::StageMode mode = effective_stage_mode(option, resolved);
  std::optional<git::TempIndex> staged;
  if (!dry_run || mode == config::StageMode::None) return staged;
  QV_TRY(git::TempIndex copy, worktree.staged_copy(mode));
  staged.emplace(std::move(copy));
  return staged;
}

}  // namespace qv::commands::step
