/*
 * Turns list items into styled table lines, following the columns, widths and starts of a
 * ListLayout. assemble walks the columns and asks a cell function for each one: full_cell for rows
 * with results, skeleton_cell for rows still waiting, and a small function for the header. A cell
 * is a list of segments; an empty list leaves the column blank, while the placeholder marks a fact
 * not yet known. Widths were measured in compute_layout, so a change to what a cell draws needs
 * the matching measurement there. The string functions flatten finished lines.
 */
#include "commands/list/render.hpp"

#include <fmt/format.h>

#include "commands/config/state/age.hpp"
#include "commands/list/collect/tasks.hpp"
#include "commands/list/ci_status/format.hpp"
#include "logging/logging.hpp"
#include "path/path.hpp"
#include "styling/ansi.hpp"
#include "styling/hyperlink.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::render {

using styling::Style;
using styling::line::StyledSegment;

// Shows a URL with a port as just the port, such as :12345, linked and underlined in Terminal mode
// and plain in Picker mode. Without a port, or in None mode, the whole URL appears, escaped for a
// cell.
std::string format_url_cell(std::string_view url, layout::HyperlinkMode mode) {
  const auto port = collect::url_port(url);
  const std::string shown_url = model::escape_cell_text(url);
  if (port && mode == layout::HyperlinkMode::Terminal)
    return styling::underline(styling::hyperlink::link(url, fmt::format(":{}", *port)));
  if (port && mode == layout::HyperlinkMode::Picker) return fmt::format(":{}", *port);
  return shown_url;
}

