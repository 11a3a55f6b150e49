#pragma once
// How a failed run ends: the error block on stderr, the removed-directory hint, the finish
// step and the exit code. Also the printing of command-line parse errors.

#include <cstdint>
#include <string>

#include "cli/parser/error.hpp"
#include "errors/error.hpp"

namespace qv::main {

// The error block as it is written to stderr (with its final line feed); empty when the
// error prints nothing (already displayed, or an empty message with no known link).
std::string render_error_block(const Error& error);

// Writes the error block to stderr.
void print_error(const Error& error);

// The exit code of a failed run: 128 + signal for an interruption by SIGINT or SIGTERM, the
// code the error carries, else 1.
int exit_code_of(const Error& error);

// Prints the error, the recovery hint when the current directory is gone, runs the finish
// step and ends the process.
[[noreturn]] void exit_with_error(const Error& error, std::uint8_t verbosity, const std::string& command_line);

// Writes a parse error the parser's way (help and version to stdout, errors to stderr), with
// the "tip:" line that points a mistyped word to `qv step` or `qv hook`.
void render_parse_error(const cli::parser::ParseError& error);
// Writes it and ends the process: 0 for help and version displays, 2 otherwise.
[[noreturn]] void exit_with_parse_error(const cli::parser::ParseError& error);
// Writes it and returns an already-displayed error carrying that exit code.
Error print_parse_error(const cli::parser::ParseError& error);

// "--no-verify is deprecated; use --no-hooks instead".
void print_warning();
// "qv config state {word} is deprecated; use qv config state cache instead".
void warn_deprecated_state_command(const std::string& word);

}  // namespace qv::main
