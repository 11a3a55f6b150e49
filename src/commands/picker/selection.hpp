#pragma once
// What the picker's closing turns into: the target of the switch.

#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::commands::picker {

// The switch target: with `create`, the typed name (trimmed); else the chosen row's output
// ("worktree-path:" rows give their path), else an error naming what was typed.
Result<std::string> switch_target(bool create, const std::optional<std::string>& selected_output,
                                  std::string_view query);

}  // namespace qv::commands::picker
