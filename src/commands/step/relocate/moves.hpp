#pragma once
// Planning and carrying out the moves of `qv step relocate`: which targets are free, backups
// of blocking paths, and the order of the moves. A worktree whose target is still held by
// another candidate waits until that one has moved; a cycle is broken by parking one
// worktree in the staging directory and moving it last. Every target is checked right
// before the move into it, since `git worktree move` into an existing directory would put
// the worktree inside that directory and report success.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/step/relocate/types.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "git/types.hpp"

namespace qv::commands::step::relocate {

// Builds the plan: `<git common dir>/qv/staging/relocate` as the staging directory, the
// index of the candidates' current paths, and the targets held by a worktree outside the
// plan or by another path (blocked, or with `clobber` moved aside to a backup). Prints the
// planning warnings. Errors: the worktree list's, a failed backup's (earlier backups stay).
Result<RelocationPlan> plan_relocations(const git::Repository& repo, std::vector<RelocationCandidate> candidates,
                                        bool clobber);

// Performs the moves. On return, also after an error, the plan's `relocated` and `skipped`
// lists say what happened; no move is undone.
Result<void> relocate_worktrees(RelocationPlan& plan, const std::string& default_branch,
                                const std::optional<fs::path>& shell_cwd);

// Among the worktrees whose path holds `dir` (whole components, both sides canonicalised),
// the path of the one with the most components (the later one on a tie); none when no
// worktree holds it.
std::optional<fs::path> innermost_worktree_containing(const std::vector<git::WorktreeInfo>& worktrees,
                                                      const fs::path& dir);

// The shell's directory and the candidate whose worktree holds it.
struct ShellCwd {
  fs::path dir;
  size_t index = 0;
};

// After candidate `index` moved from `old_path` to `new_path`: when the shell was in it,
// records the directory the shell wrapper changes to; with only the legacy directive file,
// warns that the wrapper is out of date. Error: the directive file's.
Result<void> follow_shell_cwd(const std::optional<ShellCwd>& cwd, size_t index, const fs::path& old_path,
                              const fs::path& new_path);

}  // namespace qv::commands::step::relocate
