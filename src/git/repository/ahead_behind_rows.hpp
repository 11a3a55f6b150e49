#pragma once
// Ahead/behind of some of the local branches against one base.

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cache/store.hpp"
#include "git/repository/mod.hpp"

namespace qv::git {

// A snapshot whose ahead/behind map covers the local branches named in `wanted` (all of them
// when null) against `base`, from the git-result cache and one `for-each-ref` for the rest.
// The counts git gave are stored in the cache before it returns, or left in `unstored` for
// the caller to store (`store_ahead_behind_entries`) when it has more urgent work.
using AheadBehindEntries = std::vector<std::pair<std::string, cache::Json>>;
Result<RefSnapshot> ahead_behind_of_branches(const Repository& repo, const std::optional<std::string>& base,
                                             const std::unordered_set<std::string>* wanted,
                                             AheadBehindEntries* unstored = nullptr);
void store_ahead_behind_entries(const Repository& repo, const AheadBehindEntries& entries);

}  // namespace qv::git
