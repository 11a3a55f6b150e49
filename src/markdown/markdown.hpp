#pragma once
// A line-by-line renderer of the small markdown subset the help texts, previews and state
// reports are written in: headings, rules, inline code and bold, fenced code blocks, pipe
// tables; comment lines are dropped. Anything else is printed as text. Spans are closed
// with the full reset ESC[0m. Nothing here writes to a stream.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "styling/style.hpp"

namespace qv::markdown {

// The rule width when no width is given, and the table width when none is given (always
// for `render_table`).
inline constexpr size_t kRuleWidth = 40;
inline constexpr size_t kTableWidth = 98;

// The rendered text; every element ends with "\n". `width`: the columns available (text
// lines wrap to it), or none. `plain_code`: fenced blocks shown as dim lines, no gutter.
std::string render_markdown(std::string_view text, std::optional<size_t> width, bool plain_code);

// A table built from data (cells are escaped first), rendered at kTableWidth.
std::string render_table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

// Inline markup of one line: links become their text, code spans dim, "**" spans bold.
std::string render_inline(std::string_view line);
// Each "[text](target)" becomes "text"; other brackets stay.
std::string strip_links(std::string_view text);
// A heading's text: links replaced by their text, every backtick removed.
std::string heading_text(std::string_view text);
// Every "\|" becomes "|".
std::string unescape_pipes(std::string_view text);
// One fenced block from its lines (no final line feed).
std::string render_code_block(const std::vector<std::string>& lines, std::string_view language, bool list_marker,
                              std::optional<size_t> width, bool plain_code);
// Every dim span of exactly `symbol` becomes a span of `symbol` in the `target` style.
std::string recolor_symbol(std::string_view text, std::string_view symbol, const styling::Style& target);

// The table layout: `table` is pipe-table rows joined by "\n" (header, separator, body);
// returns one string per output line, laid out to fit `width` where the cells allow.
// Horizontal lines are "─", vertical lines and corners blanks; only code spans are styled
// (dim), "**" markers are consumed, a bar inside a code span belongs to the cell.
std::vector<std::string> format_table(std::string_view table, size_t width);

}  // namespace qv::markdown
