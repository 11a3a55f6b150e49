#pragma once
// The once-filled facts of one repository handle, shared by its clones and all threads.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cache/git_results.hpp"
#include "config/loading/project_identity.hpp"
#include "config/loading/project_match.hpp"
#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "git/concurrent_map.hpp"
#include "git/repository/integration.hpp"
#include "sync/once_cell.hpp"
#include "git/types.hpp"
#include "git/url.hpp"

namespace qv::git {

using config::ProjectIdentity;

// The memo key of an ordered pair of texts.
inline std::string pair_key(std::string_view a, std::string_view b) {
  std::string key(a);
  key.push_back('\0');
  key.append(b);
  return key;
}

struct RepositoryCacheCells {
  // The git config snapshot; its content changes only under `git_config_lock`.
  sync::OnceCell<GitConfigSnapshot> git_config;
  std::shared_mutex git_config_lock;
  sync::OnceCell<std::filesystem::path> worktree_root;
  sync::OnceCell<std::optional<std::string>> default_branch;
  sync::OnceCell<ProjectIdentity> project_identifier;
  sync::OnceCell<std::optional<forge::Kind>> ci_platform;
  sync::OnceCell<std::optional<std::vector<std::string>>> sparse_checkout_paths;
  sync::OnceCell<size_t> short_hash_length;
  sync::OnceCell<LocalBranchIndex> local_branches;
  // The same list from a listing without committer dates (each 0, git's order): read instead
  // of `local_branches`, while that is empty, by the callers that need tips, upstreams or
  // names alone. Listed for them on first use once `local_dates_unneeded` is set.
  sync::OnceCell<LocalBranchIndex> local_branches_undated;
  std::atomic<bool> local_dates_unneeded{false};
  sync::OnceCell<std::vector<RemoteBranch>> remote_branches;
  // The same for the remote-tracking branches.
  sync::OnceCell<std::vector<RemoteBranch>> remote_branches_undated;
  std::atomic<bool> remote_dates_unneeded{false};
  sync::OnceCell<std::vector<WorktreeInfo>> worktrees;
  // Remote name -> URL as git resolves it (none when git failed or printed nothing).
  ConcurrentMap<std::string, std::optional<std::string>> remote_url_memo;
  // The effective integration target (none without a default branch).
  sync::OnceCell<std::optional<IntegrationTarget>> integration_target;
  // Answers about commit pairs, keyed by `pair_key`; the first request for a key computes it
  // while later ones wait, so concurrent requests for one pair run git once. Errors are
  // never stored.
  OnceMap<std::string, std::optional<std::string>> merge_base_memo;  // unordered pair
  OnceMap<std::string, cache::AheadBehind> ahead_behind_memo;        // (base, head)
  OnceMap<std::string, std::optional<std::string>> merge_tree_memo;  // (a, b): tree, none on conflict
  OnceMap<std::string, cache::LineDiff> diff_stats_memo;            // (base, head)
  // Revision as given -> tree id.
  OnceMap<std::string, std::string> tree_memo;
  // The user configuration with all its layers (the start-up copy, else loaded on first use),
  // its settings for this project, and the project file (none when there is none).
  sync::OnceCell<std::shared_ptr<const config::UserConfig>> user_config;
  sync::OnceCell<config::ResolvedConfig> resolved_project_settings;
  sync::OnceCell<std::optional<config::ProjectConfig>> project_config;
  // The directories of the live scratch object databases.
  ConcurrentMap<std::string, bool> scratch_object_dirs;
};

}  // namespace qv::git
