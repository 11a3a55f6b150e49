#pragma once
// Matching an argument vector (bytes, without the program name) against a command tree.

#include <string>
#include <vector>

#include "cli/parser/command.hpp"
#include "cli/parser/error.hpp"
#include "cli/parser/matches.hpp"
#include "errors/error.hpp"

namespace qv::cli::parser {

// The matches of the root, or an Error whose payload is a ParseError (help and version
// requests included: they are ParseErrors with exit code 0).
Result<ArgMatches> parse(const Command& root, const std::vector<std::string>& words);

// The ParseError inside an error of `parse` or of a conversion, or null.
inline const ParseError* parse_error_of(const Error& e) { return e.find<ParseError>(); }

}  // namespace qv::cli::parser
