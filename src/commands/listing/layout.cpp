/*
 * Decides which columns of the list table are shown, how wide each one is and where it starts.
 * compute_layout turns the built-in column table and the user's custom columns into candidates and
 * hands them to place_columns, which refers to them by their index in that list throughout.
 * Placement has a fixed order: admission by priority, growth of Summary at the cost of weaker
 * columns, growth of Message from the rest, and only then sorting for display and adding up the
 * start offsets. The remaining functions supply widths, formats and the resolved column selection;
 * nothing is kept between calls.
 */
#include "commands/listing/layout.hpp"

#include <algorithm>

#include <unistd.h>

#include <fmt/format.h>

#include "commands/listing/collect/tasks.hpp"
#include "commands/listing/columns.hpp"
#include "commands/listing/model/item.hpp"
#include "errors/debug_repr.hpp"
#include "styling/color.hpp"
#include "styling/hyperlink.hpp"
#include "styling/line.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::layout {

namespace {

// A column not expected to carry data is demoted behind every column that does.
constexpr uint8_t kNoDataPenalty = 14;
constexpr size_t kSummaryNarrow = 50;  // below it, columns of priority 11 to 14 may be evicted
constexpr size_t kGap = kColumnGap;

// Lower is stronger: a column of priority 3 counts as 17 when it is not expected to carry data.
uint8_t effective_priority(const Candidate& c) {
  return static_cast<uint8_t>(c.spec.priority + (c.has_data ? 0 : kNoDataPenalty));
}

// Display order: the selection's order when given (gutter first), else the tag order with
// custom columns after Url in list order.
std::pair<size_t, size_t> display_key(ColumnKind k, const std::optional<std::vector<ColumnKind>>& selection) {
  if (selection) {
    if (k == ColumnKind::Gutter) return {0, 0};
    auto it = std::find(selection->begin(), selection->end(), k);
    // The +1 keeps key 0 for the gutter. With the selection Path, Branch the keys are 1 and 2; a
    // kind that is not in the selection gets the position past the end and sorts last.
    return {static_cast<size_t>(it - selection->begin()) + 1, 0};
  }
  // The second part starts at 1 so that Url itself, {Url, 0}, stays before custom column 0, {Url,
  // 1}.
  if (k.tag == ColumnKind::Custom) return {ColumnKind::Url, static_cast<size_t>(k.custom_index) + 1};
  return {k.tag, 0};
}

// A candidate that has been admitted, with the width granted to it so far. The list of these stays
// in order of admission, which the tie rule of the Summary eviction depends on.
struct Placed {
  size_t candidate;  // index into the candidate list
  size_t width;
};

}  // namespace

std::string ColumnKind::debug_text() const {
  if (tag == Custom) return fmt::format("Custom({})", custom_index);
  return std::string(columns::builtin_column(tag).debug_name);
}

Candidate builtin_candidate(ColumnKind kind) {
  const auto& b = columns::builtin_column(kind.tag);
  Candidate c;
  c.spec = {b.width.shrinkable, kind, b.priority};
  c.header = std::string(b.header);
  if (b.counts) {
    c.format.diff = diff_format(kind);
    // A header can be wider than the two counts, so the format is widened along with the ideal
    // width and the two stay equal.
    c.format.diff->total_width = std::max(c.format.diff->total_width, styling::line::display_width(c.header));
    c.ideal_width = c.format.diff->total_width;
  }
  return c;
}

Result<std::vector<ColumnKind>> resolve_column_selection(const std::vector<std::string>& names,
                                                         const std::vector<std::string>& custom_headers) {
  std::vector<ColumnKind> out;
  for (const auto& name : names) {
    std::optional<ColumnKind> kind;
    if (const auto* b = columns::find_builtin_column(name)) kind = b->tag;
    if (!kind) {
      // When two custom columns share a header, the name resolves to the first of them.
      for (size_t i = 0; i < custom_headers.size(); ++i)
        if (custom_headers[i] == name) {
          kind = ColumnKind::custom(static_cast<uint8_t>(i));
          break;
        }
    }
    if (!kind) {
      std::string valid;
      for (auto n : selection_names()) valid += (valid.empty() ? "" : ", ") + std::string(n);
      if (!custom_headers.empty()) valid += "; custom columns: " + utils::join(custom_headers, ", ");
      return Error::msg(fmt::format("Unknown column {} in [list] columns. Valid columns: {}", errors::debug_quote(name), valid));
    }
    // Compares resolved kinds, so a repeated custom header is caught even when two columns bear
    // it.
    if (std::find(out.begin(), out.end(), *kind) != out.end())
      return Error::msg(fmt::format("Duplicate column {} in [list] columns", errors::debug_quote(name)));
    out.push_back(*kind);
  }
  return out;
}

