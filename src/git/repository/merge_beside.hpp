#pragma once
// The conflict check of a worktree's changes answered from the commits alone: when neither
// side of the merge changed the paths the worktree changes, the merge with those changes
// conflicts exactly when the merge without them does, whatever their contents.

#include <optional>
#include <string>
#include <vector>

#include "git/repository/batch_facts.hpp"
#include "git/repository/repository.hpp"

namespace qv::git {

// Whether merging `base` with `parent` plus a change of the content of each of `changed`
// (paths from the top, each changed in content or type only) conflicts, when the merge of
// `base` and `parent` alone answers it: neither side changed those paths since their one
// merge base. None when it does not follow. The answer is kept by the parent and the paths.
// The paths each side changed come from `known` when it has them.
Result<std::optional<bool>> merge_conflicts_beside(const Repository& repo, const std::string& base,
                                                   const std::string& parent, const std::vector<std::string>& changed,
                                                   const ChangedPaths* known = nullptr);

// The answer `merge_conflicts_beside` keeps for `parent` with changes of `changed`, when one
// is kept; asks git nothing.
std::optional<bool> kept_conflicts_beside(const Repository& repo, const std::string& base, const std::string& parent,
                                          const std::vector<std::string>& changed);
// Keeps `conflicts`, the answer for `parent` with its changes of the content of `changed`
// however it was found, where `merge_conflicts_beside` would answer from the commits alone:
// `known` has the paths each side changed and neither touches `changed`. Asks git nothing.
void keep_conflicts_beside(const Repository& repo, const std::string& base, const std::string& parent,
                           const std::vector<std::string>& changed, const ChangedPaths& known, bool conflicts);

// The paths that differ between the one merge base of `a` and `b`, and `b`; none when the two
// have several merge bases or none.
Result<std::optional<std::vector<std::string>>> paths_changed_since_merge_base(const Repository& repo,
                                                                              const std::string& a,
                                                                              const std::string& b,
                                                                              const ChangedPaths* known = nullptr);

}  // namespace qv::git
