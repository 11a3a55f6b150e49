#pragma once
// How a failed run ends: the exit code an error chain carries.

#include <cstdint>
#include <optional>

#include "errors/error.hpp"

namespace qv::errors {

// Signal 2 or 15 when the chain shows this program or its child was interrupted by it.
std::optional<int32_t> interrupt_exit_signal(const Error& error);
// The code the first process-level link carries (a child's code, an already shown code, …).
std::optional<int32_t> error_exit_code(const Error& error);
// 128 + the interrupt signal, else the carried code, else 1.
int exit_code_for(const Error& error);

}  // namespace qv::errors