std::vector<std::string_view> selection_names() {
  std::vector<std::string_view> out;
  for (const auto& b : columns::builtin_columns())
    if (!b.selection_name.empty()) out.push_back(b.selection_name);
  return out;
}

DiffColumnFormat diff_format(ColumnKind kind) {
  DiffColumnFormat f;
  f.positive_style = styling::Style().fg(styling::colors::green);
  f.negative_style = styling::Style().fg(styling::colors::red);
  // A kind without counts falls back to the line format.
  f.variant = columns::builtin_column(kind.tag).counts.value_or(DiffVariant::Lines);
  if (f.variant == DiffVariant::Lines) {
    f.positive_digits = f.negative_digits = 3;
  } else {
    // Commit counts: fewer digits, the second one dimmed.
    f.positive_digits = f.negative_digits = 2;
    f.negative_style.dim();
  }
  // Symbol, digits, blank, symbol, digits: 1+3+1+1+3 = 9 cells for line counts, 1+2+1+1+2 = 7 for
  // commit counts.
  f.total_width = 1 + f.positive_digits + 1 + 1 + f.negative_digits;
  return f;
}

size_t url_column_width(std::string_view url_template, HyperlinkMode mode) {
  const std::string_view tmpl = url_template;
  // With links on, a port in the template, whether computed or literal, is enough to show in the
  // cell, so the rest of the URL needs no room.
  const bool port_only = mode != HyperlinkMode::None &&
                         (tmpl.find("hash_port") != std::string_view::npos ||
                          tmpl.find(":{{") != std::string_view::npos || collect::url_port(tmpl).has_value());
  if (port_only) return 6;  // ":" and five digits
  std::string text(tmpl);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement is never scanned again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  // Sample values give a typical length: "app/{{ branch }}" measures 4 + 10 = 14. Just these exact
  // spellings are replaced; any other expression counts with its literal length in bytes.
  replace_all("{{ branch | hash_port }}", "12345");
  replace_all("{{ branch }}", "feature-xx");
  return std::max<size_t>(text.size(), 3);
}

size_t ci_column_width(std::optional<uint64_t> max_pr_number) {
  const uint64_t n = max_pr_number.value_or(9999);
  // One cell more than the number has digits: 9999 gives 5, 12345 gives 6.
  return std::max<size_t>(fmt::formatted_size("{}", n) + 1, 2);
}

