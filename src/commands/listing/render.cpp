/*
 * Turns list items into styled table lines that keep to the column geometry of a ListLayout. One
 * helper walks the columns, asks a callback for each cell and pads between them; full rows,
 * skeleton rows and the header differ in that callback. Finished lines are flattened to strings,
 * one per item for the table body. The formatters for URLs, paths and diff counts keep no state
 * between calls.
 */
#include "commands/listing/render.hpp"

#include <fmt/format.h>

#include "commands/listing/collect/tasks.hpp"
#include "commands/listing/columns.hpp"
#include "logging/logging.hpp"
#include "path/path.hpp"
#include "styling/hyperlink.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::render {

using styling::Style;
using styling::line::StyledSegment;

std::string format_url_cell(std::string_view url, layout::HyperlinkMode mode) {
  const auto port = collect::url_port(url);
  const std::string shown_url = model::escape_cell_text(url);
  // A URL without a port passes both tests and is shown whole in either mode. With a port, the
  // terminal link keeps the full URL as its target while only the port text takes up cell width.
  if (port && mode == layout::HyperlinkMode::Terminal)
    return styling::underline(styling::hyperlink::link(url, fmt::format(":{}", *port)));
  if (port && mode == layout::HyperlinkMode::Picker) return fmt::format(":{}", *port);
  return shown_url;
}

std::string path_text(const std::filesystem::path& path, const std::filesystem::path& base) {
  namespace fs = std::filesystem;
  // Both paths are compared as text alone, so neither has to exist and symbolic links are not
  // resolved.
  const fs::path p = path.lexically_normal();
  const fs::path b = base.lexically_normal();
  auto strip_trailing = [](const fs::path& x) {
    // "a/b/" has an empty last component; drop it so "a/b/" equals "a/b".
    std::vector<fs::path> parts;
    for (const auto& c : x)
      if (!c.empty()) parts.push_back(c);
    return parts;
  };
  const auto pp = strip_trailing(p);
  const auto bp = strip_trailing(b);
  if (pp == bp) return ".";
  // Two absolute paths with the same root share that root as their first component, so the loops
  // below never append it. Appending an absolute component with /= would discard the ".." steps
  // already collected.
  if (p.root_path() != b.root_path() || p.is_absolute() != b.is_absolute())
    return model::escape_cell_text(path::format_path_for_display(path));
  size_t common = 0;
  while (common < pp.size() && common < bp.size() && pp[common] == bp[common]) ++common;
  fs::path rel;
  // One ".." for each base component past the shared prefix, then the rest of the path: base
  // /w/main and path /w/feat give "../feat", while base /w gives "feat", which becomes "./feat"
  // below.
  for (size_t i = common; i < bp.size(); ++i) rel /= "..";
  for (size_t i = common; i < pp.size(); ++i) rel /= pp[i];
  std::string text = rel.string();
  if (text.rfind("..", 0) != 0) text = "./" + text;
  return model::escape_cell_text(text);
}

std::pair<std::string_view, std::string_view> diff_symbols(layout::DiffVariant variant) {
  switch (variant) {
    case layout::DiffVariant::AheadBehind:
      return {"↑", "↓"};
    case layout::DiffVariant::Upstream:
      return {"⇡", "⇣"};
    case layout::DiffVariant::Lines:
      break;
  }
  return {"+", "-"};
}

std::vector<StyledSegment> format_count(uint64_t count, size_t digits, std::string_view symbol, const Style& style,
                                        layout::DiffVariant variant) {
  uint64_t limit = 1;
  // limit becomes 10 to the power of digits: two digits give 100, so counts up to 99 fit. The
  // bound is tested before multiplying, so a large digits value stops at 10^19 instead of wrapping
  // around.
  for (size_t i = 0; i < digits && limit <= UINT64_MAX / 10; ++i) limit *= 10;
  const bool fits = count <= limit - 1;
  std::string text;
  Style drawn = style;
  if (fits) {
    text = fmt::format("{}", count);
  } else {
    const bool hundreds = variant != layout::DiffVariant::Lines;
    // Reached only by counts that do not fit, largest range first. Division truncates, so 1500 in
    // three digits becomes "1K". In two digits, 250 becomes "2C" for the commit arrows but stays
    // "250" for Lines, one column wider than reserved.
    if (count > 9999) text = "∞";
    else if (count >= 1000) text = fmt::format("{}K", count / 1000);
    else if (count >= 100 && hundreds) text = fmt::format("{}C", count / 100);
    else text = fmt::format("{}", count);
    // The emphasis depends on the given style: a dim one only loses its dimming, any other turns
    // bold.
    if (drawn.effects & styling::kDim) drawn.effects &= static_cast<uint16_t>(~styling::kDim);
    else drawn.bold();
  }
  std::vector<StyledSegment> out;
  // Measured in columns, not bytes, because "∞" is three bytes in UTF-8. The padding goes before
  // the symbol, so 7 in three digits with "+" gives two spaces and "+7".
  const size_t w = styling::line::display_width(text);
  if (w < digits) out.push_back({std::string(digits - w, ' '), std::nullopt});
  out.push_back({std::string(symbol) + text, drawn});
  return out;
}

