#pragma once
// What a repository's history says about its commits: revisions resolved, merge bases and
// ahead/behind counts, merge probes, the integration checks, and commit and diff facts. Each
// answer about a commit pair is computed once per handle's cells, and where it is kept across
// runs, once per repository.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/integration.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/types.hpp"

namespace qv::git {

// One line of `commit_summaries`.
struct CommitSummary {
  std::string short_sha;
  int64_t time = 0;  // %ct
  std::string subject;
  bool operator==(const CommitSummary&) const = default;
};

// Revisions (revisions.cpp). Names found in the snapshot cost no git run.
Result<std::string> verify_rev_cached(const Repository& repo, const RefSnapshot& snapshot, const std::string& rev);
Result<std::string> resolve_commit(const Repository& repo, const std::string& rev);
Result<std::string> resolve_tree(const Repository& repo, const std::string& rev);
// The empty-tree id of the repository's object format.
Result<std::string_view> empty_tree_sha(const Repository& repo);
// The stored answer of `has_merge_conflicts` for the two key texts, in either order.
std::optional<bool> cached_merge_conflicts(const Repository& repo, std::string_view x, std::string_view y);

// Merge bases and ahead/behind (ahead_behind.cpp).
Result<std::optional<std::string>> merge_base(const Repository& repo, const std::string& a, const std::string& b);
Result<std::optional<std::string>> merge_base_of_commits(const Repository& repo, const std::string& a, const std::string& b);
Result<uint64_t> count_commits(const Repository& repo, const std::string& from, const std::string& to);
Result<uint64_t> count_range(const Repository& repo, const std::string& range);
Result<AheadBehind> ahead_behind(const Repository& repo, const std::string& base, const std::string& head);
// A snapshot whose ahead/behind map covers the local branches against `base`.
Result<RefSnapshot> ahead_behind_all(const Repository& repo, const std::optional<std::string>& base);
// Stores the counts of many (upstream, branch) pairs at once; the number written.
size_t prefetch_upstream_ahead_behind(const Repository& repo, const std::vector<LocalBranch>& local,
                                      const std::vector<RemoteBranch>& remote);

// Merge probes (merge_probe.cpp, scratch.cpp).
Result<std::optional<std::string>> merge_tree_write(const Repository& repo, const std::string& a, const std::string& b);
Result<MergeProbeResult> merge_add_probe(const Repository& repo, const std::string& branch, const std::string& target);
Result<std::string> patch_ids(const Repository& repo, const Repository::Args& args, std::optional<std::string> stdin_text);
Result<bool> has_merge_conflicts(const Repository& repo, const std::string& a, const std::string& b, const std::string& key_a,
                                 const std::string& key_b);
Result<bool> has_merge_conflicts_with_tree(const Repository& repo, const std::string& base, const std::string& parent,
                                           const std::string& tree);

// Integration analysis (integration.cpp).
Result<bool> is_ancestor(const Repository& repo, const std::string& a, const std::string& b);
Result<bool> trees_match(const Repository& repo, const std::string& a, const std::string& b);
Result<bool> has_added_changes(const Repository& repo, const std::string& branch, const std::string& target);
Result<IntegrationSignals> integration_by_content(const Repository& repo, const RefSnapshot& snapshot, const std::string& branch,
                                                  const std::string& target);
Result<IntegrationResult> integration_reason(const Repository& repo, const RefSnapshot& snapshot, const std::string& branch,
                                             const std::string& target);
std::optional<IntegrationTargets> integration_targets(const Repository& repo, const RefSnapshot& snapshot);
std::optional<IntegrationTarget> integration_target(const Repository& repo, const RefSnapshot& snapshot);
std::optional<IntegrationTarget> load_integration_target(const Repository& repo);
// The upstream that stands for a local target branch: when the target is strictly behind
// it, or when HEAD forked from the upstream past what the target holds; else none.
Result<std::optional<std::string>> upstream_if_target_lags(const Repository& repo, const std::string& target);
std::optional<DiffBase> branch_diff_base(const Repository& repo, const std::string& branch);

// Commit and diff facts (diff.cpp).
Result<std::unordered_map<std::string, CommitSummary>> commit_summaries(const Repository& repo, const std::vector<std::string>& ids);
Result<std::vector<std::pair<std::string, std::string>>> commit_messages(const Repository& repo, const std::string& range);
Result<LineDiff> diff_stats(const Repository& repo, const std::string& base, const std::string& head);
Result<LineDiff> compute_diff_stats(const Repository& repo, const std::string& base, const std::string& head,
                                    const std::vector<std::string>& path_limits);
Result<std::string> head_short_sha(const Repository& repo, const std::string& revision);
// Whether commits are signed (`commit.gpgSign`).
Result<bool> commit_gpg_sign(const Repository& repo);

// The commit of a branch named by short or full name, local branches first.
std::optional<std::string> find_branch_commit(const std::string& name, const std::vector<LocalBranch>& local,
                                              const std::vector<RemoteBranch>& remote);
// The names of the files two commits differ in, in git's order.
Result<std::vector<std::string>> diff_tree_names(const Repository& repo, const std::string& a, const std::string& b);

}  // namespace qv::git