ListLayout place_columns(const std::vector<Candidate>& candidates, size_t budget,
                         const std::optional<std::vector<ColumnKind>>& selection) {
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort is stable, so candidates of equal priority are tried in the order they came in.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return effective_priority(candidates[a]) < effective_priority(candidates[b]);
  });

  std::vector<Placed> placed;
  size_t remaining = budget;
  bool dropped = false;
  for (size_t i : order) {
    const Candidate& c = candidates[i];
    // The gap is charged against the column admitted just before, not the later neighbour on
    // screen. The first column and one admitted right after the gutter pay none.
    const size_t gap =
        placed.empty() || candidates[placed.back().candidate].spec.kind == ColumnKind::Gutter ? 0 : kGap;
    // Once a column with data has been refused, columns without data are no longer tried, so they
    // cannot take room that a useful column was denied.
    if (!c.has_data && dropped) continue;
    // Summary and Message reserve only their minimum here, whatever their ideal width, so that
    // they do not crowd out columns tried after them. They grow further down.
    if (columns::is_free_text(c.spec.kind)) {
      if (remaining > gap && remaining - gap >= kFreeTextMinWidth) {
        placed.push_back({i, kFreeTextMinWidth});
        remaining -= gap + kFreeTextMinWidth;
      } else if (c.has_data) {
        dropped = true;
      }
      continue;
    }
    const size_t header_width = styling::line::display_width(c.header);
    // Testing remaining against gap first keeps the unsigned subtraction from wrapping around.
    if (remaining >= gap && remaining - gap >= c.ideal_width) {
      placed.push_back({i, c.ideal_width});
      remaining -= gap + c.ideal_width;
    } else if (c.spec.shrinkable && remaining >= gap && remaining - gap >= std::max<size_t>(1, header_width)) {
      // A shrinkable column takes whatever is left if its header still fits. With 14 cells
      // remaining, a gap of 2, an ideal of 30 and a header of 4 it gets 12, and later columns find
      // no room.
      placed.push_back({i, remaining - gap});
      remaining = 0;
    } else if (c.has_data) {
      dropped = true;
    }
  }

  auto find_placed = [&](ColumnKind k) {
    return std::find_if(placed.begin(), placed.end(),
                        [&](const Placed& p) { return candidates[p.candidate].spec.kind == k; });
  };

  const size_t summary_max = columns::builtin_column(ColumnKind::Summary).width.grows_to;
  const size_t message_max = columns::builtin_column(ColumnKind::Message).width.grows_to;
  if (auto summary = find_placed(ColumnKind::Summary); summary != placed.end()) {
    // Remembered as a candidate index because erasing from `placed` below invalidates iterators;
    // `grow` looks Summary up anew for the same reason.
    const size_t summary_candidate = summary->candidate;
    auto grow = [&] {
      auto s = find_placed(ColumnKind::Summary);
      const size_t take = std::min(summary_max - s->width, remaining);
      s->width += take;
      remaining -= take;
    };
    if (summary->width < summary_max && remaining != 0) grow();
    // Removes one column per round and gives its room to Summary, until Summary reaches its
    // maximum or no column qualifies. With Summary at 30, evicting a priority 12 column of width 8
    // frees 10 cells with its gap and Summary becomes 40.
    while (find_placed(ColumnKind::Summary)->width < summary_max) {
      const size_t width = find_placed(ColumnKind::Summary)->width;
      std::optional<size_t> victim;
      for (size_t p = 0; p < placed.size(); ++p) {
        if (placed[p].candidate == summary_candidate) continue;
        const uint8_t prio = effective_priority(candidates[placed[p].candidate]);
        // Judged against the current width, so priorities 11 to 14 are spared as soon as Summary
        // reaches 50. Priority 15 and up stays evictable at any width below the maximum, which
        // includes a priority 1 column without data (1 + 14).
        const bool qualifies = prio >= 15 || (prio >= 11 && width < kSummaryNarrow);
        if (!qualifies) continue;
        // Highest priority; on a tie the later-placed one.
        if (!victim || prio >= effective_priority(candidates[placed[*victim].candidate])) victim = p;
      }
      if (!victim) break;
      remaining += placed[*victim].width + kGap;
      placed.erase(placed.begin() + static_cast<std::ptrdiff_t>(*victim));
      grow();
    }
  }

  // Runs after Summary on purpose: a Summary below its maximum has already taken every free cell,
  // so Message grows beside it only once Summary is full.
  if (auto message = find_placed(ColumnKind::Message); message != placed.end()) {
    if (message->width < message_max && remaining != 0) {
      const size_t take = std::min(message_max - message->width, remaining);
      message->width += take;
      remaining -= take;
    }
  }

  auto by_display = [&](size_t a, size_t b) {
    return display_key(candidates[a].spec.kind, selection) < display_key(candidates[b].spec.kind, selection);
  };
  std::vector<size_t> shown;
  for (const auto& p : placed) shown.push_back(p.candidate);
  std::stable_sort(shown.begin(), shown.end(), by_display);

  ListLayout layout;
  size_t start = 0;
  for (size_t i : shown) {
    const Candidate& c = candidates[i];
    const size_t width = std::find_if(placed.begin(), placed.end(), [&](const Placed& p) {
                           return p.candidate == i;
                         })->width;
    if (!layout.columns.empty()) {
      const ColumnLayout& prev = layout.columns.back();
      // Offsets add up from the left: a gutter of 2 and a Branch of 10 start at 0 and 2, and the
      // next column at 2 + 10 + 2 = 14.
      start = prev.start + prev.width + (prev.kind == ColumnKind::Gutter ? 0 : kGap);
    }
    layout.columns.push_back({c.header, c.format, start, width, c.spec.kind});
    if (c.spec.kind == ColumnKind::Summary) layout.summary_width = width;
    if (c.spec.kind == ColumnKind::Message) layout.message_width = width;
  }

  // Covers both the candidates refused at admission and those evicted for Summary, with or without
  // data.
  std::vector<size_t> not_shown;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (std::find(shown.begin(), shown.end(), i) == shown.end()) not_shown.push_back(i);
  std::stable_sort(not_shown.begin(), not_shown.end(), by_display);
  for (size_t i : not_shown) layout.hidden.push_back(candidates[i].header);
  return layout;
}

