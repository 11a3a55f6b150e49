#pragma once
// The documentation options and the help and version displays, served before the full
// parse of the command line.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/parser/error.hpp"
#include "errors/error.hpp"

namespace qv::help {

// What the first parse saw of the subcommand, for the aliases a help screen lists.
enum class AliasHelpScope { Top, Step, Other };

// The arguments the documentation options are looked for in: those after the program name
// and before the first "--" (the words after it belong to a child command).
std::vector<std::string> own_arguments(const std::vector<std::string>& args);

// The documentation option that wins among the arguments (whole arguments only, in the order
// `--help-page`, `--print-schema`, `--help-description`, `--help-md`), if any; the words
// after "--" are not looked at.
std::optional<std::string> help_page_option(const std::vector<std::string>& args);

// The help or version display the command line asks for (`args` without the program name),
// parsed against the help tree (hook types included), or nothing when it asks for none that
// is served here. A `config` node called without its subcommand keeps the parser's answer:
// its help as an error, status 2.
std::optional<cli::parser::ParseError> help_request(const std::vector<std::string>& args);

// The text a help request prints: the parser's page with its documentation, rendered from
// markdown for the terminal (`width`: the terminal's, or none).
std::string render_help_text(const cli::parser::ParseError& request, std::optional<size_t> width);

// `qv <command> --help-description`: the command's one-paragraph description on stdout,
// without a line feed (nothing when it has no short description); usage or error on stderr.
void print_help_description(const std::optional<std::string>& command);

// Serves the documentation options and the help and version displays, and ends the process
// when it served one (exit code 0, or 2 for the errors of `--print-schema`). Returns when
// the command line asks for none of them, or with the error of a help text the pager could
// not show (start-up reports it).
// `aliases` adds the alias section to a help text of the root or `step` (the alias layer
// sits above this one, so start-up hands it down).
using AliasSection = std::function<std::string(const std::string& help, AliasHelpScope scope)>;
Result<void> handle_help_flags(AliasHelpScope scope, const std::optional<std::string>& subcommand,
                               const std::vector<std::string>& args, const AliasSection& aliases = {});

}  // namespace qv::help
