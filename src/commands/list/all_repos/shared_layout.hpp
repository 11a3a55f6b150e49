#pragma once
// One geometry for the sections of `qv list --all-repos`: each section's own layout (its
// columns, formats and custom columns) placed so that a column stands at the same place and
// width in every section, under one header line.
//
// A column is the same across sections by its kind, a custom column by its header. The
// shared width of a column is its widest in any section; when the sum passes the width, the
// free-text columns shrink towards their least width, then the columns that fewest sections
// have (the rightmost first) are hidden. A column shown is drawn in every section that has it,
// also in one that hid it for its own width; a section without it leaves its cells blank. The
// hidden columns are those no section shows.

#include <cstddef>
#include <string>
#include <vector>

#include "commands/listing/layout.hpp"

namespace qv::commands::list::all_repos {

struct SharedLayout {
  listing::layout::ListLayout header;                 // every shown column: the header line's layout
  std::vector<listing::layout::ListLayout> sections;  // in the order given, on the shared geometry
  std::vector<std::string> hidden;           // header labels of the columns not shown
};

SharedLayout share_layout(const std::vector<listing::layout::ListLayout>& sections, size_t width);

}  // namespace qv::commands::list::all_repos
