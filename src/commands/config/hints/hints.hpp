#pragma once
// `qv config state hints`: the one-time hints already shown in this repository
// (`quorvel.hints.<name>`), listed and re-armed.

#include <optional>
#include <string>

#include "errors/error.hpp"

namespace qv::commands::config::hints {

Result<void> handle_hints_list(bool json);
Result<void> handle_hints_clear(const std::optional<std::string>& name);

}  // namespace qv::commands::config::hints
