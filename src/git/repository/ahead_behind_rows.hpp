#pragma once
// Ahead/behind of some of the local branches, and of some remote-tracking ones, against one
// base.

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cache/store.hpp"
#include "git/repository/repository.hpp"

namespace qv::git {

// A snapshot whose ahead/behind map covers the local branches named in `wanted` (all of them
// when null) against `base`, from the git-result cache and one `for-each-ref` for the rest.
// The counts git gave are stored in the cache before it returns, or left in `unstored` for
// the caller to store (`store_ahead_behind_entries`) when it has more urgent work. The
// remote-tracking branches named in `remote_refs` (full refs) are counted in the same run.
// `while_counting` runs on the calling thread with the snapshot before its counts, while git
// counts: work that needs the branches but not the counts. A branch both ahead and behind
// whose merge base with the base the handle knows by then needs no count of the base's
// commits to tell whether it shares history.
using AheadBehindEntries = std::vector<std::pair<std::string, cache::Json>>;
Result<RefSnapshot> ahead_behind_of_branches(const Repository& repo, const std::optional<std::string>& base,
                                             const std::unordered_set<std::string>* wanted,
                                             AheadBehindEntries* unstored = nullptr,
                                             const std::function<void(const RefSnapshot&)>& while_counting = {},
                                             const std::vector<std::string>& remote_refs = {});
void store_ahead_behind_entries(const Repository& repo, const AheadBehindEntries& entries);

}  // namespace qv::git
