#pragma once
// `run_program` (cmd.hpp) for a tool's JSON listing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"

namespace qv::shell_exec {

// Runs the program captured, its arguments as separate words, and reads its stdout as one
// JSON value (only white space may follow). Nothing when the child cannot start, exits
// non-zero or prints anything else.
std::optional<json::Node> run_program_with_context(std::string_view program, const std::vector<std::string>& args);

}  // namespace qv::shell_exec
