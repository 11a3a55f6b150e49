#pragma once
// The records of `qv step relocate`: the candidates, the plan the mover works through, and
// the outcome records its report and JSON document are made of.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/repository/repository.hpp"
#include "git/types.hpp"
#include "output/json.hpp"

namespace qv::commands::step::relocate {

namespace fs = std::filesystem;

// A worktree that moved (or, in a dry run, would move): branch, path before, expected path.
using RelocationEntry = output::json::RelocateMove;
// A worktree that was considered and stays where it is, with the reason word.
using SkippedWorktree = output::json::RelocateSkip;
// A commit `--commit` made before the moves.
using RelocationCommit = output::json::RelocateCommit;

enum class SkipReason { TemplateError, Locked, Uncommitted, Unmerged, TargetIsWorktree, TargetBlocked, TargetOccupied };
// "template_error", "locked", "uncommitted", "unmerged", "target_is_worktree",
// "target_blocked", "target_occupied".
std::string_view reason_word(SkipReason reason);
SkippedWorktree skipped(const std::string& branch, SkipReason reason);

// One worktree to move. Its record always has a branch.
struct RelocationCandidate {
  git::WorktreeInfo worktree;
  fs::path expected_path;
  bool is_main = false;  // decided by the gates of a real run

  const std::string& branch() const { return *worktree.branch; }
  const fs::path& path() const { return worktree.path; }
};

// A worktree moved into the staging directory to break a cycle.
struct ParkedWorktree {
  fs::path temp_path;
  fs::path previous_path;
  size_t index = 0;
};

// Candidates are addressed by their index. A candidate is pending (in neither set),
// blocked, or done (moved, or parked and moved last).
struct RelocationPlan {
  explicit RelocationPlan(git::Repository repo) : repository(std::move(repo)) {}

  std::vector<RelocationCandidate> candidates;
  std::vector<ParkedWorktree> parked;
  fs::path staging_dir;
  std::vector<RelocationEntry> relocated;
  std::vector<SkippedWorktree> skipped;
  git::Repository repository;
  // The canonical current path of every candidate (as given when it cannot be resolved).
  std::unordered_map<std::string, size_t> path_index;
  std::set<size_t> blocked;
  std::set<size_t> done;

  bool pending(size_t i) const { return !blocked.contains(i) && !done.contains(i); }
};

}  // namespace qv::commands::step::relocate
