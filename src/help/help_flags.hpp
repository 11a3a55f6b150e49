#pragma once
// The help-page options served before the full parse of the command line.

#include <optional>
#include <string>
#include <vector>

namespace qv::help {

// What the first parse saw of the subcommand, for the aliases a help screen lists.
enum class AliasHelpScope { Top, Step, Other };

// The help-page option among the arguments (`--help-page`, `--help-description`,
// `--print-schema`), if any; the words after "--" are not looked at.
std::optional<std::string> help_page_option(const std::vector<std::string>& args);

// Serves the help-page options and ends the process when it served one. The pages are not
// available yet: asking for one fails plainly with exit code 1. Help and version displays
// are left to the full parse.
void handle_help_flags(AliasHelpScope scope, const std::optional<std::string>& subcommand,
                       const std::vector<std::string>& args);

}  // namespace qv::help
