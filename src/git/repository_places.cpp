/*
 * Gathers the git directory and the listed worktrees as canonical paths and tests a given path
 * against them. Both tests first put the path through entry_form, so that parents are compared
 * resolved while a final symbolic link stays itself. One test takes places gathered earlier and
 * asks whether the path lies inside one; the other gathers them afresh and also catches a path
 * that holds one.
 */
#include "git/repository_places.hpp"

#include "git/repository/worktrees.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"

namespace qv::git {

namespace fs = std::filesystem;

Result<RepositoryPlaces> repository_places(const Repository& repo) {
  QV_TRY(const std::vector<WorktreeInfo>* list, git::list_worktrees(repo));
  RepositoryPlaces out{path::canonicalize_lenient(repo.git_common_dir()), {}};
  std::vector<fs::path> listed;
  listed.reserve(list->size());
  for (const auto& w : *list) listed.push_back(w.path);
  // Worktrees beside each other share their parent: it is resolved once.
  auto resolved = path::canonicalize_all(listed);
  for (size_t i = 0; i < listed.size(); ++i)
    out.worktrees.push_back(resolved[i] ? std::move(*resolved[i]) : path::canonicalize_lenient(listed[i]));
  return out;
}

fs::path entry_form(const fs::path& p) {
  // A trailing slash leaves an empty last component: "a/b/" is cut to "a/b", or else b would count
  // as the parent and be resolved.
  fs::path trimmed = p;
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  if (!trimmed.has_relative_path()) return path::canonicalize_lenient(trimmed);
  return path::canonicalize_lenient(trimmed.parent_path()) / trimmed.filename();
}

std::optional<fs::path> protecting_place(const RepositoryPlaces& places, const fs::path& target) {
  fs::path t = entry_form(target);
  if (path::lies_inside(t, places.git_dir)) return places.git_dir;
  for (const auto& w : places.worktrees)
    if (path::lies_inside(t, w)) return w;
  return std::nullopt;
}

Result<std::optional<fs::path>> repository_place_at(const Repository& repo, const fs::path& path) {
  QV_TRY(RepositoryPlaces places, repository_places(repo));
  fs::path t = entry_form(path);
  std::vector<fs::path> all = places.worktrees;
  // Put first, so that a path inside /r/.git is answered with the git directory and not with the
  // worktree /r around it.
  all.insert(all.begin(), places.git_dir);
  for (const auto& p : all)
    if (path::same_path(t, p) || path::lies_inside(p, t) || path::lies_inside(t, p)) return std::optional<fs::path>(p);
  return std::optional<fs::path>();
}

}  // namespace qv::git
