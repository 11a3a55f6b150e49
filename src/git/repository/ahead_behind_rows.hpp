#pragma once
// Ahead/behind of some of the local branches against one base.

#include <optional>
#include <string>
#include <unordered_set>

#include "git/repository/mod.hpp"

namespace qv::git {

// A snapshot whose ahead/behind map covers the local branches named in `wanted` (all of them
// when null) against `base`, from the git-result cache and one `for-each-ref` for the rest.
Result<RefSnapshot> ahead_behind_of_branches(const Repository& repo, const std::optional<std::string>& base,
                                             const std::unordered_set<std::string>* wanted);

}  // namespace qv::git
