#pragma once
// Styled spans: what a row or a preview line is drawn from.
//
// `parse_ansi` understands SGR sequences and OSC 8 links; every other control character or
// escape sequence becomes visible escaped text, so nothing from a row reaches the terminal
// as a command. `render_spans` writes spans back as SGR text cut to a number of cells.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "styling/style.hpp"

namespace qv::finder {

struct Span {
  std::string text;  // plain: no control characters
  styling::Style style;
  std::optional<std::string> link;  // an OSC 8 target, when links are kept
  bool operator==(const Span&) const = default;
};

using StyledText = std::vector<Span>;

// One line of ANSI text as spans; a line feed or tab in it is shown escaped.
StyledText parse_ansi(std::string_view text, bool keep_links = false);

// The line's visible text.
std::string plain_text(const StyledText& line);

// A style's effect on the state before it: SGR parameters applied in order.
void apply_sgr(std::string_view parameters, styling::Style& style);

// The spans as terminal text, at most `width` cells, starting from a reset style; `base`
// fills what a span leaves unset (its colours and effects are added to every span). The
// result ends with a reset when anything was styled. `filled` receives the cells written.
std::string render_spans(const StyledText& line, size_t width, const styling::Style& base, size_t* filled = nullptr);

}  // namespace qv::finder