// Gives the path relative to base by comparing components; the file system is not consulted. With
// base /w/repo, the path /w/repo gives ".", /w/repo/a gives ./a and /w/repo.x gives ../repo.x.
std::string path_text(const std::filesystem::path& path, const std::filesystem::path& base) {
  namespace fs = std::filesystem;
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
  // No relative route exists between different roots or between an absolute and a relative path.
  if (p.root_path() != b.root_path() || p.is_absolute() != b.is_absolute())
    return model::escape_cell_text(path::format_path_for_display(path));
  size_t common = 0;
  while (common < pp.size() && common < bp.size() && pp[common] == bp[common]) ++common;
  fs::path rel;
  // One step up for each component of base beyond the shared ones, then down the rest of the path.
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

// Yields symbol and number right-aligned in digits + 1 cells. A count with too many digits is
// abbreviated, rounding down: with two digits, 250 commits become 2C, 1234 become 1K, and 10000 or
// more become ∞.
std::vector<StyledSegment> format_count(uint64_t count, size_t digits, std::string_view symbol, const Style& style,
                                        layout::DiffVariant variant) {
  uint64_t limit = 1;
  // limit becomes 10 to the power of digits; the guard stops before the multiplication could
  // overflow.
  for (size_t i = 0; i < digits && limit <= UINT64_MAX / 10; ++i) limit *= 10;
  const bool fits = count <= limit - 1;
  std::string text;
  Style drawn = style;
  if (fits) {
    text = fmt::format("{}", count);
  } else {
    // Line counts have no C form; with their three digits they fit up to 999 and turn to K at
    // 1000.
    const bool hundreds = variant != layout::DiffVariant::Lines;
    if (count > 9999) text = "∞";
    else if (count >= 1000) text = fmt::format("{}K", count / 1000);
    else if (count >= 100 && hundreds) text = fmt::format("{}C", count / 100);
    else text = fmt::format("{}", count);
    // Makes abbreviated counts stand out from exact ones: a dim style loses its dimming, others
    // turn bold. drawn is a copy, so the column's style is unchanged.
    if (drawn.effects & styling::kDim) drawn.effects &= static_cast<uint16_t>(~styling::kDim);
    else drawn.bold();
  }
  std::vector<StyledSegment> out;
  const size_t w = styling::line::display_width(text);
  // The padding goes before the symbol to keep it next to the number: 7 in three digits is drawn
  // as two blanks and +7.
  if (w < digits) out.push_back({std::string(digits - w, ' '), std::nullopt});
  out.push_back({std::string(symbol) + text, drawn});
  return out;
}

// While both counts fit their digits, the result is total_width wide, so numbers line up down the
// column. Line counts 12 and 0 give a blank and +12, the separating blank and four more blanks, 9
// cells in all.
std::vector<StyledSegment> render_diff_cell(const layout::DiffColumnFormat& f, uint64_t a, uint64_t b) {
  std::vector<StyledSegment> out;
  if (a == 0 && b == 0) {
    out.push_back({std::string(f.total_width, ' '), std::nullopt});
    return out;
  }
  // The 3 covers two symbols and the blank between them; extra width, as from a wide header, goes
  // to the left.
  const size_t needed = f.positive_digits + f.negative_digits + 3;
  if (needed < f.total_width) out.push_back({std::string(f.total_width - needed, ' '), std::nullopt});
  const auto [plus, minus] = diff_symbols(f.variant);
  auto part = [&](uint64_t count, size_t digits, std::string_view symbol, const Style& style) {
    // A zero is left blank at full size, which keeps the other count in its place.
    if (count == 0) {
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

// Gives exact counts without abbreviation or padding and leaves out a zero side; nullopt when both
// are zero.
std::optional<std::string> format_diff_counts(const layout::DiffColumnFormat& f, uint64_t a, uint64_t b) {
  if (a == 0 && b == 0) return std::nullopt;
  const auto [plus, minus] = diff_symbols(f.variant);
  std::vector<std::string> parts;
  if (a != 0) parts.push_back(styling::paint(f.positive_style, fmt::format("{}{}", plus, a)));
  if (b != 0) parts.push_back(styling::paint(f.negative_style, fmt::format("{}{}", minus, b)));
  return utils::join(parts, " ");
}

// Adds to out and keeps what it already holds.
void append_rendered_segments(const std::vector<StyledSegment>& segments, std::string& out) {
  for (const auto& s : segments) out += styling::line::render_segment(s);
}

namespace {

using layout::ColumnKind;
using layout::ColumnLayout;
using layout::ListLayout;
using model::ListItem;
using Segments = std::vector<StyledSegment>;

constexpr std::string_view kLogTarget = "quorvel::commands::list::render";

Style dim_style() { return Style().dim(); }
Style detached_style() { return Style().fg(styling::colors::yellow).dim(); }

size_t segments_width(const Segments& segments) {
  size_t w = 0;
  for (const auto& s : segments) w += styling::line::visible_width(s.text);
  return w;
}

// Content aligned in its column: centred in a two-count column, right-aligned in Age.
Segments aligned(const ColumnLayout& column, Segments content) {
  const size_t w = segments_width(content);
  // Content that is too wide is passed on uncut; assemble logs the overflow.
  if (w >= column.width) return content;
  size_t pad = 0;
  // An uneven rest leaves the extra blank on the right: a 2-cell text in 9 gets 3 blanks before it
  // and 4 after.
  if (column.format.diff) pad = (column.width - w) / 2;
  else if (column.kind == ColumnKind::Time) pad = column.width - w;
  if (pad > 0) content.insert(content.begin(), StyledSegment{std::string(pad, ' '), std::nullopt});
  return content;
}

Segments placeholder_cell(const ColumnLayout& column, std::string_view placeholder) {
  return aligned(column, {{std::string(placeholder), dim_style()}});
}

// One segment cut to the column width with a trailing "…" when it is wider.
Segments text_cell(const ColumnLayout& column, std::string text, std::optional<Style> style) {
  styling::line::StyledLine line;
  line.segments.push_back({std::move(text), style});
  return styling::line::fit_to_width(std::move(line), column.width).segments;
}

// Needs a column with a diff format; builtin_candidate sets one for the four count columns.
Segments diff_cell(const ColumnLayout& column, uint64_t a, uint64_t b) {
  return render_diff_cell(*column.format.diff, a, b);
}

// Dims the row once its state says it can be deleted; nullopt also covers a state not yet known.
std::optional<Style> row_style(const ListItem& item) {
  const auto& state = item.status_symbols.main_state;
  if (state && state->safe_to_delete()) return dim_style();
  return std::nullopt;
}

bool is_main_worktree(const ListItem& item) {
  const auto* wt = item.worktree();
  return wt && wt->is_main;
}

Segments gutter_cell(const ListItem& item) {
  if (const auto* wt = item.worktree()) {
    // Current beats main: the main worktree shows @ while it is the current one.
    const char* symbol = wt->is_current ? "@ " : wt->is_main ? "^ " : "+ ";
    return {{symbol, std::nullopt}};
  }
  return {{item.is_remote() ? "| " : "/ ", dim_style()}};
}

// A row without a branch shows its commit in the detached style, and the row style is not applied.
Segments branch_cell(const ColumnLayout& column, const ListItem& item, std::optional<Style> style) {
  if (auto name = item.branch_name()) return text_cell(column, model::escape_cell_text(*name), style);
  return text_cell(column, model::escape_cell_text(item.short_commit), detached_style());
}

Segments path_cell(const ColumnLayout& column, const ListLayout& layout, const ListItem& item,
                   std::optional<Style> style) {
  if (!item.is_worktree()) return {};
  return text_cell(column, path_text(item.worktree_path(), layout.path_base), style);
}

Segments commit_cell(const ColumnLayout& column, const ListItem& item) {
  return text_cell(column, model::escape_cell_text(item.short_commit), dim_style());
}

Segments time_cell(const ColumnLayout& column, const ListItem& item, std::string_view placeholder) {
  if (!item.commit_details) return placeholder_cell(column, placeholder);
  return aligned(column, {{config::state::format_signed_age(item.commit_details->committed_at), dim_style()}});
}

Segments message_cell(const ColumnLayout& column, const ListLayout& layout, const ListItem& item,
                      std::string_view placeholder) {
  if (!item.commit_details) return placeholder_cell(column, placeholder);
  std::string subject = styling::line::truncate_to_width(model::escape_cell_text(item.commit_details->subject),
                                                         layout.message_width);
  return {{std::move(subject), dim_style()}};
}

Segments ci_cell(const ColumnLayout& column, const ListLayout& layout, const ListItem& item,
                 std::string_view placeholder) {
  // Three cases: unknown draws the placeholder, known without a value draws nothing, known with a
  // value draws the number.
  if (!item.ci.known()) return placeholder_cell(column, placeholder);
  const auto* ci = item.ci.value();
  if (!ci) return {};
  return {{ci_status::format_pr_sigil_number(ci->status, ci->outdated, column.width, layout.hyperlink_mode),
           std::nullopt}};
}

Segments custom_cell(const ColumnLayout& column, const ListItem& item, std::optional<Style> style) {
  const size_t i = column.kind.custom_index;
  // A row with too few cells is treated as having an empty one.
  std::string text = i < item.custom_cells.size() ? item.custom_cells[i] : std::string();
  return text_cell(column, model::escape_cell_text(text), style);
}

Segments status_cell(const ColumnLayout& column, const ListLayout& layout, const ListItem& item,
                     std::string_view placeholder) {
  std::string text = item.status_symbols.render(layout.status_widths, placeholder);
  // Only blanks (unknown facts before the reveal): draw nothing, so that a row never ends
  // in blanks hidden inside escape sequences.
  if (styling::ansi::strip(text).find_first_not_of(' ') == std::string::npos) return {};
  styling::line::StyledLine line;
  // The text may already hold escape sequences, so it goes in raw rather than as one styled
  // segment.
  line.push_raw(std::move(text));
  line = styling::line::fit_to_width(std::move(line), column.width);
  styling::line::pad_to_width(line, column.width);
  return line.segments;
}

// The cells of a row on an unborn branch that no task fills (there is no commit to compare,
// date or look up): empty from the skeleton on, not a placeholder that reads as loading.
bool unborn_blank(const ListItem& item, ColumnKind::Tag column) {
  if (!item.is_unborn()) return false;
  switch (column) {
    case ColumnKind::WorkingDiff:
    case ColumnKind::AheadBehind:
    case ColumnKind::BranchDiff:
    case ColumnKind::Upstream:
    case ColumnKind::CiStatus:
    case ColumnKind::Time:
    case ColumnKind::Message: return true;
    default: return false;
  }
}

// Picks the cell for a row with results. Checks that leave a cell blank because of the kind of row
// come before the placeholder check, so such a cell never looks as if it were loading.
Segments full_cell(const ColumnLayout& column, const ListLayout& layout, const ListItem& item,
                   std::string_view placeholder) {
  if (unborn_blank(item, column.kind.tag)) return {};
  const auto style = row_style(item);
  const auto* wt = item.worktree();
  switch (column.kind.tag) {
    case ColumnKind::Gutter:
      return gutter_cell(item);
    case ColumnKind::Branch:
      return branch_cell(column, item, style);
    case ColumnKind::Status:
      return status_cell(column, layout, item, placeholder);
    case ColumnKind::WorkingDiff:
      if (!wt) return {};
      if (!wt->working_diff) return placeholder_cell(column, placeholder);
      return diff_cell(column, wt->working_diff->added, wt->working_diff->deleted);
    case ColumnKind::AheadBehind:
      if (is_main_worktree(item)) return {};
      if (!item.ahead_behind) return placeholder_cell(column, placeholder);
      if (item.ahead_behind->first == 0 && item.ahead_behind->second == 0) return {};
      return diff_cell(column, item.ahead_behind->first, item.ahead_behind->second);
    case ColumnKind::BranchDiff:
      if (is_main_worktree(item)) return {};
      if (!item.branch_diff) return placeholder_cell(column, placeholder);
      return diff_cell(column, item.branch_diff->added, item.branch_diff->deleted);
    case ColumnKind::Summary: {
      if (!item.summary.known()) return placeholder_cell(column, placeholder);
      const auto* text = item.summary.value();
      if (!text) return {};
      return {{styling::line::truncate_to_width(model::escape_cell_text(*text), layout.summary_width), Style()}};
    }
    case ColumnKind::Upstream:
      if (!item.upstream) return placeholder_cell(column, placeholder);
      // No upstream leaves the cell blank, while an upstream level with the branch draws a centred
      // |, which tells the two apart.
      if (!item.upstream->has_upstream()) return {};
      if (item.upstream->ahead == 0 && item.upstream->behind == 0)
        return aligned(column, {{"|", dim_style()}});
      return diff_cell(column, item.upstream->ahead, item.upstream->behind);
    case ColumnKind::CiStatus:
      return ci_cell(column, layout, item, placeholder);
    case ColumnKind::Path:
      return path_cell(column, layout, item, style);
    case ColumnKind::Url: {
      if (!item.url) return {};
      std::optional<Style> url_style;
      // Anything but a confirmed listener is dimmed.
      if (item.url_listening != true) url_style = dim_style();
      return text_cell(column, format_url_cell(*item.url, layout.hyperlink_mode), url_style);
    }
    case ColumnKind::Commit:
      return commit_cell(column, item);
    case ColumnKind::Time:
      return time_cell(column, item, placeholder);
    case ColumnKind::Message:
      return message_cell(column, layout, item, placeholder);
    case ColumnKind::Custom:
      return custom_cell(column, item, style);
  }
  return {};
}

// Picks the cell for a row still waiting for results. Several columns draw what the item already
// holds, without the row style, since the state behind that style may not be known yet; the
// default case shows the placeholder.
Segments skeleton_cell(const ColumnLayout& column, const ListLayout& layout, const ListItem& item,
                       std::string_view placeholder) {
  if (unborn_blank(item, column.kind.tag)) return {};
  switch (column.kind.tag) {
    case ColumnKind::Gutter:
      // A worktree shows the placeholder instead of @, ^ or +, while a branch row has its final
      // symbol from the start.
      if (item.is_worktree()) return {{std::string(placeholder) + " ", dim_style()}};
      return gutter_cell(item);
    case ColumnKind::Branch:
      return branch_cell(column, item, std::nullopt);
    case ColumnKind::Path:
      return path_cell(column, layout, item, std::nullopt);
    case ColumnKind::Commit:
      return commit_cell(column, item);
    case ColumnKind::Custom:
      return custom_cell(column, item, std::nullopt);
    // Age, Message and CI show a value already present and fall back to the placeholder by
    // themselves.
    case ColumnKind::Time:
      return time_cell(column, item, placeholder);
    case ColumnKind::Message:
      return message_cell(column, layout, item, placeholder);
    case ColumnKind::CiStatus:
      return ci_cell(column, layout, item, placeholder);
    // Status, the count columns, Summary and URL land here, even if the item already has a value.
    default:
      return placeholder_cell(column, placeholder);
  }
}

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
    const size_t width = segments_width(cell);
    // Overflow is logged here, not cut; a cell that must fit has to cut itself.
    if (debug && width > column.width)
      logging::log(logging::Level::Debug, kLogTarget, "Cell overflow: column={} allocated={} actual={} excess={}",
                   column.kind.debug_text(), column.width, width, width - column.width);
    for (auto& s : cell) line.segments.push_back(std::move(s));
    if (i + 1 < layout.columns.size()) styling::line::pad_to_width(line, column.start + column.width);
  }
  // Drops trailing blanks, such as those from a last diff cell whose second count is zero.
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

// gutter, if given, replaces the row's own symbol and gets a blank to fill the two cells: ">" is
// drawn as "> ".
styling::line::StyledLine render_item_line(const ListLayout& layout, const ListItem& item,
                                           std::string_view placeholder, std::optional<std::string_view> gutter) {
  placeholder = row_placeholder(item, placeholder);
  return assemble(layout, [&](const ColumnLayout& c) -> Segments {
    if (gutter && c.kind.tag == ColumnKind::Gutter) return {{std::string(*gutter) + " ", std::nullopt}};
    return full_cell(c, layout, item, placeholder);
  });
}

// Uses the same layout as the full line, so columns keep their starts when results replace the
// skeleton.
styling::line::StyledLine render_row(const ListLayout& layout, const ListItem& item, std::string_view placeholder) {
  placeholder = row_placeholder(item, placeholder);
  return assemble(layout, [&](const ColumnLayout& c) { return skeleton_cell(c, layout, item, placeholder); });
}

// Headers go through aligned as well and so sit over their cells: centred in count columns,
// right-aligned over Age.
styling::line::StyledLine render_header_line(const ListLayout& layout) {
  return assemble(layout, [&](const ColumnLayout& c) -> Segments {
    if (c.header.empty()) return {};
    return aligned(c, {{c.header, Style().bold()}});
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

// Gives one string per item, in item order. has_result may be shorter than items: rows past its
// end count as waiting and are drawn as skeletons.
std::vector<std::string> render_rows(const ListLayout& layout, const std::vector<ListItem>& items,
                                     const std::vector<bool>& has_result, std::string_view placeholder) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const bool full = i < has_result.size() && has_result[i];
    out.push_back(line_string(full ? render_item_line(layout, items[i], placeholder)
                                   : render_row(layout, items[i], placeholder)));
  }
  return out;
}

// The empty has_result makes each row a skeleton.
std::vector<std::string> render_skeleton_rows(const ListLayout& layout, const std::vector<ListItem>& items,
                                              std::string_view placeholder) {
  return render_rows(layout, items, {}, placeholder);
}

}  // namespace qv::commands::list::render
