#pragma once
// The last step of every run that reached a command handler.

#include <cstdint>
#include <optional>
#include <string>

#include "errors/error.hpp"

namespace qv::main {

// Writes the diagnostic report at verbosity 2 or more, applies the pending directory change
// and flushes both streams. Answers the exit code that a failed flush of stdout forces (1),
// after printing "failed printing to stdout: …"; none when the run's own code stands. A
// broken pipe on stdout is no failure.
std::optional<int> finish(std::uint8_t verbosity, const std::string& command_line, const Error* error);

// Flushes stdout's buffers; the errno of a failure other than a broken pipe.
std::optional<int> flush_stdout_failure();

}  // namespace qv::main
