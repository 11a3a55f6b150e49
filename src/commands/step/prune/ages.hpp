#pragma once
// How old a prune candidate is, so that a branch made a moment ago from the default branch
// (integrated because it points at the same commit) is not pruned at once. A branch's age
// is that of its oldest reflog entry, else of its loose ref file, else of the file that
// holds packed refs; a worktree's age is that of its git directory (birth time where the
// file system keeps one, else the modification time).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/step/prune/types.hpp"
#include "errors/error.hpp"
#include "git/types.hpp"
#include "sync/once_cell.hpp"

namespace qv::git {
class Repository;
}

namespace qv::commands::step::prune {

// The oldest reflog entry of the given branches (the branch-only candidates), read by one git
// process (a few for many branches): started beside the caller by `start`, else when the
// first check asks for one; none runs without branches. When that read fails, each branch is
// read alone.
class BranchReflogs {
 public:
  explicit BranchReflogs(std::vector<std::string> branches) : branches_(std::move(branches)) {}
  void start(const git::Repository& repo);
  // Branch → time stamp; a branch without a reflog is absent. None when the read failed.
  const std::optional<std::map<std::string, uint64_t>>& oldest(const git::Repository& repo);

 private:
  std::vector<std::string> branches_;
  sync::OnceCell<std::optional<std::map<std::string, uint64_t>>> read_;
  std::optional<std::jthread> reading_;  // last: joined before the rest goes
};

struct RefWriteTimes {
  std::optional<uint64_t> fallback;            // packed-refs, or reftable/tables.list
  std::map<std::string, uint64_t> by_branch;   // loose ref files of branch-only candidates
  std::shared_ptr<BranchReflogs> reflogs;
};

// Seconds since the epoch of the file's modification; none when it does not exist.
Result<std::optional<uint64_t>> file_modified_secs(const std::filesystem::path& path);

// The times of the branch-only candidates' ref files; `reflogs` answers for their reflogs.
Result<RefWriteTimes> read_ref_write_times(const git::Repository& repo, const std::vector<PruneCandidate>& candidates,
                                           std::shared_ptr<BranchReflogs> reflogs);

// The time stamp of a `reflog show --format=%gd --date=unix` line ("refs/heads/x@{1700000000}").
Result<uint64_t> parse_reflog_selector(std::string_view line);

// The candidate's age in seconds at `now`; none when no age applies.
Result<std::optional<uint64_t>> candidate_age(const git::Repository& repo, const PruneCandidate& candidate,
                                              const std::vector<git::WorktreeInfo>& worktrees,
                                              const RefWriteTimes& times, uint64_t now);

// "1d", "2h30m", "0s", "90" (seconds): a human-readable duration.
Result<MinAge> parse_min_age(std::string_view text);

}  // namespace qv::commands::step::prune
