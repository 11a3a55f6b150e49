#pragma once
// `qv list statusline`: the current worktree's row on one line of styled cells fitted to the
// terminal, or as the one-item list document. Colour is always on and no configuration
// warning is printed, so the line reads the same on a pipe.

#include <optional>

#include "cli/values.hpp"
#include "commands/listing/model/item.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::statusline {

Result<void> run(cli::StatuslineFormat format);

// A fresh row for the listed worktree that holds `tree`'s top directory, every fact still to
// be collected; none when the worktree is not listed.
Result<std::optional<listing::model::ListItem>> current_worktree_item(const git::Repository& repo,
                                                                   const git::WorkingTree& tree);

// The `json` output without a row: the envelope with no items, or "[]" for schema 1.
Result<void> print_json(int schema, const git::Repository& repo, bool ci_requested, bool summary_requested);

}  // namespace qv::commands::statusline
