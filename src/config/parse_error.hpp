#pragma once
// A configuration file that did not read on the TOML-text path, and its display:
//
//   ▲ User config @ ~/.config/quorvel/config.toml failed to parse, skipping
//   ▌ TOML parse error at line 3, column 8
//   ▌   |
//   ...
//
// Colours and weights are ANSI SGR sequences in the text; the output stream removes them when
// colour is off.

#include <filesystem>
#include <string>
#include <string_view>

#include "config/read_error.hpp"
#include "errors/debug_value.hpp"
#include "errors/error.hpp"

namespace qv::config {

enum class ConfigKind { User, System, Project, Approvals };

// "User config", "System config", "Project config", "Approvals".
std::string_view kind_word(ConfigKind kind);

struct ConfigParseError {
  ConfigKind source = ConfigKind::User;
  std::filesystem::path path;
  ConfigReadError error;

  // "{kind} @ {path} failed to parse", the path as path::format_path_for_display shows it, in
  // bold (SGR 1 … SGR 22).
  std::string header() const;
  // The first line, a line feed, and the reader error set in the gutter, wrapped to the
  // terminal's width (no final line feed).
  static std::string with_details(std::string_view first_line, const ConfigReadError& error);
  // The warning form for a file left out of the layers: yellow "▲", the header and ", skipping".
  std::string render_warning() const;
  // The error form: red "✗" and the header.
  std::string render_error() const;
  // Display text inside a longer message: the header without styling or details.
  std::string message() const;
  // The reader error follows this link in a chain.
  void visit_causes(CauseVisitor& v) const { v.record(error); }
  // `ConfigParseError { source, path, error }` (config_debug.hpp).
  errors::DebugValue debug() const;
};

}  // namespace qv::config
