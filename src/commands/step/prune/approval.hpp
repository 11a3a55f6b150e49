#pragma once
// Which removal hooks `qv step prune` may run. It never asks: with `--yes` every collected
// command runs; otherwise the project commands the approvals file lacks are listed per hook
// type, the candidates whose removal would need them are skipped "(approval required)", and
// the notes at the end say how to approve or remove them one by one.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/removal/hooks.hpp"
#include "commands/step/prune/types.hpp"
#include "errors/error.hpp"
#include "git/types.hpp"

namespace qv::config {
struct UserConfig;
struct Approvals;
}
namespace qv::git {
class Repository;
}

namespace qv::commands::step::prune {

struct PruneHooks {
  removal::RemovalHooks hooks;  // the entries that may run
  // The project's commands without approval, each once, in configured order.
  std::vector<std::string> unapproved_pre_remove;
  std::vector<std::string> unapproved_post_remove;
  std::vector<std::string> unapproved_post_switch;
  std::optional<std::string> project_config_text;  // the current worktree's project file

  // A removal of a worktree would run a command nobody approved.
  bool removal_needs_approval() const { return !unapproved_pre_remove.empty() || !unapproved_post_remove.empty(); }
};

// One worktree skipped for approval, and whether its project file differs from the current one.
struct ApprovalRequired {
  std::filesystem::path path;
  bool different_hooks = false;
};

// Collects pre-remove and post-remove of every worktree candidate (and post-switch of the
// primary worktree when the current one is a candidate) and settles what may run.
Result<PruneHooks> settle_prune_hooks(const git::Repository& repo, const qv::config::UserConfig& config,
                                      const std::vector<PruneCandidate>& candidates,
                                      const std::vector<git::WorktreeInfo>& worktrees,
                                      const std::filesystem::path& current_root, bool yes);

// The record of a worktree skipped for approval.
ApprovalRequired approval_required_for(const std::filesystem::path& path, const PruneHooks& hooks);

// (title, body) notes: the commands to pre-approve, then the removals to run one by one.
// `elsewhere`: the repository's directory, which the approval command names with -C, when the
// run stands in another repository.
std::vector<std::pair<std::string, std::string>> build_hook_notes(
    const PruneHooks& hooks, const std::vector<ApprovalRequired>& skipped,
    const std::optional<std::filesystem::path>& elsewhere = std::nullopt);

}  // namespace qv::commands::step::prune
