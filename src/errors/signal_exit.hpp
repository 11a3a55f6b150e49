#pragma once
// The exit code a shell reports for a run: the run's own code, or 128 + the signal that
// ended it.

#include <cstdint>
#include <optional>

namespace qv::errors {

constexpr int32_t signal_exit_code(int32_t signal) { return 128 + signal; }

// A run has a code or a signal, never both; 1 for neither.
constexpr int32_t shell_exit_code(std::optional<int32_t> code, std::optional<int32_t> signal) {
  if (code) return *code;
  return signal ? signal_exit_code(*signal) : 1;
}

}  // namespace qv::errors
