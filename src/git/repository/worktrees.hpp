#pragma once
// The worktrees of a repository: the list git keeps (once per handle's cells), a worktree
// found from a command's argument, the operation in progress in one, and the administration
// entries under the git common directory.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/resolution.hpp"
#include "git/types.hpp"

namespace qv::git {

// A linked worktree's administration directory under <git common dir>/worktrees/ and the
// worktree directory its `gitdir` file names.
struct WorktreeAdminEntry {
  std::filesystem::path admin_dir;
  std::filesystem::path worktree;
};

// What a worktree's index holds: an operation in progress, staged changes, or nothing.
struct WorktreeStagedState {
  enum class Kind { InProgress, Staged, Clean };
  Kind kind = Kind::Clean;
  std::optional<OperationState> operation;  // set for InProgress
  bool operator==(const WorktreeStagedState&) const = default;
};

// Worktree resolution (worktree_resolution.cpp): by branch first, then by path.
Result<ResolvedWorktree> resolve_worktree_arg(const Repository& repo, std::string_view argument);
Result<ResolvedWorktree> resolve_expanded_name(const Repository& repo, const ExpandedName& expanded);
Result<WorktreeAt> resolve_worktree_or_branch(const Repository& repo, std::string_view argument);
Result<std::string> resolve_branch_arg(const Repository& repo, std::string_view argument, std::string_view action);
Result<std::optional<std::filesystem::path>> worktree_for_branch(const Repository& repo, std::string_view branch);
Result<std::optional<std::filesystem::path>> require_worktree_for_branch(const Repository& repo, std::string_view branch);
Result<std::optional<WorktreeAt>> worktree_at_path(const Repository& repo, const std::filesystem::path& path);
Result<std::optional<WorktreeAt>> worktree_at_user_path(const Repository& repo, std::string_view argument);
// An existing directory (not a link) named by text that is no valid branch name, holding
// no listed worktree and no ".git" entry.
std::optional<std::filesystem::path> unregistered_directory(const Repository& repo, std::string_view argument);
Result<bool> worktree_containing(const Repository& repo, const std::filesystem::path& path);
Result<bool> is_stale_worktree_path(const Repository& repo, const std::filesystem::path& path);
Result<std::optional<std::filesystem::path>> primary_worktree(const Repository& repo);
Result<std::filesystem::path> primary_worktree_or_root(const Repository& repo);

// The worktree list (worktrees.cpp), read once per handle's cells.
Result<const std::vector<WorktreeInfo>*> list_worktrees(const Repository& repo);
// `list_worktrees`, with the records handed to `on_records` as git writes them (those of one
// piece of its output together, in listing order, bare entries left out), on the thread
// that reads them, before the list is complete; a list known already is handed over whole.
// A streamed record lacks only what needs the whole list: the branch of a detached worktree
// in the middle of a rebase.
Result<const std::vector<WorktreeInfo>*> list_worktrees_streamed(const Repository& repo,
    const std::function<void(std::vector<WorktreeInfo>)>& on_records);
void resolve_worktree_git_dirs(const Repository& repo, std::vector<WorktreeInfo>& records);
void prefill_worktree_facts(const std::vector<WorktreeInfo>& records);

// The git operation in progress in the worktree at the opening directory.
Result<std::optional<OperationState>> current_operation_state(const Repository& repo);
// `OperationInProgress` ("Cannot <operation>: …") while a merge, rebase, cherry-pick,
// revert or bisect is under way in that worktree.
Result<void> ensure_no_operation_in_progress(const Repository& repo, std::string_view operation);

// Worktree administration (worktree_admin.cpp).
Result<WorktreeAdminEntry> worktree_admin_dir(const Repository& repo, const std::filesystem::path& worktree);
// Deletes the administration entry of a worktree whose directory is gone, under the
// worktree lock; refused for a locked entry or one whose worktree still has `.git`. With
// `keep_in` (a directory on its way to deletion), the entry is moved into it instead, and
// deleted here only when it cannot be.
Result<void> worktree_prune_state(const Repository& repo, const std::filesystem::path& worktree,
                                  const std::optional<std::filesystem::path>& keep_in = std::nullopt);
// `git worktree remove`, forced when asked or when initialized submodules need it.
Result<void> remove_worktree(const Repository& repo, const std::filesystem::path& worktree, bool force);
Result<WorktreeStagedState> worktree_has_staged_changes(const Repository& repo, const std::filesystem::path& worktree);

}  // namespace qv::git
