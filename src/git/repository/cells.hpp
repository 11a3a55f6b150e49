#pragma once
// The once-filled facts of one repository handle, shared by its clones and all threads.

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "git/concurrent_map.hpp"
#include "sync/once_cell.hpp"
#include "git/types.hpp"
#include "git/url.hpp"

namespace qv::git {

// The key of a project's per-project settings and approvals.
struct ProjectIdentity {
  std::string identifier;
  std::optional<std::string> alternative;  // present only when it differs
  bool operator==(const ProjectIdentity&) const = default;
};

struct RepositoryCacheCells {
  // The git config snapshot; its content changes only under `git_config_lock`.
  sync::OnceCell<GitConfigSnapshot> git_config;
  std::shared_mutex git_config_lock;
  sync::OnceCell<std::filesystem::path> worktree_root;
  sync::OnceCell<std::optional<std::string>> default_branch;
  sync::OnceCell<ProjectIdentity> project_identifier;
  sync::OnceCell<std::optional<ForgeKind>> ci_platform;
  sync::OnceCell<std::optional<std::vector<std::string>>> sparse_checkout_paths;
  sync::OnceCell<size_t> short_hash_length;
  sync::OnceCell<LocalBranchIndex> local_branches;
  sync::OnceCell<std::vector<RemoteBranch>> remote_branches;
  sync::OnceCell<std::vector<WorktreeInfo>> worktrees;
  // Remote name -> URL as git resolves it (none when git failed or printed nothing).
  ConcurrentMap<std::string, std::optional<std::string>> remote_url_memo;
};

}  // namespace qv::git
