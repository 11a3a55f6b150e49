#include "commands/step/prune/hint.hpp"

#include <fmt/format.h>

#include "path/path.hpp"

namespace qv::commands::step::prune {

std::optional<std::string> remove_command_hint(const std::optional<std::filesystem::path>& worktree_path,
                                               bool different_hooks) {
  if (!worktree_path) return std::nullopt;
  // The literal "qv": the hint names the command, not the name this run was started under.
  return fmt::format("qv -C {} remove{}", path::format_path_for_command(*worktree_path),
                     different_hooks ? " (different hooks on branch)" : "");
}

}  // namespace qv::commands::step::prune
