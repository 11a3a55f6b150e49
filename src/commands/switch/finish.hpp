#pragma once
// The last step of a switch, once the target worktree exists: the outcome is shown, the shell
// is sent there (or told why it cannot follow), the post-switch and post-start hooks start in
// the background, and the `--execute` program runs in the worktree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/switch/types.hpp"
#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "commands/planned_hooks.hpp"
#include "git/repository/repository.hpp"
#include "hooks/foreground.hpp"
#include "output/switch_render.hpp"

namespace qv::commands::switch_ {

struct SwitchFinishContext {
  const git::Repository& repository;
  const SwitchResult& result;
  const SwitchOptions& options;
  const qv::config::UserConfig& config;
  std::string source_branch;         // empty when detached or unknown
  std::string source_worktree_path;  // as the hook shell sees it; empty when unknown
  std::optional<PrInfo> pr;
  bool hooks_approved = false;
  const qv::hooks::CollectedHooks& approved_hooks;
  bool cwd_removed = false;  // the shell's directory was a removed worktree: no subdirectory to keep
};

// The rendering's view of a switch result.
output::handlers::SwitchOutcome switch_outcome(const SwitchResult& result);

// What the rendering asks of the shell wrapper's set-up.
output::handlers::ShellIntegration shell_integration();

// "To customize worktree locations, run qv config create", once per repository, when no
// worktree-path is configured for it.
void print_worktree_path_hint();

Result<void> finish_switch(const SwitchFinishContext& ctx);

}  // namespace qv::commands::switch_
