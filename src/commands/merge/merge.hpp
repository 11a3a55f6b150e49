#pragma once
// `qv merge [TARGET]`: what a forge's merge button does, in the repository at hand. The
// source branch's changes are committed or squashed, rebased onto the target, checked by the
// pre-merge hooks; then the target branch moves (fast-forward, or a merge commit), the merged
// worktree and branch are removed, and the post-* hooks start in the background. Nothing is
// fetched: the local target branch is what moves. A target strictly behind its upstream is
// merged through the upstream's commits; one that diverged from it is refused up front.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "commands/commit/commit.hpp"
#include "config/records/stage_mode.hpp"
#include "errors/error.hpp"
#include "hooks/foreground.hpp"
#include "hooks/context.hpp"

namespace qv::commands::merge {

struct MergeOptions {
  std::optional<std::string> branch;  // the source; the current worktree's branch when none
  std::optional<std::string> target;  // the default branch when none
  cli::MergeChoices choices;
  std::optional<qv::config::StageMode> stage;
  bool json = false;
  bool yes = false;
};

Result<void> handle_merge(const MergeOptions& options);

// What the merge decided before it changed anything, and how far it got.
struct MergePlan {
  commands::commit::GuidanceChoice guidance;
  const qv::hooks::CommitContext& context;
  std::filesystem::path root;  // the source worktree's root
  std::string target;
  std::optional<std::filesystem::path> target_worktree;  // the target branch's own worktree
  qv::hooks::CollectedHooks approved;
  commands::commit::HookMode hook_mode = commands::commit::HookMode::Run;
  qv::config::StageMode stage_mode = qv::config::StageMode::All;
  bool yes = false;
  bool needs_commit = false;
  bool will_squash = false;
  bool rebase = true, ff = true, remove = true;
  std::string branch;
  bool source_is_current = false;
  commands::commit::DeferredHooks deferred;

  bool committed = false, squashed = false, rebased = false, merged = false;
  std::optional<bool> removed;

  bool run_hooks() const { return hook_mode == commands::commit::HookMode::Run; }
};

Result<void> merge_flow(MergePlan& plan);

struct HookApproval {
  qv::hooks::CollectedHooks approved;  // no entries when nothing is to run
  commands::commit::HookMode mode = commands::commit::HookMode::Run;
};

struct ApprovalScope {
  std::filesystem::path source_root;
  std::filesystem::path target_side;  // the target's worktree, else the primary one
  bool verify = true;
  bool will_remove = false;
  bool removing_current = false;
  bool will_commit = false;
  bool yes = false;
};

// One approval for every hook the merge will run: pre-commit and post-commit (when it
// commits), pre-merge, pre-remove and post-remove (when it removes) of the source; post-merge
// of the target side, and its post-switch when the user's own worktree goes.
Result<HookApproval> approve_merge_hooks(const git::Repository& repo, const qv::config::UserConfig& config,
                                         const ApprovalScope& scope);

// The hook types collected for the source worktree, in order.
std::vector<errors::HookType> source_hook_types(bool will_commit, bool will_remove);

}  // namespace qv::commands::merge
