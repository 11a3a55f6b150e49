#pragma once
// Finding the repository again after the current directory (a worktree) was removed: the
// directory lies in (or was deleted from) the trash of the repository that removed it, or the
// shell's PWD still names it, and an ancestor or its sibling is the main worktree or the bare
// repository that still lists it.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "errors/error.hpp"

namespace qv::git {
class Repository;
}

namespace qv::git::recover {

// The repository of the current directory, else the recovered one (flag true) after an
// info line (printed once per process); else the error of opening the current directory.
Result<std::pair<Repository, bool>> recover_deleted_cwd();
// `recover_deleted_cwd` without the flag: how every command that needs a repository opens
// it, so that a command run in a removed worktree goes on from the main worktree.
Result<Repository> current_or_recovered();
// Where to go after a failed command in a removed directory: `qv switch ^` when the default
// branch's worktree is usable, else `qv list`; none when no repository can be found.
std::optional<std::string> recover_or_default_branch();
// The current directory is gone, or lies in a repository's trash (`<git dir>/qv/trash/…`),
// where a worktree removed by another process took it.
bool current_dir_removed();
// The repository whose trash holds the current directory; else the repository that lists PWD
// as a worktree, found from PWD's ancestors; none while the current directory is not removed.
std::optional<Repository> find_existing_ancestor();
// The repository at a main worktree or a git directory; none for anything else.
std::optional<Repository> is_repository_dir(const std::filesystem::path& dir);
bool lists_worktree_path(const Repository& repo, const std::filesystem::path& path);

}  // namespace qv::git::recover
