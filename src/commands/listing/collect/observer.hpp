#pragma once
// What list collection tells an observer instead of drawing its own table: the picker's rows
// come from here. Every call is made on the thread that runs `collect`, one at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/listing/layout.hpp"
#include "commands/listing/model/item.hpp"
#include "styling/line.hpp"

namespace qv::commands::listing::collect {

struct ColumnPosition {
  uint64_t start = 0;
  uint64_t width = 0;
  uint8_t kind = 0;  // the column's `ColumnKind` tag
  bool operator==(const ColumnPosition&) const = default;
};

class CollectObserver {
 public:
  virtual ~CollectObserver() = default;
  // Once, right after the skeleton is rendered: the rows in display order with their lines,
  // the header line and the columns; `on_layout` follows at once.
  virtual void on_skeleton(std::vector<model::ListItem> items, std::vector<std::string> lines,
                           styling::line::StyledLine header, std::vector<ColumnPosition> columns,
                           uint8_t layout_flags) = 0;
  // One row's results were applied.
  virtual void on_row_update(size_t index, std::string line, const model::ListItem& item) = 0;
  // Every row drawn again (the placeholders revealed).
  virtual void on_lines(std::vector<std::string> lines) = 0;
  // A warning (or its hint) that the list would have printed on stderr, styled.
  virtual void on_warning(std::string message) = 0;
  virtual void on_complete() = 0;
  virtual void on_layout(const layout::ListLayout& layout) = 0;
};

// The columns of a layout as the observer gets them.
std::vector<ColumnPosition> column_positions(const layout::ListLayout& layout);

}  // namespace qv::commands::listing::collect
