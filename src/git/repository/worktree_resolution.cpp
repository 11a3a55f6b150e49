// Worktree resolution: an argument names a worktree by branch first and by path after, so
// a directory never shadows a branch of the same name.

#include <sys/stat.h>

#include <mutex>

#include "app_error/render_style.hpp"
#include "git/error.hpp"
#include "git/git.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/command.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/test_reset.hpp"

namespace qv::git {

namespace fs = std::filesystem;
using Resolved = ResolvedWorktree;

namespace {

// Branches already warned about in this process; `lock` guards `names`, as lookups may come from
// several threads.
struct WarnedBranches {
  std::mutex lock;
  std::set<std::string> names;
};
WarnedBranches g_warned;
// Exists for its initialiser, which registers the clearing, so that one test's warning does not
// silence the next one's.
[[maybe_unused]] const bool g_warned_reset = utils::on_reset_for_tests([] {
  std::lock_guard guard(g_warned.lock);
  g_warned.names.clear();
});

Resolved worktree(fs::path path, std::optional<std::string> branch) {
  // Worked out before `path` is moved from below; a path that cannot be canonicalized, such as a
  // missing directory, stands as given.
  fs::path canonical = path::canonicalize(path).value_or(path);
  return Resolved{Resolved::Worktree{std::move(path), std::move(branch), std::move(canonical)}};
}

}  // namespace

}  // namespace qv::git

namespace qv::git::repository::worktrees {

// Keeps the order of the list, which worktree_for_branch relies on when it takes the front.
// Detached worktrees have no branch and never match.
std::vector<fs::path> paths_with_branch(const std::vector<WorktreeInfo>& list, std::string_view branch) {
  std::vector<fs::path> out;
  for (const auto& w : list)
    if (w.branch && *w.branch == branch) out.push_back(w.path);
  return out;
}

std::set<std::string> duplicate_branches(const std::vector<WorktreeInfo>& list) {
  // An insert that fails means the branch was seen before: for a, b, a, a the result is just a.
  std::set<std::string> seen, twice;
  for (const auto& w : list)
    if (w.branch && !seen.insert(*w.branch).second) twice.insert(*w.branch);
  return twice;
}

// Warns once per branch and process, however often the branch is looked up. `paths` must start
// with the worktree in use, as the text calls the first one used.
void warn_duplicate_branch(std::string_view branch, const std::vector<fs::path>& paths) {
  {
    // Held for the check and insert only, so that of two threads one prints, and formatting and
    // output happen outside the lock.
    std::lock_guard guard(g_warned.lock);
    if (!g_warned.names.insert(std::string(branch)).second) return;
  }
  std::string listed;
  for (const auto& p : paths) {
    if (!listed.empty()) listed += '\n';
    listed += path::format_path_for_display(p);
  }
  std::string text = styling::warning_message("Branch " + styling::bold(branch) + " is checked out in " +
                                              std::to_string(paths.size()) + " worktrees; qv uses the first:");
  text += '\n';
  text += styling::format::format_with_gutter(listed);
  // Starts at 1 because the first path is the one kept: three worktrees give two hints.
  for (size_t i = 1; i < paths.size(); ++i) {
    text += '\n';
    text += styling::hint_message("To drop a duplicate, run " +
                                  styling::underline(path::ShellCommand::qv().arg("remove").path(paths[i])));
  }
  output::eprintln(text);
}

}  // namespace qv::git::repository::worktrees

