#pragma once
// The command `step prune` offers for removing one of its candidates by itself.

#include <filesystem>
#include <optional>
#include <string>

namespace qv::commands::step::prune {

// "qv -C {path} remove", with " (different hooks on branch)" after it when the candidate's
// branch has different hooks; none for a candidate without a worktree. The path is shown as
// for display (home as "~", quoted for a shell when it needs it).
std::optional<std::string> remove_command_hint(const std::optional<std::filesystem::path>& worktree_path,
                                               bool different_hooks);

}  // namespace qv::commands::step::prune
