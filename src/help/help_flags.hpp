#pragma once
// The help-page options and the help and version displays, served before the full parse of
// the command line.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/parser/error.hpp"

namespace qv::help {

// What the first parse saw of the subcommand, for the aliases a help screen lists.
enum class AliasHelpScope { Top, Step, Other };

// The help-page option among the arguments (`--help-page`, `--help-description`,
// `--print-schema`), if any; the words after "--" are not looked at.
std::optional<std::string> help_page_option(const std::vector<std::string>& args);

// The help or version display the command line asks for (`args` without the program name),
// parsed against the help tree (hook types included), or nothing when it asks for none that
// is served here. A bare `qv` is left to start-up (root help on stderr), and a `config` node
// called without its subcommand keeps the parser's answer: its help as an error, status 2.
std::optional<cli::parser::ParseError> help_request(const std::vector<std::string>& args);

// The text a help request prints: the parser's page with its documentation, rendered from
// markdown for the terminal (`width`: the terminal's, or none).
std::string render_help_text(const cli::parser::ParseError& request, std::optional<size_t> width);

// Serves the help-page options and the help and version displays, and ends the process when
// it served one (exit code 0). Help-page options are looked for among the first `own_args`
// arguments only: the words of an external command are that program's. The pages are not available yet: asking for one fails plainly
// with exit code 1.
// `aliases` adds the alias section to a help text of the root or `step` (the alias layer
// sits above this one, so start-up hands it down).
using AliasSection = std::function<std::string(const std::string& help, AliasHelpScope scope)>;
void handle_help_flags(AliasHelpScope scope, const std::optional<std::string>& subcommand,
                       const std::vector<std::string>& args, size_t own_args, const AliasSection& aliases = {});

}  // namespace qv::help