std::vector<StyledSegment> render_diff_cell(const layout::DiffColumnFormat& f, uint64_t a, uint64_t b) {
  std::vector<StyledSegment> out;
  if (a == 0 && b == 0) {
    out.push_back({std::string(f.total_width, ' '), std::nullopt});
    return out;
  }
  // The 3 covers two symbols and the space between the halves. With 3 and 2 digits, needed is 8,
  // so a total width of 10 gets two leading spaces; the test also keeps the unsigned subtraction
  // from wrapping.
  const size_t needed = f.positive_digits + f.negative_digits + 3;
  if (needed < f.total_width) out.push_back({std::string(f.total_width - needed, ' '), std::nullopt});
  const auto [plus, minus] = diff_symbols(f.variant);
  auto part = [&](uint64_t count, size_t digits, std::string_view symbol, const Style& style) {
    if (count == 0) {
      // A zero count still takes its digits plus the symbol's column, so the other count keeps its
      // place from row to row.
      out.push_back({std::string(digits + 1, ' '), std::nullopt});
      return;
    }
    for (auto& s : format_count(count, digits, symbol, style, f.variant)) out.push_back(std::move(s));
  };
  part(a, f.positive_digits, plus, f.positive_style);
  out.push_back({" ", std::nullopt});
  part(b, f.negative_digits, minus, f.negative_style);
  return out;
}

std::optional<std::string> format_diff_counts(const layout::DiffColumnFormat& f, uint64_t a, uint64_t b) {
  if (a == 0 && b == 0) return std::nullopt;
  const auto [plus, minus] = diff_symbols(f.variant);
  std::vector<std::string> parts;
  if (a != 0) parts.push_back(styling::paint(f.positive_style, fmt::format("{}{}", plus, a)));
  if (b != 0) parts.push_back(styling::paint(f.negative_style, fmt::format("{}{}", minus, b)));
  return utils::join(parts, " ");
}

void append_rendered_segments(const std::vector<StyledSegment>& segments, std::string& out) {
  for (const auto& s : segments) out += styling::line::render_segment(s);
}

namespace {

using columns::Segments;
using layout::ColumnKind;
using layout::ColumnLayout;
using layout::ListLayout;
using model::ListItem;

constexpr std::string_view kLogTarget = "quorvel::commands::list::render";

// Fills to each column's start, appends its cell, fills to its end (not after the last);
// a cell wider than its column shifts what follows until a later start catches up.
template <class CellOf>
styling::line::StyledLine assemble(const ListLayout& layout, CellOf&& cell_of) {
  styling::line::StyledLine line;
  const bool debug = logging::enabled(logging::Level::Debug, kLogTarget);
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const ColumnLayout& column = layout.columns[i];
    styling::line::pad_to_width(line, column.start);
    Segments cell = cell_of(column);
    const size_t width = columns::segments_width(cell);
    // An overflowing cell is only logged and still added whole; the width test keeps the unsigned
    // excess from wrapping.
    if (debug && width > column.width)
      logging::log(logging::Level::Debug, kLogTarget, "Cell overflow: column={} allocated={} actual={} excess={}",
                   column.kind.debug_text(), column.width, width, width - column.width);
    for (auto& s : cell) line.segments.push_back(std::move(s));
    if (i + 1 < layout.columns.size()) styling::line::pad_to_width(line, column.start + column.width);
  }
  styling::line::trim_end(line);
  if (debug)
    logging::log(logging::Level::Debug, kLogTarget, "Rendered line width: {}", styling::line::total_width(line));
  return line;
}

// A prunable worktree never gets its facts: blanks, not the placeholder.
std::string_view row_placeholder(const ListItem& item, std::string_view placeholder) {
  return item.is_prunable() ? std::string_view(" ") : placeholder;
}

}  // namespace

styling::line::StyledLine render_item_line(const ListLayout& layout, const ListItem& item,
                                           std::string_view placeholder, std::optional<std::string_view> gutter) {
  placeholder = row_placeholder(item, placeholder);
  return assemble(layout, [&](const ColumnLayout& c) -> Segments {
    if (gutter && c.kind.tag == ColumnKind::Gutter) return {{std::string(*gutter) + " ", std::nullopt}};
    return columns::full_cell(c, layout, item, placeholder);
  });
}

styling::line::StyledLine render_row(const ListLayout& layout, const ListItem& item, std::string_view placeholder) {
  placeholder = row_placeholder(item, placeholder);
  return assemble(layout, [&](const ColumnLayout& c) { return columns::skeleton_cell(c, layout, item, placeholder); });
}

styling::line::StyledLine render_header_line(const ListLayout& layout) {
  return assemble(layout, [&](const ColumnLayout& c) -> Segments {
    // An empty cell adds nothing itself; the padding in assemble still puts later headers at their
    // start columns.
    if (c.header.empty()) return {};
    return columns::aligned(c, {{c.header, Style().bold()}});
  });
}

std::string line_string(const styling::line::StyledLine& line) {
  std::string out;
  append_rendered_segments(line.segments, out);
  return out;
}

std::string render_item_string(const ListLayout& layout, const ListItem& item, std::string_view placeholder) {
  return line_string(render_item_line(layout, item, placeholder));
}

std::string render_header_string(const ListLayout& layout) { return line_string(render_header_line(layout)); }

std::vector<std::string> render_rows(const ListLayout& layout, const std::vector<ListItem>& items,
                                     const std::vector<bool>& has_result, std::string_view placeholder) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // has_result may be shorter than items: the index test must come first, and rows past its end
    // are drawn as skeletons.
    const bool full = i < has_result.size() && has_result[i];
    out.push_back(line_string(full ? render_item_line(layout, items[i], placeholder)
                                   : render_row(layout, items[i], placeholder)));
  }
  return out;
}

std::vector<std::string> render_skeleton_rows(const ListLayout& layout, const std::vector<ListItem>& items,
                                              std::string_view placeholder) {
  // The empty flag list fails the index test for every item, so no row is drawn in full.
  return render_rows(layout, items, {}, placeholder);
}

}  // namespace qv::commands::listing::render
