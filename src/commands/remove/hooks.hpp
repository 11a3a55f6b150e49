#pragma once
// The hooks of removals (pre-remove, post-remove, and post-switch of the destination) as the
// removal handling sees them: collected and approved up front, run or queued per removal.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.hpp"

namespace qv::config {
struct UserConfig;
}
namespace qv::git {
class Repository;
}

namespace qv::commands::remove {

// The approved hook commands of one run's removals; empty when hooks are off.
struct RemovalHooks {
  bool enabled = false;
  // The worktrees that were removed, in order, for the background jobs started afterwards.
  std::vector<std::filesystem::path> removed;
};

// Fails, before anything is removed, when a removal would have to run configured
// pre-remove, post-remove or post-switch commands: running them is not built yet, and a
// removal that silently skipped them would report success for work it did not do.
Result<RemovalHooks> collect_removal_hooks(const git::Repository& repo, const config::UserConfig& config,
                                           bool run_hooks);

}  // namespace qv::commands::remove
