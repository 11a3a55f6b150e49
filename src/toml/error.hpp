#pragma once
// Faults of TOML text and their display with position and carets:
//
//   TOML parse error at line 12, column 9
//      |
//   12 | name = = "x"
//      |         ^
//   expected a value
//
// Lines are counted at line feeds (a CR before the LF stays in the quoted line); the column
// counts characters (Unicode scalar values) from the start of the line. Control characters of
// the quoted line and of the message (other than tab) are shown escaped, never raw, by the
// shared rule of utils::escape_for_display.

#include <memory>
#include <string>
#include <string_view>

#include "toml/value.hpp"

namespace qv::toml {

// Line and column (both 1-based) of a byte offset; an offset beyond the text counts as its
// last byte.
struct Position {
  size_t line = 1;
  size_t column = 1;
};
Position position_of(std::string_view text, size_t offset);

// The caret display above (every line ends with a line feed).
std::string render_error(std::string_view text, Span span, std::string_view message);

// A syntax fault of a TOML text: message, byte span and the text itself.
struct ParseError {
  std::string text_message;
  Span span;
  std::shared_ptr<const std::string> text;

  // The bare message ("duplicate key", "expected a value", ...).
  std::string message() const { return text_message; }
};

}  // namespace qv::toml
