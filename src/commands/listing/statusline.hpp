#pragma once
// One row filled completely for the status line: the list collection cut down to one row,
// with no table, no progress and no user-facing warnings, and a fixed wait of 120 seconds.

#include "commands/listing/collect/tasks.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::listing::collect {

// Fills `item` (a skeleton) in place: its commit, then, for a worktree row, every task of
// the context's task set; then its status symbols and statusline text. The context's
// default branch, branch snapshot and integration targets are completed when unset. Fails
// only when the scratch object store cannot be made; tasks still running after the wait
// are left behind.
Result<void> populate_item(const git::Repository& repo, ListItem& item, TaskContext context);

}  // namespace qv::commands::listing::collect
