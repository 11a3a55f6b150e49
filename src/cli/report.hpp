#pragma once
// Printing a parse error the way the program shows it, with the tip that points a mistyped
// top-level word to `qv step <word>` or `qv hook <word>`.

#include <optional>
#include <string>

#include "cli/parser/error.hpp"

namespace qv::cli {

// "qv step <word>" or "qv hook <word>" when the error is an unrecognized subcommand whose word
// names a step subcommand, a hook subcommand or a hook type; nothing otherwise.
std::optional<std::string> tip_for(const parser::ParseError& e);

// The text to print: the parser's rendering, followed by the tip line when there is one.
std::string render_parse_error(const parser::ParseError& e, bool color);

// Writes the rendering to stdout (help, version) or stderr (errors) through the program's
// streams, which drop the escape sequences when colour is off; returns the exit code.
int print_parse_error(const parser::ParseError& e);

}  // namespace qv::cli
