/*
 * Answers "list" with its envelope schema and a normal return; other requests end the process, so
 * code after the call runs only on success.
 */
#include "help/print_schema.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "list_json/records.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"

namespace qv::help {

void print_schema(const std::optional<std::string>& command) {
  if (command && *command == "list") {
    if (!output::json::print_json(list_json::envelope_schema())) {
      // The function has no result to carry a failure, so it aborts.
      std::fputs("schema serializes\n", stderr);
      std::abort();
    }
    return;
  }
  if (command)
    output::eprintln(fmt::format("No JSON schema for '{}'; commands with schemas: list", *command));
  else
    output::eprintln("Usage: qv <command> --print-schema\nCommands with schemas: list");
  std::exit(2);
}

}  // namespace qv::help
