#include "commands/step/prune/hint.hpp"

#include "path/command.hpp"

namespace qv::commands::step::prune {

std::optional<std::string> remove_command_hint(const std::optional<std::filesystem::path>& worktree_path,
                                               bool different_hooks) {
  if (!worktree_path) return std::nullopt;
  // The literal "qv": the hint names the command, not the name this run was started under.
  return path::ShellCommand::qv(*worktree_path).arg("remove").text() +
         (different_hooks ? " (different hooks on branch)" : "");
}

}  // namespace qv::commands::step::prune
