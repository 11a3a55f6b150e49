#pragma once
// What a worktree's checkout is in the middle of, read from its git directory, and the
// small parsers that the status queries of a worktree share.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/working_tree_state.hpp"

namespace qv::git::working_tree {

// The operation in progress in the checkout whose git directory is `git_dir`; never fails
// (unreadable entries count as absent).
std::optional<OperationState> operation_state_at(const std::filesystem::path& git_dir);

// The lock state recorded in `<git_dir>/locked`: none when the file is missing.
Result<LockState> read_lock_state(const std::filesystem::path& git_dir);

// Lines of `git status --porcelain` output, without line ends; no empty entry after a final
// line feed.
std::vector<std::string> split_status_lines(std::string_view text);
// The path a line of `git status --porcelain` names (of a rename or copy, the new one), git's
// quoting undone; none for a line that names none.
std::optional<std::string> status_line_path(std::string_view line);

// What this process remembers of each worktree's checkout (its status snapshot and current
// branch) forgotten, so that the next question asks git again: a watched list refreshing.
void forget_checkout_state(const std::vector<std::filesystem::path>& worktrees);

}  // namespace qv::git::working_tree