namespace qv::git {

// Handles the shorthands `-` and `@` first; anything else, and a shorthand that leads nowhere,
// goes through name expansion and then resolve_expanded_name.
Result<Resolved> resolve_worktree_arg(const Repository& repo, std::string_view argument) {
  std::string_view trimmed = trim_trailing_separators(argument);
  if (trimmed == "-") {
    QV_TRY(auto previous, previous_branch(repo));
    if (previous) return worktree(previous->first, previous->second);
  } else if (trimmed == "@") {
    WorkingTree here = repo.current_worktree();
    QV_TRY(fs::path root, here.root_checked());
    // The list is searched before answering, since it supplies the branch that goes with the root.
    QV_TRY(const std::vector<WorktreeInfo>* list, list_worktrees(repo));
    for (const auto& w : *list)
      if (path::same_path(w.path, root)) return worktree(w.path, w.branch);
    // The root is not in the list: it is still a directory if git says it is inside a work tree,
    // otherwise `@` is tried as a name.
    QV_TRY(RevParseFacts facts, WorkingTree(root, repo).prime_rev_parse_cache());
    if (facts.inside_work_tree) return Resolved{Resolved::Directory{root}};
  }
  QV_TRY(ExpandedName expanded, resolve_worktree_name(repo, trimmed));
  return resolve_expanded_name(repo, expanded);
}

// Tries the branch, then a registered worktree's path, then a plain directory. BranchOnly is what
// remains and does not mean that the branch exists; resolve_worktree_or_branch checks that itself.
Result<Resolved> resolve_expanded_name(const Repository& repo, const ExpandedName& expanded) {
  QV_TRY(auto by_branch, worktree_for_branch(repo, expanded.name));
  if (by_branch) return worktree(*by_branch, expanded.name);
  // A name that is not the argument as typed is never tried as a path.
  if (!expanded.is_argument) return Resolved{Resolved::BranchOnly{expanded.name}};
  QV_TRY(auto by_path, worktree_at_user_path(repo, expanded.name));
  if (by_path) return worktree(by_path->first, by_path->second);
  if (auto dir = unregistered_directory(repo, expanded.name)) return Resolved{Resolved::Directory{*dir}};
  return Resolved{Resolved::BranchOnly{expanded.name}};
}

// Like resolve_worktree_arg, but only a worktree will do; the other outcomes become errors that
// tell a directory, a branch without a worktree and an unknown name apart.
Result<WorktreeAt> resolve_worktree_or_branch(const Repository& repo, std::string_view argument) {
  QV_TRY(Resolved r, resolve_worktree_arg(repo, argument));
  if (auto* w = std::get_if<Resolved::Worktree>(&r.value)) return WorktreeAt{w->path, w->branch};
  if (auto* d = std::get_if<Resolved::Directory>(&r.value))
    return Error::of(GitError(GitError::WorktreeNotFoundAtPath{d->path}));
  const std::string& branch = std::get<Resolved::BranchOnly>(r.value).branch;
  // The full ref keeps a tag or remote branch of the same name from counting. A lookup that fails
  // is reported like a branch that is not there.
  auto exists = rev_parse_commit(repo, "refs/heads/" + branch);
  if (exists && *exists) return Error::of(GitError(GitError::WorktreeNotFound{branch}));
  return Error::of(GitError(GitError::WorktreeSelectorNotFound{branch}));
}

// A name without a worktree is returned unchecked, so callers must not assume that the branch
// exists. `action` only words the detached error.
Result<std::string> resolve_branch_arg(const Repository& repo, std::string_view argument, std::string_view action) {
  QV_TRY(Resolved r, resolve_worktree_arg(repo, argument));
  if (auto* b = std::get_if<Resolved::BranchOnly>(&r.value)) return b->branch;
  if (auto* d = std::get_if<Resolved::Directory>(&r.value))
    return Error::of(GitError(GitError::WorktreeNotFoundAtPath{d->path}));
  const auto& w = std::get<Resolved::Worktree>(r.value);
  if (w.branch) return *w.branch;
  // The path is left out for the current worktree and given for another one, where the user could
  // not tell which is detached.
  QV_TRY(bool current, worktree_containing(repo, w.path));
  if (current) return Error::of(GitError(GitError::DetachedHead{std::string(action), std::nullopt}));
  return Error::of(GitError(GitError::DetachedHead{
      std::string(action) + " — " + app_error::style::bold(path::format_path_for_display(w.path)) + " is detached",
      w.path}));
}

Result<std::optional<fs::path>> worktree_for_branch(const Repository& repo, std::string_view branch) {
  QV_TRY(const std::vector<WorktreeInfo>* list, list_worktrees(repo));
  auto paths = repository::worktrees::paths_with_branch(*list, branch);
  if (paths.empty()) return std::optional<fs::path>();
  // More than one worktree can hold a branch; the first listed is used, and the warning says so.
  if (paths.size() > 1) repository::worktrees::warn_duplicate_branch(branch, paths);
  return std::optional<fs::path>(paths.front());
}

// No worktree is a plain empty result, while one that is registered but stale is an error, so a
// path returned here was not stale when checked.
Result<std::optional<fs::path>> require_worktree_for_branch(const Repository& repo, std::string_view branch) {
  QV_TRY(auto found, worktree_for_branch(repo, branch));
  if (!found) return found;
  QV_TRY(bool stale, is_stale_worktree_path(repo, *found));
  if (!stale) return found;
  return Error::of(GitError::for_branch_without_worktree(*found, std::string(branch)));
}

// Returns the path as listed, not the caller's spelling, so that later comparisons and messages
// use git's form.
Result<std::optional<WorktreeAt>> worktree_at_path(const Repository& repo, const fs::path& path) {
  QV_TRY(const std::vector<WorktreeInfo>* list, list_worktrees(repo));
  for (const auto& w : *list)
    if (path::same_path(w.path, path)) return std::optional<WorktreeAt>(WorktreeAt{w.path, w.branch});
  return std::optional<WorktreeAt>();
}

Result<std::optional<WorktreeAt>> worktree_at_user_path(const Repository& repo, std::string_view argument) {
  return worktree_at_path(repo, path::resolve_user_path(fs::path(std::string(argument))));
}

std::optional<fs::path> unregistered_directory(const Repository& repo, std::string_view argument) {
  // Whatever could be a branch name is left to be one, even if a directory of that name exists;
  // the directory has to be given in a form no branch can have, such as `./docs`.
  if (is_valid_branch_name(argument)) return std::nullopt;
  fs::path dir = path::resolve_user_path(fs::path(std::string(argument)));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // A listing that fails gives none as well, since it cannot be ruled out that the directory is
  // registered.
  if (auto listed = worktree_at_path(repo, dir); !listed || *listed) return std::nullopt;
  struct stat dot {};
  // lstat, so that even a dangling `.git` link counts: a directory with any `.git` entry is not a
  // plain one.
  if (::lstat((dir / ".git").c_str(), &dot) == 0) return std::nullopt;
  return dir;
}

Result<bool> worktree_containing(const Repository& repo, const fs::path& path) {
  return path::same_path(path, repo.current_worktree().root());
}

// Stale means that the path cannot be reached, whatever the reason, or that git lists it as
// prunable though something is there, as when only its `.git` is missing. An existing path that is
// not listed is not stale.
Result<bool> is_stale_worktree_path(const Repository& repo, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  QV_TRY(const std::vector<WorktreeInfo>* list, list_worktrees(repo));
  for (const auto& w : *list)
    if (w.prunable && path::same_path(w.path, path)) return true;
  return false;
}

// A bare repository has no main checkout, so the default branch's worktree takes its place, and
// there may be none. An unset core.bare counts as not bare.
Result<std::optional<fs::path>> primary_worktree(const Repository& repo) {
  QV_TRY(auto bare, repo.config_value("core.bare"));
  if (bare && parse_bool(*bare)) {
    auto branch = repo.default_branch();
    if (!branch) return std::optional<fs::path>();
    return worktree_for_branch(repo, *branch);
  }
  QV_TRY(fs::path root, repo.worktree_root());
  return std::optional<fs::path>(std::move(root));
}

// Falls back to the repository's root where primary_worktree finds none, which happens only for a
// bare repository.
Result<fs::path> primary_worktree_or_root(const Repository& repo) {
  QV_TRY(auto primary, primary_worktree(repo));
  if (primary) return *primary;
  return repo.worktree_root();
}

}  // namespace qv::git
