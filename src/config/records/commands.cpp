/*
 * Gives the commands of a step as one span and builds steps from tables of named commands.
 */
#include "config/records/commands.hpp"

#include "config/describe/describe.hpp"

namespace qv::config {

std::span<const CommandEntry> CommandStep::commands() const {
  // A span of length one over the stored command; it must not outlive the step.
  if (const auto* single = std::get_if<Single>(&step)) return {&single->command, 1};
  return std::get<Concurrent>(step).commands;
}

CommandStep CommandConfig::into_pipeline_step(NamedCommands commands) {
  // The name is kept, though the step is not concurrent.
  if (commands.size() == 1)
    return CommandStep::single(CommandEntry{std::move(commands[0].first), std::move(commands[0].second)});
  CommandStep::Concurrent group;
  for (auto& [name, text] : commands) group.commands.push_back(CommandEntry{std::move(name), std::move(text)});
  return CommandStep{std::move(group)};
}

}  // namespace qv::config
