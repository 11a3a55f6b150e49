/*
 * Works out the picker's split from the terminal size and the expected row count, with the preview
 * beside the list on wide terminals and below it on narrow or tall ones.
 */
#include "commands/picker/layout.hpp"

#include <algorithm>
#include <tuple>

namespace qv::commands::picker {
namespace {
size_t minus(size_t a, size_t b) { return a > b ? a - b : 0; }
}  // namespace

PickerLayout picker_layout(std::optional<std::pair<size_t, size_t>> console, size_t estimate, bool preview_shown) {
  PickerLayout l;
  if (console) std::tie(l.width, l.height) = *console;
  l.vertical = l.width < 80 || static_cast<double>(l.width) / static_cast<double>(l.height) * 0.5 < 1.0;
  l.h90 = l.height * 90 / 100;
  l.cap = std::max<size_t>(minus(l.h90 / 2, 4), 3);
  if (l.vertical) {
    // At height 24, h90 is 21 and cap is 6: an estimate of 2 gives the preview 21 - 6 = 15 rows,
    // one of 50 gives 11. The outer min keeps the floor of 5 within a tiny terminal.
    size_t m = std::min(l.h90, std::max<size_t>(minus(l.h90, std::min(estimate, l.cap) + 4), 5));
    l.window = "down:" + std::to_string(m);
    l.preview_width = minus(l.width, 1);
    l.preview_height = m;
  } else {
    size_t n = std::max<size_t>(l.width * 50 / 100, 1);
    l.window = "right:" + std::to_string(n);
    l.preview_width = n - 1;
    l.preview_height = l.h90;
  }
  if (!preview_shown) l.window += ":hidden";
  l.scroll_step = std::max<size_t>(5, l.h90 / 2);
  return l;
}

// Matches picker_layout for an estimate of 0: 80 × 24 gives 39 × 21.
std::pair<size_t, size_t> first_preview_size(const PickerLayout& l) {
  if (l.vertical) return {minus(l.width, 1), std::min(l.h90, std::max<size_t>(minus(l.h90, 4), 5))};
  return {minus(l.width * 50 / 100, 1), l.h90};
}

std::optional<size_t> row_width(const std::optional<styling::TerminalSize>& size) {
  if (!size || size->columns == 0) return std::nullopt;
  return minus(size->columns, 2);
}

}  // namespace qv::commands::picker
