#pragma once
// `qv step diff`: everything a worktree's branch would bring into its target (committed,
// staged, unstaged and untracked changes) as one `git diff` against the merge base, written
// straight to the terminal or pipe. Untracked files show as added through a temporary index;
// the real one is not touched.

#include <optional>
#include <string>
#include <vector>

#include "errors/error.hpp"

namespace qv::commands::step::diff {

Result<void> handle_diff(const std::optional<std::string>& branch, const std::optional<std::string>& target,
                         const std::vector<std::string>& extra_args);

}  // namespace qv::commands::step::diff
