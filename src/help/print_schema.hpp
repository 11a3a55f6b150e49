#pragma once
// `qv <command> --print-schema`: the JSON Schema of a command's JSON output on stdout.

#include <optional>
#include <string>

namespace qv::help {

// Prints the schema of `command` ("list" has one) and returns; for any other word, or none,
// writes the usage to stderr and ends the process with exit code 2.
void print_schema(const std::optional<std::string>& command);

}  // namespace qv::help
