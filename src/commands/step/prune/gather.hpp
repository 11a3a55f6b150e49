#pragma once
// What `qv step prune` reads of one repository before it checks anything: the refs, the
// default branch, the worktrees, the candidates and their ref write times.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/step/prune/ages.hpp"
#include "commands/step/prune/candidates.hpp"
#include "commands/step/prune/types.hpp"
#include "errors/error.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/startup_batch.hpp"
#include "git/types.hpp"

namespace qv::commands::step::prune {

struct Gathered {
  git::RefSnapshot snapshot;
  std::string default_branch;
  std::vector<git::WorktreeInfo> worktrees;
  std::filesystem::path current_root;  // canonical; empty when the run stands in none of them
  uint64_t now = 0;
  std::vector<PruneCandidate> candidates;
  RefWriteTimes times;
};

// The start-up batch's query of one run in a repository: the worktree list of the program's
// directory, which that repository's gathering takes.
std::vector<git::StartupQuery> startup_queries();

// With `current_root` none, the repository's current worktree is where the run stands (an
// error when it has none); given, that path (empty: no worktree of this repository). Under a
// minimum age the branch-only candidates' reflogs are read as soon as they are known, beside
// the rest.
Result<Gathered> gather(const git::Repository& repo, MinAge min_age,
                        const std::optional<std::filesystem::path>& current_root = std::nullopt);

// The inputs of the checks, pointing into `g` (which must outlive them).
CheckInputs check_inputs(const git::Repository& repo, const Gathered& g, MinAge min_age);

}  // namespace qv::commands::step::prune
