#pragma once
// The gutter and wrapping of multi-line content inside messages.
//
// A gutter row is "\x1b[107m \x1b[0m " (a one-cell bright-white bar and a space) followed by
// the row's content. Results are rows joined by "\n", without a final line feed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/debug_value.hpp"

namespace qv::styling::format {

inline constexpr std::string_view kGutter = "\x1b[107m \x1b[0m ";

// Lines of a text: "\n" ends a line, a "\r" before it is dropped, a final "\n" adds no
// empty line; the empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Plain text in the gutter, each line word-wrapped to the width minus 2 (the width is
// `max_width`, else the terminal width, else unbounded).
std::string format_with_gutter(std::string_view text, std::optional<size_t> max_width = std::nullopt);
// Text from outside (a file's line, a template) in the gutter: escaped for the terminal, and
// a line longer than four rows cut to one row with "…" instead of wrapped.
std::string format_outside_with_gutter(std::string_view text, std::optional<size_t> max_width = std::nullopt);

// Greedy word wrap of one line; keeps leading-space indentation when more than 9 columns
// remain after it. At least one row.
std::vector<std::string> wrap_text(std::string_view line, size_t width);

// Escape-aware wrap of one styled line that keeps its indentation on every row; rows carry
// the last style over the break, continuation rows starting with a colour are dimmed, and no
// default-colour sequence (ESC[39m, ESC[49m) survives. At least one row.
std::vector<std::string> wrap_styled_line(std::string_view line, size_t width);

// A shell command highlighted as bash, in the gutter. `truncate`: one row per line, cut with
// a dim "…"; otherwise long lines wrap. Every row ends with "\x1b[0m".
std::string format_bash_with_gutter(std::string_view command, bool truncate = false);

// A failed template expansion, as shown to the user.
// A link of an error chain: `message()` is the headline.
struct TemplateExpandError {
  std::string headline;  // "Failed to expand <name>: …"
  std::optional<std::string> source_line;
  std::vector<std::string> available_vars;
  std::optional<std::string> suggestion;

  const std::string& message() const { return headline; }

  // Error line, the source line in the gutter, "Did you mean …?" and the variables hint.
  std::string display() const;
  // `TemplateExpandError { message, source_line, available_vars, suggestion }`.
  errors::DebugValue debug() const;
};

}  // namespace qv::styling::format

namespace qv::styling::format {

// A markdown table cell: line feeds and carriage returns become spaces; "*", "\", "`", "|"
// and "~" get a backslash.
std::string escape_table_cell(std::string_view cell);
// "| a | b |" of escaped cells.
std::string markdown_table_row(const std::vector<std::string>& cells);

}  // namespace qv::styling::format
