#pragma once
// `qv step prune`: removes in bulk the worktrees and branches whose work is already in the
// default branch and that are older than `--min-age`, and cleans up stale worktree entries.

#include <string>
#include <vector>

#include "cli/values.hpp"
#include "commands/step/prune/types.hpp"
#include "errors/error.hpp"

namespace qv::commands::step::prune {

Result<void> handle_prune(bool dry_run, bool yes, const std::string& min_age, bool foreground,
                          cli::OutputFormat format);

// "2 worktrees & branches, 1 worktree, 3 branches".
std::string summarize_removals(const std::vector<PruneEntry>& entries);

// The dry run's output: the plan on stdout (or its JSON), the too-young line on stderr.
Result<void> print_plan(std::vector<PrunePlanEntry> entries, std::vector<std::string> too_young,
                        const std::string& min_age, cli::OutputFormat format);

}  // namespace qv::commands::step::prune
