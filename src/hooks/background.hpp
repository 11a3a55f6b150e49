#pragma once
// Background (post-*) hooks: a command plans them as `HookGroup`s and, when its own work is
// done, `spawn_hook_pipeline` announces them ("◎ Running post-start: user; install (project)
// @ <path>") and starts each group as one detached `qv hook run-pipeline` child fed the
// group's `PipelineSpec` on stdin. Nothing waits for the children.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "hooks/foreground.hpp"

namespace qv::hooks {

// Starts the groups. Groups whose worktree was removed are skipped with a warning; a child
// that cannot be started is a warning too. The error: a spec that cannot be written, or the
// program's own executable not found (groups started before keep running).
Result<void> spawn_hook_pipeline(const git::Repository& repo, std::vector<HookGroup> groups,
                                 const std::vector<std::filesystem::path>& removed_worktrees, bool announce_branch);

// Background hooks an operation planned and has not started. The owner calls `start` when
// its work is done; whatever is still held when the record is destroyed (the operation left
// early) is started then, a failure printed as the warning "Failed to spawn pending hooks: …".
class PendingHooks {
 public:
  PendingHooks() = default;
  explicit PendingHooks(git::Repository repo, bool announce_branch = false);
  PendingHooks(const PendingHooks&) = delete;
  PendingHooks& operator=(const PendingHooks&) = delete;
  ~PendingHooks();

  std::vector<HookGroup>& groups() { return groups_; }
  const std::vector<HookGroup>& groups() const { return groups_; }
  std::vector<std::filesystem::path>& removed_worktrees() { return removed_worktrees_; }
  bool empty() const { return groups_.empty(); }
  void set_repository(git::Repository repo) { repo_ = std::move(repo); }

  // Takes the groups out (leaving none) and starts them.
  Result<void> start();
  // Takes the groups out without starting them.
  std::vector<HookGroup> take();

 private:
  // `start`, a failure printed as a warning (at destruction).
  bool start_or_warn();

  std::vector<HookGroup> groups_;
  std::vector<std::filesystem::path> removed_worktrees_;
  std::optional<git::Repository> repo_;
  bool announce_branch_ = false;
};

// The description of one group's commands: "user", "user ×3", or the names in bold joined
// by " & " within a step and ", " between steps, "…"/"…×N" for unnamed runs, then the source
// in parentheses.
std::string announce_hooks(const HookSelection& steps);

// The names of an alias's steps: per step its named commands in bold joined by " & ", the
// steps joined by ", ".
std::string format_step_names(const std::vector<std::vector<std::optional<std::string>>>& steps);

}  // namespace qv::hooks
