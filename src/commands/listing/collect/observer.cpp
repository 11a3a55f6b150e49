/*
 * Reduces a layout's columns to plain position records for an observer.
 */
#include "commands/listing/collect/observer.hpp"

namespace qv::commands::listing::collect {

std::vector<ColumnPosition> column_positions(const layout::ListLayout& layout) {
  std::vector<ColumnPosition> out;
  out.reserve(layout.columns.size());
  // Entry i describes layout column i, since none is skipped or reordered.
  for (const auto& c : layout.columns) out.push_back({c.start, c.width, static_cast<uint8_t>(c.kind.tag)});
  return out;
}

}  // namespace qv::commands::listing::collect
