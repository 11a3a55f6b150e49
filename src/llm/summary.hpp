#pragma once
// Branch summaries: the agent's description of everything a branch changes (its commits
// since the merge base and its worktree's uncommitted work), cached per diff. Safe to call
// from many threads; at most 8 agents run for summaries at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "sync/semaphore.hpp"

namespace qv::git {
class Repository;
}

namespace qv::llm {

inline constexpr size_t kSummaryPermits = 8;

struct SummaryRequest {
  std::string_view branch;  // the label: the branch name, "(detached)" for a detached worktree
  std::string_view head;    // the row's head commit
  std::optional<std::filesystem::path> worktree_path;  // none for a branch without a worktree
  std::string_view command;
  const git::Repository& repo;
};

// The summary; none when the branch changes nothing. The git diffs run on every call (their
// text is the cache key); the agent runs only when no summary of this diff is cached.
Result<std::optional<std::string>> generate_summary(const SummaryRequest& request);

// The cache key of a diff: the first 8 bytes of its SHA-256 digest in lowercase hex.
std::string diff_hash(std::string_view diff);

// The process-wide limit of agent runs for summaries.
sync::Semaphore& summary_semaphore();

}  // namespace qv::llm
