#pragma once
// Removing what prune found while the checks still run: every qualifying candidate goes to a
// pool of removal workers as soon as its check completes; the current worktree is held back
// for the command to remove last. The first error stops every removal not yet started.

#include <atomic>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "commands/step/prune/approval.hpp"
#include "commands/step/prune/candidates.hpp"
#include "commands/removal/output.hpp"
#include "commands/removal/plan.hpp"

namespace qv::commands::step::prune {

struct PruneRemovalContext {
  const git::Repository* repo = nullptr;
  std::shared_mutex* output_lock = nullptr;  // shared: one line or a background removal; exclusive otherwise
  bool foreground = false;
  const PruneHooks* hooks = nullptr;  // what may run, and what would need approval
  // `repo`'s directory for the printed commands, when the run stands in another repository.
  std::optional<std::filesystem::path> elsewhere;
  // How every removal of the run is carried out in `repo`.
  removal::OutputOptions output_options(removal::RemovalMode mode) const;
};

struct DeferredCurrent {
  PruneEntry entry;
  removal::RemovalPlan plan;
};

struct PruneRun {
  std::vector<PruneEntry> removed;  // unsorted
  std::optional<DeferredCurrent> current;
  std::vector<std::string> too_young;
  std::vector<ApprovalRequired> approval_required;
  std::optional<Error> error;
};

PruneRun prune_candidates(const CheckInputs& in, std::atomic<bool>& stop, const PruneRemovalContext& context,
                          const std::string& min_age_text);

struct CandidateRemoval {
  std::optional<Error> error;
  std::optional<removal::BranchDeletionOutcome> outcome;
};
CandidateRemoval remove_candidate(const PruneEntry& entry, const std::optional<removal::RemovalPlan>& plan,
                                  const PruneRemovalContext& context);

// "removing worktree for x", "removing branch x", "pruning stale worktree for x".
std::string removal_error_context(const PruneEntry& entry);

}  // namespace qv::commands::step::prune
