#pragma once
// Facts about many pairs of commits asked ahead, a few batch runs of git side by side instead
// of a run per pair: each answer lands where the single-pair question looks first (the
// handle's memo, the git-result cache), and a pair a batch cannot answer is left to it.

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "git/repository/repository.hpp"

namespace qv::git {

using CommitPairs = std::vector<std::pair<std::string, std::string>>;

// The merge base of two commits as the handle knows it, from a batch or an earlier question:
// none when it knows none, else its answer (none for commits without shared history).
std::optional<std::optional<std::string>> known_merge_base(const Repository& repo, const std::string& a,
                                                           const std::string& b);

// `merge_base_of_commits(a, b)` of each pair of commit ids, from `git rev-parse b...a`; a pair
// with several merge bases is left to it. The pairs it found one merge base of, by
// `pair_key(a, b)`, with that base.
std::unordered_map<std::string, std::string> prefetch_merge_bases(const Repository& repo, const CommitPairs& pairs);

// A pair of commits with their one merge base.
struct PairWithBase {
  std::string base, head, merge_base;
};
// `paths_changed_since_merge_base` (merge_beside.hpp) of each (base, head) and (head, base),
// by `pair_key` of each, from `git diff-tree --stdin`.
using ChangedPaths = std::unordered_map<std::string, std::vector<std::string>>;
ChangedPaths prefetch_changed_paths(const Repository& repo, const std::vector<PairWithBase>& pairs);
// `diff_stats(base, head)` and `has_added_changes(head, base)` of each pair (base, head) whose
// merge base the handle knows, from `git diff-tree --stdin`; nothing in a sparse checkout,
// whose counts are never kept.
void prefetch_branch_diffs(const Repository& repo, const CommitPairs& pairs);
// `merge_tree_write(a, b)` of each pair that shares history by the merge base the handle
// knows, from `git merge-tree --stdin`; a pair whose only merge base `single_bases` holds (as
// `prefetch_merge_bases` returns them) is merged from it.
void prefetch_merge_trees(const Repository& repo, const CommitPairs& pairs,
                          const std::unordered_map<std::string, std::string>* single_bases = nullptr);

}  // namespace qv::git
