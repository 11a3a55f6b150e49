// Branch arguments: the shortcuts "-", "^" and "@", the previous switch target, and the
// targets of the commands that omit a branch to mean the default one.

#include "app_error/render_style.hpp"
#include "git/error.hpp"
#include "git/git.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {

// The head a worktree listing shows for a branch without commits; `default_branch_error` compares
// against it.
const std::string kZeroOid(40, '0');

}  // namespace

// An argument made only of separators comes back whole, so "/" never turns into an empty name,
// while "feature//" becomes "feature".
std::string_view trim_trailing_separators(std::string_view argument) {
  size_t end = argument.find_last_not_of("/\\");
  if (end == std::string_view::npos) return argument;
  return argument.substr(0, end + 1);
}

// The flag in the result is true when the name is still the user's own text, which callers may
// then also try as a path. Trimming comes first, so "-/" counts as the shortcut "-".
Result<ExpandedName> resolve_worktree_name(const Repository& repo, std::string_view argument) {
  std::string_view name = trim_trailing_separators(argument);
  if (name.size() != 1) return ExpandedName{std::string(name), true};
  if (name == "-") {
    auto history = repo.config_value("quorvel.history");
    // A failed read, a missing setting and an empty value all end in the same error.
    if (history && *history && !(*history)->empty()) return ExpandedName{**history, false};
    return Error::of(GitError(GitError::Other{"No previous branch found in history; to see available worktrees, run " +
                                              app_error::style::bold("qv list")}));
  }
  if (name == "^") {
    auto branch = repo.default_branch();
    if (!branch) return missing_default_branch_error();
    return ExpandedName{*branch, false};
  }
  if (name == "@") {
    auto branch = repo.current_worktree().branch();
    if (!branch)
      return Error::of(GitError(GitError::DetachedHead{std::string("resolve @ to current branch"), std::nullopt}));
    return ExpandedName{*branch, false};
  }
  return ExpandedName{std::string(name), true};
}

// The stored path leads to a worktree, which counts only while its branch still equals the stored
// one. Nothing stored, or no worktree there, is an empty result and not an error.
Result<std::optional<WorktreeAt>> previous_branch(const Repository& repo) {
  QV_TRY(auto path, repo.config_value("quorvel.history-path"));
  if (!path) return std::optional<WorktreeAt>();
  QV_TRY(auto found, worktree_at_path(repo, fs::path(*path)));
  if (!found) return std::optional<WorktreeAt>();
  std::optional<std::string> stored;
  // A failed read here counts as no stored branch, whereas a failed read of the path above is
  // returned as an error.
  if (auto h = repo.config_value("quorvel.history"); h && *h && !(*h)->empty()) stored = **h;
  // A worktree that has switched branches since is no longer the previous target.
  if (found->second == stored) return found;
  return std::optional<WorktreeAt>();
}

namespace {
// The argument expanded, or the default branch when there is none.
Result<ExpandedName> target_name(const Repository& repo, const std::optional<std::string>& argument) {
  // An argument that is present but empty is expanded as it stands; only an absent one means the
  // default branch.
  if (argument) return git::resolve_worktree_name(repo, *argument);
  auto branch = repo.default_branch();
  if (!branch) return missing_default_branch_error();
  return ExpandedName{*branch, false};
}
}  // namespace

// Expands only: nothing here checks that the name exists.
Result<std::string> resolve_branch_name(const Repository& repo, const std::optional<std::string>& argument) {
  QV_TRY(ExpandedName e, target_name(repo, argument));
  return std::move(e.name);
}

// Accepts whatever resolves to a commit, a tag or an id as well as a branch, and returns it as
// written. Only then is the name tried as a worktree path, so a ref wins over a directory of the
// same name.
Result<std::string> resolve_target_branch(const Repository& repo, const std::optional<std::string>& argument) {
  QV_TRY(ExpandedName e, target_name(repo, argument));
  QV_TRY(bool commit, rev_parse_commit(repo, e.name));
  if (commit) return e.name;
  // Names that came from a shortcut or the default branch are never read as paths.
  if (e.is_argument) {
    QV_TRY(auto found, worktree_at_user_path(repo, e.name));
    if (found && found->second) return *found->second;
  }
  // The default branch is blamed only when the user named nothing; a "^" that does not resolve is
  // reported as a missing reference.
  if (argument) return Error::of(GitError(GitError::ReferenceNotFound{e.name, std::nullopt}));
  return default_branch_error(repo, e.name);
}

// Stricter than `resolve_target_branch`: the name must be a local branch or the path of a worktree
// that has one checked out, so a tag or a commit id is refused.
Result<std::string> resolve_target_ref(const Repository& repo, const std::optional<std::string>& argument) {
  QV_TRY(ExpandedName e, target_name(repo, argument));
  QV_TRY(bool local, local_branch_exists(repo, e.name));
  if (local) return e.name;
  if (e.is_argument) {
    QV_TRY(auto found, worktree_at_user_path(repo, e.name));
    if (found) {
      // A worktree without a branch gets its own error here, naming its path, instead of falling
      // through to a missing branch.
      if (found->second) return *found->second;
      return Error::of(GitError(GitError::DetachedHead{
          "use " + app_error::style::bold(path::format_path_for_display(found->first)) + " as a target", found->first}));
    }
  }
  if (!argument) return default_branch_error(repo, e.name);
  // Checked before the missing branch is reported, so a directory that is no worktree gets the
  // more exact message.
  if (auto dir = unregistered_directory(repo, e.name)) return Error::of(GitError(GitError::WorktreeNotFoundAtPath{*dir}));
  return Error::of(GitError(
      GitError::BranchNotFound{e.name, is_valid_branch_name(e.name), std::nullopt, detect_forge_platform(repo)}));
}

// Tells a default branch without commits from one that is gone. Only a worktree with the branch
// checked out can show the former; a failed listing therefore reports it as stale.
Error default_branch_error(const Repository& repo, const std::string& branch) {
  if (auto list = list_worktrees(repo))
    for (const auto& w : **list)
      if (w.branch == branch && w.head == kZeroOid) return Error::of(GitError(GitError::UnbornDefaultBranch{branch}));
  return Error::of(GitError(GitError::StaleDefaultBranch{branch}));
}

Result<bool> local_branch_exists(const Repository& repo, const std::string& name) {
  // The full prefix keeps a tag or remote-tracking branch of the same name from answering.
  return rev_parse_commit(repo, "refs/heads/" + name);
}

}  // namespace qv::git
