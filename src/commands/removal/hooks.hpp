#pragma once
// The hooks of removals: pre-remove and post-remove of each removed worktree and the
// post-switch of the worktree the user is sent to, collected and approved before anything
// is removed; pre-remove then runs in the foreground before its worktree goes, post-remove
// and post-switch are queued for the background pipelines the caller starts afterwards.

#include <filesystem>
#include <vector>

#include "commands/removal/plan.hpp"
#include "errors/error.hpp"
#include "hooks/background.hpp"
#include "hooks/context.hpp"
#include "hooks/foreground.hpp"

namespace qv::config {
struct UserConfig;
}
namespace qv::git {
class Repository;
}

namespace qv::commands::removal {

// The approved commands of one run's removals; no entries when hooks are off or declined.
struct RemovalHooks {
  qv::hooks::CollectedHooks approved;
  qv::hooks::StdinMode input = qv::hooks::StdinMode::Inherit;  // what pre-remove commands read
  bool yes = false;
  bool offers_no_hooks = true;  // a failed pre-remove hints at --no-hooks (prune has no such flag)
};

// Whether the removal of `plan` runs pre-remove commands.
bool runs_pre_remove_hooks(const RemovalHooks& hooks, const removal::RemovalPlan::Worktree& plan);
// Adds the removal's entries: pre-remove and post-remove for its path, and post-switch for
// its destination when it removes the current worktree.
void collect_removal_hooks(qv::hooks::CollectedHooks& collected, const removal::RemovalPlan::Worktree& plan);

// `qv remove`: collects every worktree removal's hooks and asks approval once. A refusal
// prints "Commands declined, continuing removal without hooks" and leaves no entries; an
// approval error (no terminal to ask on) is the error, before anything is removed.
Result<RemovalHooks> approve_removal_hooks(const git::Repository& repo, const qv::config::UserConfig& config,
                                           const std::vector<const removal::RemovalPlan*>& plans, bool yes);

// Runs the approved pre-remove commands of the plan's worktree there, in the foreground;
// the first failing command is the error, and nothing has been removed.
Result<void> run_pre_remove_hooks(const RemovalHooks& hooks, const removal::RemovalPlan::Worktree& plan);

// Appends the removed path and the plan's post-remove groups (and, for the current
// worktree, the destination's post-switch groups) to the batch. The post-remove commands
// run in the destination: the removed directory is gone by then.
Result<void> queue_post_remove_hooks(const RemovalHooks& hooks, const removal::RemovalPlan::Worktree& plan,
                                     qv::hooks::PendingHooks& batch);

}  // namespace qv::commands::removal
