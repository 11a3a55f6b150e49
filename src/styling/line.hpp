#pragma once
// Display widths and styled lines measured in terminal cells.
//
// `display_width` measures plain text; `visible_width` measures text that may hold escape
// sequences (they count nothing). `truncate_to_width` cuts either kind with an ellipsis.
// A `StyledLine` is an ordered list of segments, each a text with an optional style.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "styling/style.hpp"

namespace qv::styling::line {

// Terminal cells of plain text: code points up to U+00A0 count 1 (controls too, except a CR
// right before a LF, which counts 0); wide and fullwidth characters 2; combining marks,
// joiners, variation selectors and other default-ignorables 0; an emoji presentation
// sequence (U+FE0F), an emoji ZWJ sequence and an emoji with a skin-tone modifier count as
// the one glyph of 2 cells they show; U+FE0E selects the narrow form. Bytes that are not
// valid UTF-8 count 1 each.
size_t display_width(std::string_view text);

// The display width of the text with its escape sequences removed.
size_t visible_width(std::string_view text);

// Splits plain text into extended grapheme clusters (byte ranges, in order).
std::vector<std::string_view> graphemes(std::string_view text);

// Cuts a possibly styled text to at most `max_width` cells. Unchanged when it fits; "…"
// alone at width 1; otherwise the kept clusters (never split), trailing white space
// removed, the closing sequences of open styles, "…", and "\x1b[0m" when the text holds
// any escape character.
std::string truncate_to_width(std::string_view text, size_t max_width);

struct StyledSegment {
  std::string text;
  std::optional<Style> style;  // absent: a raw segment, written unchanged
};

struct StyledLine {
  std::vector<StyledSegment> segments;

  StyledLine& push_raw(std::string text) {
    segments.push_back({std::move(text), std::nullopt});
    return *this;
  }
  StyledLine& push_styled(std::string text, Style style) {
    segments.push_back({std::move(text), style});
    return *this;
  }
};

std::string render_segment(const StyledSegment& segment);
std::string render_line(const StyledLine& line);
size_t total_width(const StyledLine& line);
// Appends spaces (one raw segment) up to the target width; never cuts.
void pad_to_width(StyledLine& line, size_t width);
// The line unchanged when it fits, else one raw segment holding the rendered, cut line.
StyledLine fit_to_width(StyledLine line, size_t max_width);
// Removes trailing spaces (U+0020) from the last segments; a text ending in an escape
// sequence is left alone.
void trim_end(StyledLine& line);

}  // namespace qv::styling::line
