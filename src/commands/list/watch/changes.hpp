#pragma once
// What a change between two snapshots of a watched list touches: the rows of some worktrees
// and branches, or everything. A linked worktree's HEAD or index is its row, the common
// directory's HEAD or index the main worktree's row, a moved branch ref the rows of that
// branch, the configuration the rows whose marker it changed (which only reading it again
// tells); a ref or worktree that appeared or went, a worktree's lock, packed-refs and the
// remote branches concern every row.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/listing/collect/rows.hpp"
#include "commands/list/watch/snapshot.hpp"

namespace qv::commands::list::watch {

struct Touched {
  bool main_worktree = false;
  std::vector<std::string> worktree_entries;  // names under worktrees/
  std::vector<std::string> branches;          // local branch names
  bool config = false;                        // the git configuration
};

// None when the change concerns every row.
std::optional<Touched> touched_by(const Snapshot& before, const Snapshot& after);

// The rows to collect again, the linked worktrees found by their entries' `gitdir` files
// under `common_dir`; none when the change concerns every row or an entry names no worktree.
std::optional<listing::collect::RowTargets> rows_touched(const Snapshot& before, const Snapshot& after,
                                                const std::filesystem::path& common_dir);

}  // namespace qv::commands::list::watch
