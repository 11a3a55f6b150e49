#pragma once
// The records of `qv step prune`: candidates as gathered, entries as planned or removed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/removal/plan.hpp"
#include "git/repository/integration.hpp"

namespace qv::commands::step::prune {

enum class PruneCandidateKind { StaleEntry, Worktree, BranchOnly };

struct PruneCandidate {
  PruneCandidateKind kind = PruneCandidateKind::Worktree;
  std::optional<size_t> worktree_index;  // none for BranchOnly
  std::string label;                     // the branch, or the HEAD commit of a detached worktree
};

enum class PruneKind { Current, Worktree, BranchOnly, StaleWorktree };
// "current", "worktree", "branch_only", "stale_worktree".
std::string_view kind_word(PruneKind kind);

// An age in whole seconds; a minimum age in seconds and nanoseconds.
struct MinAge {
  uint64_t secs = 0;
  uint32_t nanos = 0;
  bool is_zero() const { return secs == 0 && nanos == 0; }
  // An age below this minimum (seconds first, then nanoseconds; an age has none).
  bool exceeds(uint64_t age_secs) const { return age_secs < secs || (age_secs == secs && nanos > 0); }
};

struct PruneEntry {
  std::string label;
  std::optional<std::string> branch;
  std::optional<std::filesystem::path> path;
  size_t index = 0;
  bool branch_removed = false;
  PruneKind kind = PruneKind::Worktree;
  std::optional<removal::BranchDeletionOutcome> branch_outcome;
  std::string_view suffix;  // " (stale)", " (branch only)" or empty

  // {"branch", "path", "kind", "branch_outcome"}; paths that are not UTF-8 get U+FFFD.
  nlohmann::ordered_json serialize() const;
};

struct PrunePlanEntry {
  PruneEntry entry;
  std::string reason;  // in words, such as "same commit as"
  std::string target;

  // {"branch", "path", "kind", "branch_deleted", "reason", "target"}.
  nlohmann::ordered_json serialize() const;
};

struct PruneCheckResult {
  std::string target;
  std::optional<git::IntegrationReason> reason;
  std::optional<removal::RemovalPlan> plan;
  bool eligible = false;
  bool branch_deleted = false;
  std::optional<uint64_t> age;
};

// The words a reason is shown with ("same commit as", "ancestor of", …).
std::string_view reason_words(git::IntegrationReason reason);

}  // namespace qv::commands::step::prune
