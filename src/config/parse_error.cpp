/*
 * Builds the display text for a configuration file that failed to parse. The warning and error
 * forms share one header and place the reader's details beneath it, while the short message uses
 * the same headline with no styling or details.
 */
#include "config/parse_error.hpp"

#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"

namespace qv::config {

namespace {
std::string headline(ConfigKind kind, std::string_view shown_path) {
  return std::string(kind_word(kind)) + " @ " + std::string(shown_path) + " failed to parse";
}
}  // namespace

std::string_view kind_word(ConfigKind kind) {
  switch (kind) {
    case ConfigKind::User: return "User config";
    case ConfigKind::System: return "System config";
    case ConfigKind::Project: return "Project config";
    case ConfigKind::Approvals: return "Approvals";
  }
  // Needed for a value outside the enumerators, where no case returns.
  return "Config";
}

std::string ConfigParseError::header() const {
  // Bold goes around the path alone, after it has been formatted.
  return headline(source, styling::bold(path::format_path_for_terminal(path)));
}

std::string ConfigParseError::with_details(std::string_view first_line, const ConfigReadError& error) {
  // No width of its own: the gutter follows the terminal's width.
  return std::string(first_line) + "\n" + styling::format::format_outside_with_gutter(error.display());
}

std::string ConfigParseError::render_warning() const {
  return with_details(styling::warning_message(header() + ", skipping"), error);
}

std::string ConfigParseError::render_error() const { return with_details(styling::error_message(header()), error); }

std::string ConfigParseError::message() const { return headline(source, path::format_path_for_terminal(path)); }

}  // namespace qv::config
