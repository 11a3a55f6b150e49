#pragma once
// The last step of `qv merge`, after the target branch moved: whether the merged worktree is
// removed (and why it stays when it does), the removal handed to the removal handling in the
// background, and the post-merge hooks planned for the merge to start with the rest.

#include <filesystem>
#include <optional>
#include <string>

#include "commands/step_result.hpp"
#include "hooks/background.hpp"
#include "hooks/foreground.hpp"

namespace qv::config {
struct UserConfig;
}
namespace qv::git {
class Repository;
}

namespace qv::commands::merge::finish {

struct FinishContext {
  std::optional<std::filesystem::path> target_worktree;  // the target branch's own worktree
  std::string source_branch;
  std::string target_branch;
  const qv::hooks::CollectedHooks& approved;  // the merge's approved hook commands
  bool is_current = false;                    // the process stands in the source worktree
  bool remove = true;
  bool run_hooks = true;
  bool yes = false;
};

// Whether the source worktree was removed; an error may carry that answer.
using FinishResult = StepResult<bool>;

// `repo` is opened in the source worktree at `source_path`; the post-remove, post-switch and
// post-merge groups go to `deferred`.
FinishResult finish_after_merge(const git::Repository& repo, const config::UserConfig& config,
                                const std::filesystem::path& source_path, qv::hooks::PendingHooks& deferred,
                                const FinishContext& context);

}  // namespace qv::commands::merge::finish