size_t widest(const std::vector<std::string>& texts) {
  size_t w = 0;
  for (const auto& t : texts) w = std::max(w, styling::line::display_width(t));
  return w;
}

bool column_available(ColumnKind kind, const model::TaskSet& tasks) {
  if (kind.tag == ColumnKind::Custom) return true;
  const model::TaskSet& needed = columns::builtin_column(kind.tag).tasks;
  return needed.empty() || needed.intersects(tasks);
}

namespace {

bool selected(ColumnKind kind, const std::optional<std::vector<ColumnKind>>& selection) {
  // No selection means that every column is wanted.
  return !selection || std::find(selection->begin(), selection->end(), kind) != selection->end();
}

}  // namespace

HyperlinkMode table_hyperlink_mode() {
  if (!styling::hyperlink::supports_hyperlinks() || !styling::color_enabled(STDOUT_FILENO)) return HyperlinkMode::None;
  return HyperlinkMode::Terminal;
}

ListLayout compute_layout(const LayoutInputs& in) {
  std::vector<Candidate> candidates;
  for (const auto& b : columns::builtin_columns()) {
    const ColumnKind kind = b.tag;
    // Columns left out here never become candidates, so they are not listed as hidden either.
    if (!column_available(kind, in.tasks)) continue;
    // A column without a selection name cannot be asked for by the user, so a selection does not
    // remove it.
    if (!b.selection_name.empty() && !selected(kind, in.selection)) continue;
    // A width function that yields nothing withdraws the column. A column without such a function
    // keeps the width from builtin_candidate: that of its counts, or 0.
    const std::optional<size_t> ideal = b.width.ideal ? b.width.ideal(in) : std::nullopt;
    if (b.width.ideal && !ideal) continue;
    Candidate c = builtin_candidate(kind);
    if (ideal) c.ideal_width = *ideal;
    if (b.width.carries_data) c.has_data = b.width.carries_data(in);
    candidates.push_back(std::move(c));
  }
  for (size_t i = 0; i < in.custom.size() && i < custom_columns::kMaxColumns; ++i) {
    const ColumnKind kind = ColumnKind::custom(static_cast<uint8_t>(i));
    if (!selected(kind, in.selection)) continue;
    std::vector<std::string> cells;
    // A row may hold fewer cells than there are custom columns. Cells are measured in their
    // escaped form, which can differ in width from the raw text.
    for (const auto& item : in.items)
      if (i < item.custom_cells.size()) cells.push_back(model::escape_cell_text(item.custom_cells[i]));
    const size_t cell_width = widest(cells);
    if (cell_width == 0) continue;  // empty on every row: neither shown nor hidden
    Candidate c;
    c.spec = {false, kind, in.custom[i].priority};
    c.header = in.custom[i].name;
    // The configured width limits the cells but not the header: a width of 5, a widest cell of 12
    // and the header "Deadline" give 8.
    const uint64_t capped = std::min<uint64_t>(in.custom[i].width, cell_width);
    c.ideal_width = std::max<size_t>(static_cast<size_t>(capped), styling::line::display_width(c.header));
    candidates.push_back(std::move(c));
  }

  ListLayout layout = place_columns(candidates, in.width, in.selection);
  layout.path_base = in.path_base;
  layout.hyperlink_mode = in.hyperlink_mode;
  return layout;
}

}  // namespace qv::commands::listing::layout
