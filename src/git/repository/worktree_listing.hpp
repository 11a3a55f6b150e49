#pragma once
// The worktree list read before a handle exists: a command may start
// `git worktree list --porcelain -z` beside the start-up prewarm and hand the output to the
// first handle it opens in the same directory. A listing read as a stream is cut into its
// records as it comes.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/startup_batch.hpp"

namespace qv::git {

// Cuts the output of `git worktree list --porcelain -z` into whole records as it arrives: a
// record ends with an empty field.
class ListingRecords {
 public:
  // The records that `bytes` completes, whole and in order; empty when it completes none.
  std::string add(std::string_view bytes);

 private:
  std::string pending_;  // past the last whole record
  size_t scanned_ = 0;   // of `pending_`, searched for a record's end
};

// `git worktree list --porcelain -z` in `dir` as a start-up query (run beside the prewarm),
// its output handed to `take`; a failed run is its command error.
StartupQuery worktree_listing_query(const std::filesystem::path& dir, std::function<void(Result<std::string>)> take);

// Takes such a listing as the handle's worktree list unless it has one; a failed listing is
// dropped (the list is asked again when needed).
void adopt_worktree_listing(const Repository& repo, Result<std::string> listing);
// Starts `git worktree list --porcelain -z` in `dir` on a thread of its own, for the first
// handle opened at `dir` (as its path) that lists its worktrees to take, records streamed as
// they come; a failed listing is asked again by that handle. A later start replaces it.
void start_early_worktree_listing(const std::filesystem::path& dir);
// Whether the handle holds its worktree list already (adopted or listed).
bool worktree_list_known(const Repository& repo);

}  // namespace qv::git
