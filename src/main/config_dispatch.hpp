#pragma once
// Handing a parsed `config` subcommand to its handler, with the checks and notices the
// dispatcher owns (the `--format` refusal of action subcommands, deprecated state words).

#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "errors/error.hpp"

namespace qv::main {

// When `given`: prints the parser's conflict error between "--format <FORMAT>" and `word`
// with the root usage line, and returns the already-displayed error (exit code 2).
std::optional<Error> format_conflict_error(const std::string& word, bool given);

// Runs the handler of `config` on this thread; its result unchanged.
Result<void> handle_config_command(const cli::ConfigCommand& config, bool yes);

}  // namespace qv::main
