#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::shell_exec {

// Runs the program captured and parses its stdout as one JSON value (only white space may
// follow). Nothing when it cannot run, exits non-zero or prints something else.
std::optional<nlohmann::json> run_program_json(std::string_view program, const std::vector<std::string>& args);

}  // namespace qv::shell_exec
