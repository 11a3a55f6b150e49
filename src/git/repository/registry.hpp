#pragma once
// Process-wide tables of the repository layer. Each is created empty on first use and never
// emptied; entries are only added (the common-directory and config tables may replace one
// with an equal value). Path keys compare as paths
// (see `path_key`).

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "git/concurrent_map.hpp"
#include "git/types.hpp"

namespace qv::git {

// Canonical git common directory -> the reader-writer lock of that repository's worktrees.
PathMap<std::shared_ptr<std::shared_mutex>>& worktree_locks();
// Opening directory as given -> canonical git common directory.
PathMap<std::filesystem::path>& git_common_dir_cache();
// Opening directory as given -> git config snapshot taken there.
PathMap<std::shared_ptr<const GitConfigSnapshot>>& config_snapshot_cache();

// Canonical worktree directory -> canonical top-level directory / git directory / current
// branch (none when HEAD is detached). The first value stored for a directory stays; its
// first computation runs once while concurrent callers for that directory wait.
PathOnceMap<std::filesystem::path>& worktree_root_cache();
PathOnceMap<std::filesystem::path>& worktree_git_dir_cache();
PathOnceMap<std::optional<std::string>>& worktree_branch_cache();

}  // namespace qv::git
