#pragma once
// The branch snapshot read before a handle exists: a command may start the `for-each-ref`
// over local and remote branches beside the start-up prewarm and read its output as the
// snapshot of the first handle it opens in the same directory.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "git/repository/mod.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/startup_batch.hpp"

namespace qv::git {

// Whether a listing carries the committer dates. Without them git reads no commit, which is
// most of the cost of many branches; every date then reads 0.
enum class BranchDates { Read, Skipped };

// The tips of the local and the remote-tracking branches, as a start-up query run in `dir`
// (before the configuration is known); a failed run is its command error.
StartupQuery branch_listing_query(const std::filesystem::path& dir, BranchDates dates,
                                  std::function<void(Result<std::string>)> take);

// The check of a branch name that `switch --create` is about to create (is it a local branch,
// which remote-tracking branches are there), as start-up queries run in `dir`; the first
// `Branch::exists_locally_listing_remotes` of that name on a handle of that directory takes
// their answers instead of asking git.
std::vector<StartupQuery> new_branch_check_queries(const std::filesystem::path& dir, const std::string& name);

// The snapshot such a listing shows, the upstream fields derived from the configuration (a
// git run only where the listing cannot settle them). With the dates read, the handle's dated
// branch cells take it when they are empty; without, the undated ones.
Result<RefSnapshot> snapshot_from_listing(const Repository& repo, std::string_view listing, BranchDates dates);

}  // namespace qv::git
