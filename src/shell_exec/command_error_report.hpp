#pragma once
// How a failed child is shown in the final error print.

#include <string>

#include "shell_exec/command_error.hpp"

namespace qv::errors {

// Trimmed stderr and stdout, the non-empty ones joined by a newline, stderr first.
std::string join_output(const CommandError& e);
// Error line of the display (`CommandError::message`), then the output in the gutter when there is any.
std::string render_command_error(const CommandError& e);

}  // namespace qv::errors
