#pragma once
// `qv step prune`: removes in bulk the worktrees and branches whose work is already in the
// default branch and that are older than `--min-age`, and cleans up stale worktree entries.

#include <filesystem>
#include <string>
#include <vector>

#include <optional>

#include <nlohmann/json.hpp>

#include "cli/values.hpp"
#include "commands/step/prune/approval.hpp"
#include "commands/step/prune/candidates.hpp"
#include "commands/step/prune/types.hpp"
#include "errors/error.hpp"

namespace qv::config {
struct UserConfig;
}

namespace qv::commands::step::prune {

Result<void> handle_prune(bool dry_run, bool yes, const std::string& min_age, bool foreground,
                          cli::OutputFormat format);

// What a removal run in one repository did.
struct PruneOutcome {
  std::vector<PruneEntry> removed;  // in candidate order
  std::vector<std::string> too_young;
  std::vector<ApprovalRequired> approval_required;
  std::optional<Error> error;  // the first failure; removals not yet started were skipped
  PruneHooks hooks;
  std::optional<std::filesystem::path> elsewhere;  // the repository's directory, when the run stands in another
};

// Settles the hooks, then checks every candidate of `in` and removes those that qualify,
// the current worktree last.
// `elsewhere`: `repo`'s directory, for the printed commands, when the run stands in another
// repository.
PruneOutcome remove_prunable(const git::Repository& repo, const qv::config::UserConfig& config, const CheckInputs& in,
                             bool yes, bool foreground, const std::string& min_age_text,
                             const std::optional<std::filesystem::path>& elsewhere = std::nullopt);
// "Pruned …", or "No merged worktrees to remove" when nothing went or was held back; nothing
// after a failure.
void print_removal_summary(const PruneOutcome& outcome);
// The notes on the candidates skipped for approval.
void print_approval_notes(const PruneOutcome& outcome);
nlohmann::ordered_json removed_json(const std::vector<PruneEntry>& removed);

// "2 worktrees & branches, 1 worktree, 3 branches".
std::string summarize_removals(const std::vector<PruneEntry>& entries);

// One planned removal as the plan shows it: "feature — same commit as main".
std::string plan_line(const PrunePlanEntry& entry);
// "Skipped a, b (younger than 1d)"; none when nothing was too young.
std::optional<std::string> too_young_line(std::vector<std::string> too_young, const std::string& min_age);
// In candidate order.
void sort_plan(std::vector<PrunePlanEntry>& entries);
nlohmann::ordered_json plan_json(const std::vector<PrunePlanEntry>& entries);

// The dry run's output: the plan on stdout (or its JSON), the too-young line on stderr.
Result<void> print_plan(std::vector<PrunePlanEntry> entries, std::vector<std::string> too_young,
                        const std::string& min_age, cli::OutputFormat format);

}  // namespace qv::commands::step::prune
