#pragma once
// Reading the trace file named on the command line of `config state logs profile`.

#include <filesystem>
#include <string>

#include "errors/error.hpp"

namespace qv::commands::config::state {

// The text of a regular file of at most 16 MiB; a failed read, anything but a regular file, a
// larger file or bytes that are not UTF-8 give "Failed to read trace {path}" (the path shown
// for display) with the cause below it.
Result<std::string> read_trace_file(const std::filesystem::path& path);

}  // namespace qv::commands::config::state
