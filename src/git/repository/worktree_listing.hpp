#pragma once
// The worktree list read before a handle exists: a command may start
// `git worktree list --porcelain -z` beside the start-up prewarm and hand the output to the
// first handle it opens in the same directory.

#include <filesystem>
#include <functional>
#include <string>

#include "errors/error.hpp"
#include "git/repository/mod.hpp"
#include "git/repository/startup_batch.hpp"

namespace qv::git {

// `git worktree list --porcelain -z` in `dir` as a start-up query (run beside the prewarm),
// its output handed to `take`; a failed run is its command error.
StartupQuery worktree_listing_query(const std::filesystem::path& dir, std::function<void(Result<std::string>)> take);

// Takes such a listing as the handle's worktree list unless it has one; a failed listing is
// dropped (the list is asked again when needed).
void adopt_worktree_listing(const Repository& repo, Result<std::string> listing);
// Whether the handle holds its worktree list already (adopted or listed).
bool worktree_list_known(const Repository& repo);

}  // namespace qv::git
