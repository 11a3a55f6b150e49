#pragma once
// A row as one line: branch, status symbols, diffs, counts, CI and URL, separated by two
// spaces. The statusline command drops segments that do not fit its width, the ones of the
// columns the table drops first going first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/listing/layout.hpp"
#include "commands/listing/model/item.hpp"

namespace qv::commands::listing::model {

struct StatuslineSegment {
  std::string text;  // may hold SGR colours and a terminal hyperlink
  layout::ColumnKind kind;
  uint8_t priority = 0;  // the column's drop priority: larger goes first
  bool operator==(const StatuslineSegment&) const = default;

  // The texts joined with two spaces.
  static std::string join(const std::vector<StatuslineSegment>& segments);
  // Drops the segment with the largest priority (the last of equals) until the line fits
  // `max_width` cells; the last segment always stays.
  static std::vector<StatuslineSegment> fit_to_width(std::vector<StatuslineSegment> segments, size_t max_width);
};

// The segments of a row, in order; outside text in them is escaped to one line.
std::vector<StatuslineSegment> statusline_segments(const ListItem& item);

// Stores the joined segments, unfitted, as the row's `statusline` (replacing an earlier one).
void fill_statusline(ListItem& item);

}  // namespace qv::commands::listing::model
