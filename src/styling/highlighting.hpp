#pragma once
// Syntax highlighting for display: shell commands (tree-sitter with the bash grammar) and
// TOML (a small tokenizer of our own). The gutter renderings live in styling/format.hpp
// (`format_bash_with_gutter`) and here (`format_toml`).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "styling/style.hpp"

namespace qv::styling::highlighting {

// The recognised highlight names, indexed in this order.
inline constexpr std::string_view kHighlightNames[] = {"function", "keyword",  "string",   "operator",
                                                       "comment",  "number",   "variable", "constant"};

// dim + colour per name; none for "comment", "variable" and unknown names.
std::optional<Style> highlight_style(std::string_view name);

struct HighlightEvent {
  enum class Kind { Source, Start, End };
  Kind kind = Kind::Source;
  size_t start = 0, end = 0;  // Source: byte range
  size_t highlight = 0;       // Start: index into kHighlightNames
};

// Highlight events of a text parsed as bash: source ranges in order covering the whole
// text, with properly nested starts and ends for captures that map to a recognised name.
std::vector<HighlightEvent> bash_highlight_events(std::string_view text);

// TOML text as dim gutter rows (tables cyan, strings green, numbers and booleans yellow),
// every token closed with "\x1b[0m"; rows joined by "\n".
std::string format_toml(std::string_view text);

}  // namespace qv::styling::highlighting
