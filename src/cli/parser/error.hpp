#pragma once
// Parse errors and help/version requests, with their rendered text and exit code.

#include <string>
#include <vector>

#include "cli/parser/command.hpp"
#include "cli/parser/help.hpp"

namespace qv::cli::parser {

enum class ErrorKind {
  DisplayHelp,
  DisplayHelpOnMissingArgumentOrSubcommand,
  DisplayVersion,
  UnknownArgument,
  InvalidValue,
  ValueValidation,
  InvalidSubcommand,
  MissingRequiredArgument,
  MissingSubcommand,
  ArgumentConflict,
  TooManyValues,
  InvalidUtf8,
};

struct ParseError {
  ErrorKind kind = ErrorKind::UnknownArgument;
  std::string summary;             // the core message, unstyled ("unexpected argument '--x' found")
  std::string text;                // full rendering as printed, with escape sequences
  std::string invalid_subcommand;  // the offending word of an InvalidSubcommand error
  std::vector<std::string> command_path;  // help requests: the command names from the root
  bool long_help = false;                 // help requests: --help rather than -h

  std::string message() const { return summary; }
  bool is_help_request() const {
    return kind == ErrorKind::DisplayHelp || kind == ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand;
  }
  // 0 for help and version requests, 2 for everything else (a help shown because a
  // subcommand was missing counts as an error here, as the parser reports it).
  int exit_code() const { return kind == ErrorKind::DisplayHelp || kind == ErrorKind::DisplayVersion ? 0 : 2; }
  // Help and version texts go to stdout, errors to stderr.
  bool use_stderr() const { return exit_code() != 0; }
  // The text, or the text without escape sequences.
  std::string rendered(bool color) const;

  // A conversion error without tree context ("error: {message}").
  static ParseError raw(ErrorKind kind, std::string message);
  // Re-renders a raw error with the usage line of `cmd`.
  ParseError formatted_for(const CommandView& cmd) const;
};

// Builders of the parser's standard errors for command `cmd`.
namespace errors {
ParseError unknown_argument(const CommandView& cmd, const std::string& word, const std::string& suggestion,
                            bool trailing_tip);
ParseError invalid_value(const std::string& arg_display, const std::string& value, const std::vector<std::string>& possible,
                         const std::string& suggestion);
ParseError empty_value(const Arg& arg);
ParseError value_validation(const Arg* arg, const std::string& value, const std::string& reason);
ParseError unrecognized_subcommand(const CommandView& cmd, const std::string& word,
                                   const std::vector<std::string>& suggestions);
ParseError missing_required(const CommandView& cmd, const std::vector<std::string>& shown);
ParseError missing_subcommand(const CommandView& cmd);
ParseError conflict(const CommandView& cmd, const std::string& arg, const std::vector<std::string>& others);
ParseError used_twice(const CommandView& cmd, const std::string& arg);
ParseError too_many_values(const CommandView& cmd, const std::string& value, const std::string& arg);
ParseError invalid_utf8(const CommandView& cmd);
}  // namespace errors

}  // namespace qv::cli::parser
