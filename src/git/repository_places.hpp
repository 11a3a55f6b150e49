#pragma once
// The places of a repository that nothing may be moved aside from or put over: its git
// directory and every listed worktree.

#include <filesystem>
#include <optional>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::git {

// The git directory (first) and every listed worktree, each in canonical form.
struct RepositoryPlaces {
  std::filesystem::path git_dir;
  std::vector<std::filesystem::path> worktrees;
};

Result<RepositoryPlaces> repository_places(const Repository& repo);

// A path in the form its own entry is moved or removed by: the parent resolved, the last
// component itself (a symbolic link there is the link, not what it names).
std::filesystem::path entry_form(const std::filesystem::path& p);

// The git directory or worktree an existing path lies inside, if any: such a path is
// never moved aside nor offered for removal.
std::optional<std::filesystem::path> protecting_place(const RepositoryPlaces& places, const std::filesystem::path& target);

// The git directory or listed worktree that `path` is, holds or lies inside (the path's own
// entry: a link there is the link), or none; nothing found so is ever moved aside.
Result<std::optional<std::filesystem::path>> repository_place_at(const Repository& repo, const std::filesystem::path& path);

}  // namespace qv::git
