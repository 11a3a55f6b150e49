#pragma once
// Running a first word that names no command: an alias, else a `qv-<word>` program on PATH,
// else the unrecognized-subcommand error with suggestions.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "app_error/app_error.hpp"

namespace qv::cli {

// How the external arm reaches the alias subsystem.
struct AliasLookup {
  // Runs the alias named `word` with `args`: an error, or whether an alias was found and run.
  std::function<Result<bool>(const std::string& word, const std::vector<std::string>& args, bool yes)> try_alias;
  // The configured alias names (suggestion candidates).
  std::function<std::vector<std::string>()> alias_names;
};

// Suggestions for `word`, which names no subcommand of `command`: its visible subcommands
// (not "help") in definition order, then `extra`, the word itself left out; kept when their
// Jaro-Winkler similarity exceeds 0.7, by decreasing similarity (equal scores keep candidate
// order), each name once.
std::vector<std::string> suggest_subcommands(std::string_view word, const Command& command,
                                             const std::vector<std::string>& extra);

// The program "qv-<word>" found on PATH, or nothing. Only absolute PATH entries are searched;
// a word holding "/" is never found.
std::optional<std::filesystem::path> find_external_program(const std::string& word);

// Runs the words of Commands::External. A program's non-zero exit code (128 + signal for a
// program killed by a signal) and a printed parse error come back as AppError AlreadyDisplayed.
Result<void> from_external(const ExternalWords& words, const std::optional<std::filesystem::path>& directory,
                           bool yes, const AliasLookup& aliases);

}  // namespace qv::cli
