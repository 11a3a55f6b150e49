#pragma once
// The body of a hook or an alias (`CommandConfig`) and the ten hook bodies a configuration
// table carries at its own level (`HooksConfig`).
//
// A body is written as a string (one command), a table of named commands (one step whose
// commands run together) or an array of those (steps run one after the other):
//
//   post-start = "npm ci"                                   # one unnamed command
//   post-start = { server = "npm run dev", watch = "..." }  # one concurrent step
//   post-start = ["npm ci", { build = "npm run build" }]    # two steps
//
// Plain values; `describe::record_of<HooksConfig>()` holds the hook keys (and their older
// names), one per row of `errors::kHookTable`.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/describe/describe.hpp"
#include "errors/hook_kinds.hpp"

namespace qv::config {

// One configured command: its template as written, and the key it stands under in a table of
// named commands (none for a plain string).
struct CommandEntry {
  std::optional<std::string> name;
  std::string template_;
  bool operator==(const CommandEntry&) const = default;
};

// Named commands in the order of their table.
using NamedCommands = std::vector<std::pair<std::string, std::string>>;

// One step of a body: a command run alone, or two or more named commands run together.
struct CommandStep {
  struct Single {
    CommandEntry command;
    bool operator==(const Single&) const = default;
  };
  struct Concurrent {
    std::vector<CommandEntry> commands;
    bool operator==(const Concurrent&) const = default;
  };
  std::variant<Single, Concurrent> step;

  static CommandStep single(CommandEntry command) { return CommandStep{Single{std::move(command)}}; }
  bool is_concurrent() const { return std::holds_alternative<Concurrent>(step); }
  // The step's commands in order (one for a single command).
  std::span<const CommandEntry> commands() const;
  bool operator==(const CommandStep&) const = default;
};

struct CommandConfig {
  std::vector<CommandStep> steps;  // possibly empty: the body runs nothing

  // One table of named commands (never empty) as a step: a single named command for one
  // entry, else a concurrent group of all of them in table order.
  static CommandStep into_pipeline_step(NamedCommands commands);
  bool operator==(const CommandConfig&) const = default;
};

// The hook bodies of one configuration table, one per hook type.
struct HooksConfig {
  std::array<std::optional<CommandConfig>, errors::kHookTypeCount> by_type;  // indexed by `HookType`

  const std::optional<CommandConfig>& get(errors::HookType type) const { return by_type[static_cast<size_t>(type)]; }
  std::optional<CommandConfig>& get(errors::HookType type) { return by_type[static_cast<size_t>(type)]; }
  bool operator==(const HooksConfig&) const = default;
};

}  // namespace qv::config

namespace qv::config::describe {
template <> const RecordDesc& record_of<HooksConfig>();
}  // namespace qv::config::describe
