/*
 * Lays out one frame and turns it into strings, without touching a terminal. compose takes its
 * sizes from geometry, builds the list area and the preview as separate blocks of lines, and joins
 * them side by side or one above the other. Both blocks are padded to their full width, which is
 * what keeps a pane at the right aligned.
 */
#include "finder/view.hpp"

#include <algorithm>

#include "styling/line.hpp"
#include "utils/text.hpp"

namespace qv::finder {
namespace {

using styling::Style;

// Plain size_t subtraction would wrap to a huge number: minus(3, 5) is 0.
size_t minus(size_t a, size_t b) { return a > b ? a - b : 0; }

std::string padded(const StyledText& line, size_t width, const Style& base) {
  size_t filled = 0;
  std::string out = render_spans(line, width, base, &filled);
  // Can be short even for a line that is too long, when a wide character at the edge was left out.
  // The padding is painted in the base style so that a row's background reaches its end.
  if (filled < width) {
    std::string pad(width - filled, ' ');
    out += base.empty() ? pad : styling::paint(base, pad);
  }
  return out;
}

Style row_base(const View& view, bool current) {
  Style s;
  if (current) {
    s.foreground = view.colors.current;
    s.background = view.colors.current_bg;
  } else {
    s.foreground = view.colors.fg;
    s.background = view.colors.bg;
  }
  return s;
}

std::string row_line(const View& view, const ViewRow& row, size_t width) {
  Style base = row_base(view, row.current);
  StyledText line = row.line;
  auto match_color = row.current ? view.colors.current_match : view.colors.matched;
  // Has to come before the marker is added: positions count from the row's own text, and the two
  // marker characters would shift every one.
  if (match_color && !row.matched.empty()) line = highlight(line, row.matched, *match_color);
  StyledText marked{{row.current ? "> " : "  ", {}, std::nullopt}};
  marked.insert(marked.end(), line.begin(), line.end());
  return padded(marked, width, base);
}

}  // namespace

Geometry geometry(size_t width, size_t height, const PreviewWindow& window, bool shown, bool has_header) {
  Geometry g;
  g.list_width = width;
  g.list_lines = height;
  if (shown && window.side == PreviewWindow::Side::Right) {
    // At least one column stays with the list, and one column of the pane goes to the "│": width
    // 80 and size 40 give a list of 40 and a preview of 39.
    size_t pane = std::min(window.size, minus(width, 1));
    g.list_width = minus(width, pane);
    g.preview_width = minus(pane, 1);
    g.preview_height = g.preview_width > 0 ? height : 0;
  } else if (shown && window.side == PreviewWindow::Side::Down) {
    // The pane and its rule leave the list its prompt, count, header and one row: the
    // current row stays in sight however small the screen.
    size_t pane = std::min(window.size, minus(height, 4 + (has_header ? 1 : 0)));
    // The extra line is the rule. Height 24, size 10 and a header give a pane of 10, a list of 24
    // - 11 = 13 lines and 13 - 3 = 10 rows. At height 5 with a header the pane gets 0 and the list
    // keeps all lines.
    if (pane > 0) g.list_lines = minus(height, pane + 1);
    g.preview_height = pane;
    g.preview_width = g.preview_height > 0 ? minus(width, 1) : 0;
  }
  g.row_lines = minus(g.list_lines, 2 + (has_header ? 1 : 0));
  return g;
}

// Counts code points across span borders. Positions must ascend without duplicates: `next` moves
// only on a hit, so one that is already passed would hold back all after it.
StyledText highlight(const StyledText& line, const std::vector<uint32_t>& positions, styling::Color color) {
  StyledText out;
  uint32_t at = 0;
  size_t next = 0;
  for (const auto& span : line) {
    for (char32_t cp : utils::code_points(span.text)) {
      bool hit = next < positions.size() && positions[next] == at;
      if (hit) ++next;
      Style style = span.style;
      if (hit) style.foreground = color;
      std::string ch;
      utils::append_utf8(ch, cp);
      // Neighbours with equal style and link share a span, so positions 0 and 1 in "abc" give two
      // spans, not three.
      if (out.empty() || out.back().style != style || out.back().link != span.link)
        out.push_back({std::move(ch), style, span.link});
      else
        out.back().text += ch;
      ++at;
    }
  }
  return out;
}

size_t prompt_cursor_column(const View& view) {
  return styling::line::display_width(view.prompt) + styling::line::display_width(view.query);
}

std::vector<std::string> compose(const View& view) {
  const Geometry g = geometry(view.width, view.height, view.preview, view.preview_shown, view.header.has_value());
  std::vector<std::string> list;
  list.push_back(padded({{view.prompt + view.query, {}, std::nullopt}}, g.list_width, {}));
  std::string count = "  " + std::to_string(view.matched) + "/" + std::to_string(view.total) + (view.busy ? " …" : "");
  list.push_back(padded({{count, Style().dim(), std::nullopt}}, g.list_width, {}));
  if (view.header) {
    StyledText header{{"  ", {}, std::nullopt}};
    header.insert(header.end(), view.header->begin(), view.header->end());
    Style base;
    base.foreground = view.colors.header;
    list.push_back(padded(header, g.list_width, base));
  }
  for (size_t i = 0; i < view.rows.size() && i < g.row_lines; ++i) list.push_back(row_line(view, view.rows[i], g.list_width));
  // Brings the list to exactly list_lines: blank lines fill a short one, and a very low screen
  // loses lines from the bottom, so the prompt goes last.
  list.resize(g.list_lines, std::string(g.list_width, ' '));

  std::vector<std::string> preview;
  for (size_t i = 0; i < g.preview_height; ++i)
    preview.push_back(i < view.preview_lines.size() ? padded(view.preview_lines[i], g.preview_width, {})
                                                    : std::string(g.preview_width, ' '));

  std::vector<std::string> lines;
  if (g.preview_height > 0 && view.preview.side == PreviewWindow::Side::Right) {
    // One index serves both blocks, because with the pane at the right geometry gives each the
    // full height.
    for (size_t i = 0; i < view.height; ++i)
      lines.push_back(list[i] + styling::paint(Style().dim(), "│") + preview[i]);
  } else if (g.preview_height > 0) {
    lines = std::move(list);
    std::string rule;
    for (size_t i = 0; i < view.width; ++i) rule += "─";
    // This is the line geometry set aside, so list, rule and preview add up to the height: 13 + 1
    // + 10 = 24.
    lines.push_back(styling::paint(Style().dim(), rule));
    lines.insert(lines.end(), preview.begin(), preview.end());
  } else {
    lines = std::move(list);
  }
  lines.resize(view.height);
  return lines;
}

}  // namespace qv::finder
