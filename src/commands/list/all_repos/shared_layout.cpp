#include "commands/list/all_repos/shared_layout.hpp"

#include <algorithm>
#include <optional>

#include "commands/listing/columns.hpp"

namespace qv::commands::list::all_repos {
namespace {

using listing::layout::ColumnKind;
using listing::layout::ColumnLayout;

struct Shared {
  ColumnLayout column;  // as the first section that has it placed it
  size_t width = 0;
  size_t sections = 0;  // how many sections have it
  bool shown = true;
};

bool same_column(const ColumnLayout& a, const ColumnLayout& b) {
  if (a.kind.tag != b.kind.tag) return false;
  return a.kind.tag != ColumnKind::Custom || a.header == b.header;
}

// The cells the shown columns take: widths and the gaps between them.
size_t total_width(const std::vector<Shared>& columns) {
  size_t total = 0;
  std::optional<size_t> previous;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].shown) continue;
    if (previous && columns[*previous].column.kind.tag != ColumnKind::Gutter) total += listing::layout::kColumnGap;
    total += columns[i].width;
    previous = i;
  }
  return total;
}

// Every section's columns in one order: a column first seen in a later section goes after
// the one it follows there.
std::vector<Shared> merge_columns(const std::vector<listing::layout::ListLayout>& sections) {
  std::vector<Shared> merged;
  for (const auto& section : sections) {
    size_t insert_at = 0;
    for (const auto& column : section.columns) {
      auto found = std::find_if(merged.begin(), merged.end(),
                                [&](const Shared& s) { return same_column(s.column, column); });
      if (found == merged.end()) {
        merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(insert_at), Shared{column, column.width, 1});
        ++insert_at;
      } else {
        found->width = std::max(found->width, column.width);
        ++found->sections;
        insert_at = static_cast<size_t>(found - merged.begin()) + 1;
      }
    }
  }
  return merged;
}

void fit(std::vector<Shared>& columns, size_t width) {
  for (auto& c : columns) {
    if (!listing::columns::is_free_text(c.column.kind)) continue;
    size_t total = total_width(columns);
    if (total <= width) return;
    c.width -= std::min(total - width, c.width - std::min(c.width, listing::layout::kFreeTextMinWidth));
  }
  while (total_width(columns) > width) {
    std::optional<size_t> victim;
    for (size_t i = columns.size(); i-- > 0;) {
      const auto& c = columns[i];
      if (!c.shown || c.column.kind.tag == ColumnKind::Gutter || c.column.kind.tag == ColumnKind::Branch) continue;
      if (!victim || c.sections < columns[*victim].sections) victim = i;
    }
    if (!victim) return;
    columns[*victim].shown = false;
  }
}

// `column` at the shared place of its column.
ColumnLayout placed(const ColumnLayout& column, const Shared& shared, size_t start) {
  ColumnLayout out = column;
  out.start = start;
  out.width = shared.width;
  return out;
}

}  // namespace

SharedLayout share_layout(const std::vector<listing::layout::ListLayout>& sections, size_t width) {
  std::vector<Shared> columns = merge_columns(sections);
  fit(columns, width);

  std::vector<size_t> starts(columns.size(), 0);
  size_t start = 0;
  std::optional<size_t> previous;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].shown) continue;
    if (previous) {
      const Shared& p = columns[*previous];
      start = starts[*previous] + p.width + (p.column.kind.tag == ColumnKind::Gutter ? 0 : listing::layout::kColumnGap);
    }
    starts[i] = start;
    previous = i;
  }

  SharedLayout out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].shown) {
      out.header.columns.push_back(placed(columns[i].column, columns[i], starts[i]));
    } else {
      out.hidden.push_back(columns[i].column.header);
    }
  }
  // A column one section hid for its own width is hidden only when no section shows it.
  auto shown_header = [&](const std::string& h) {
    return std::any_of(out.header.columns.begin(), out.header.columns.end(),
                       [&](const ColumnLayout& c) { return c.header == h; });
  };
  for (const auto& section : sections)
    for (const auto& h : section.hidden)
      if (!shown_header(h) && std::find(out.hidden.begin(), out.hidden.end(), h) == out.hidden.end())
        out.hidden.push_back(h);

  for (const auto& section : sections) {
    listing::layout::ListLayout shared = section;
    shared.columns.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!columns[i].shown) continue;
      auto own = std::find_if(section.columns.begin(), section.columns.end(),
                              [&](const ColumnLayout& c) { return same_column(columns[i].column, c); });
      // The section's own column; the shared one where the section hid it for its width (its
      // rows have the values); none where the section has no such column.
      const ColumnLayout* source = own != section.columns.end() ? &*own : nullptr;
      if (!source && std::find(section.hidden.begin(), section.hidden.end(), columns[i].column.header) !=
                         section.hidden.end())
        source = &columns[i].column;
      if (!source) continue;
      shared.columns.push_back(placed(*source, columns[i], starts[i]));
      if (source->kind.tag == ColumnKind::Message) shared.message_width = columns[i].width;
      if (source->kind.tag == ColumnKind::Summary) shared.summary_width = columns[i].width;
    }
    shared.hidden = out.hidden;
    out.sections.push_back(std::move(shared));
  }
  if (!sections.empty()) {
    out.header.path_base = sections.front().path_base;
    out.header.hyperlink_mode = sections.front().hyperlink_mode;
  }
  return out;
}

}  // namespace qv::commands::list::all_repos
