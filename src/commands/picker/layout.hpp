#pragma once
// The picker's geometry from the terminal's size: where the preview goes and how big it is.
// Integer arithmetic throughout; subtractions stop at 0.

#include <cstddef>
#include <optional>
#include <string>

#include "styling/terminal.hpp"

namespace qv::commands::picker {

struct PickerLayout {
  size_t width = 80, height = 24;  // what the layout was made for
  bool vertical = false;           // the preview below the list
  size_t h90 = 0, cap = 0;
  std::string window;  // "right:N" or "down:M", ":hidden" appended
  size_t preview_width = 0, preview_height = 0;
  size_t scroll_step = 0;
};

// `console` is the terminal's size when it reports both dimensions (80 × 24 otherwise);
// `estimate` the expected number of rows. The preview starts hidden when it is off, and when
// below the list it would leave that fewer than 3 rows.
PickerLayout picker_layout(std::optional<std::pair<size_t, size_t>> console, size_t estimate, bool preview_shown);

// The first estimate of the preview's size, before any row is counted.
std::pair<size_t, size_t> first_preview_size(const PickerLayout& layout);

// The width of a row: the terminal's width minus 2, when any width is known.
std::optional<size_t> row_width(const std::optional<styling::TerminalSize>& size);

}  // namespace qv::commands::picker
