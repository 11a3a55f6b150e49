#pragma once
// The diff statistics between two revisions, shown in the gutter (the changes a fast-forward
// or merge commit brings in, after their commit graph).

#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/working_tree.hpp"

namespace qv::commands {

// `git --no-optional-locks diff-tree --ignore-submodules=none -r --find-renames --textconv
// <extra…> --end-of-options <base> <head>` in the worktree; its stdout.
Result<std::string> working_tree_diff(const git::WorkingTree& worktree, std::string_view base, std::string_view head,
                                      const std::vector<std::string>& extra_args);

// "--color=always", "--stat" and, when the terminal width is known, "--stat-width=<width-2>".
std::vector<std::string> diffstat_args();

// Writes the `--stat` of base..head in the gutter to stderr; nothing when there is no change.
Result<void> print_diffstat(const git::WorkingTree& worktree, std::string_view base, std::string_view head);

}  // namespace qv::commands
