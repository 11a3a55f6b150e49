#pragma once
// What one frame shows, as plain data, and the lines it draws.
//
// The list area: the prompt line, the count line, the header row (when there is one), then
// the rows. The preview pane sits at the right behind a "│" or below behind a line of "─".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "finder/finder.hpp"
#include "finder/spans.hpp"

namespace qv::finder {

struct Geometry {
  size_t list_width = 0;
  size_t list_lines = 0;  // lines of the list area, prompt and count lines included
  size_t row_lines = 0;   // lines left for rows
  size_t preview_width = 0, preview_height = 0;  // 0 when the pane is not shown
};

// Subtractions stop at 0; the list keeps at least its prompt and count lines where the
// height allows.
Geometry geometry(size_t width, size_t height, const PreviewWindow& window, bool shown, bool has_header);

struct ViewRow {
  StyledText line;
  bool current = false;
  std::vector<uint32_t> matched;  // code-point positions in the line's plain text
};

struct View {
  size_t width = 80, height = 24;
  std::string prompt = "> ", query;
  size_t matched = 0, total = 0;
  bool busy = false;  // rows still arriving or being matched
  std::optional<StyledText> header;
  std::vector<ViewRow> rows;  // the visible ones, top first
  PreviewWindow preview;
  bool preview_shown = false;
  std::vector<StyledText> preview_lines;  // the visible slice
  Colors colors;
};

// Spans with the matched positions in `color`.
StyledText highlight(const StyledText& line, const std::vector<uint32_t>& positions, styling::Color color);

// One string per region line, each at most `view.width` cells.
std::vector<std::string> compose(const View& view);

// The cursor's column on the prompt line.
size_t prompt_cursor_column(const View& view);

}  // namespace qv::finder
