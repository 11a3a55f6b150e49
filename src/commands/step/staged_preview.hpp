#pragma once
// What the prompt previews of `step commit` and `step squash` stage: under `--dry-run`, the
// effective stage mode applied to a temporary copy of the index, so the real one stays as it
// is.

#include <optional>

#include "config/records/stage_mode.hpp"
#include "config/loading/project_match.hpp"
#include "errors/error.hpp"
#include "git/repository/temp_index.hpp"
#include "git/repository/working_tree.hpp"

namespace qv::commands::step {

// `--stage`, else `[commit] stage`, else all.
config::StageMode effective_stage_mode(std::optional<config::StageMode> option, const config::ResolvedConfig& resolved);

// None without `--dry-run` and for stage mode none; else the staged copy.
Result<std::optional<git::TempIndex>> stage_for_preview(const git::WorkingTree& worktree, bool dry_run,
                                                        std::optional<config::StageMode> option,
                                                        const config::ResolvedConfig& resolved);

}  // namespace qv::commands::step
