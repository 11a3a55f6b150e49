#pragma once
// Which worktrees and branches `qv step prune` considers, and the check of each against the
// default branch: integrated, plannable for removal, and old enough.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/step/prune/ages.hpp"
#include "commands/step/prune/types.hpp"
#include "errors/error.hpp"
#include "git/types.hpp"

namespace qv::git {
class Repository;
class RefSnapshot;
}  // namespace qv::git

namespace qv::commands::step::prune {

// Everything a check reads; shared by every check of one run.
struct CheckInputs {
  const git::Repository* repo = nullptr;
  const git::RefSnapshot* snapshot = nullptr;
  const std::vector<PruneCandidate>* candidates = nullptr;
  std::string default_branch;
  const std::vector<git::WorktreeInfo>* worktrees = nullptr;
  std::filesystem::path current_root;  // canonical
  MinAge min_age;
  const RefWriteTimes* times = nullptr;
  uint64_t now = 0;
};

std::vector<PruneCandidate> gather_candidates(const std::vector<git::WorktreeInfo>& worktrees,
                                              const std::string& default_branch, bool bare,
                                              const std::vector<std::string>& local_branches);

PruneEntry describe_candidate(const PruneCandidate& candidate, size_t index, const git::Repository& repo,
                              const std::vector<git::WorktreeInfo>& worktrees,
                              const std::filesystem::path& current_root);

Result<PruneCheckResult> check_candidate(const CheckInputs& in, const PruneCandidate& candidate);

// Whether the plan deletes its branch.
bool plan_deletes_branch(const removal::RemovalPlan& plan);

// Checks every candidate on the process-wide pool from one scoped thread, handing each
// result to `on_result` on the calling thread as it completes (completion order). Checks not
// yet started are skipped once `stop` is set.
void run_checks(const CheckInputs& in, std::atomic<bool>& stop,
                const std::function<void(size_t index, Result<PruneCheckResult> result)>& on_result);

struct DryRunPlan {
  std::vector<PrunePlanEntry> entries;  // completion order
  std::vector<std::string> too_young;
};
// The dry run's checks; the first error ends them ("checking branch integration").
Result<DryRunPlan> check_integration_parallel(const CheckInputs& in);

}  // namespace qv::commands::step::prune
