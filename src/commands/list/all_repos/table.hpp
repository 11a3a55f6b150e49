#pragma once
// The table of `qv list --all-repos`: under one header line, a section per repository (its
// heading, then its rows), every section on one geometry (`shared_layout.hpp`), and one
// summary line. Each section's rows come from its own collection through an observer; on a
// terminal the table is drawn as soon as the first section has its skeleton, grows by each
// later section in order as its skeleton comes (the lines above rewritten where a section
// widens a column), and is repainted as results arrive; else it is printed when all are in.
// Warnings, and the line of each repository that could not be read, follow the table.

#include <optional>
#include <string>
#include <vector>

#include "commands/list/all_repos/sections.hpp"
#include "commands/listing/collect/collect.hpp"
#include "commands/listing/layout.hpp"
#include "commands/listing/model/item.hpp"
#include "errors/error.hpp"

namespace qv::commands::list::all_repos {

struct ListFlags {
  bool branches = false, remotes = false, full = false;
};

// The section's layout with the table's links: the picker's form that collection used shows
// only ":port" in the URL column.
listing::layout::ListLayout with_table_links(listing::layout::ListLayout l, listing::layout::HyperlinkMode mode, const Section& section);

// `mode` is Progressive or Buffered.
Result<void> show_table(std::vector<Section>& sections, const ListFlags& flags, listing::collect::RenderMode mode);

// "Showing 3 repositories: 12 worktrees, 2 branches, 2 with changes, 1 ahead, 1 agent
// waiting, hidden: Summary", dim, wrapped to `width` (none: the terminal's).
std::string summary_line(const std::vector<std::vector<listing::model::ListItem>>& sections, const std::vector<std::string>& hidden,
                         std::optional<size_t> width);

}  // namespace qv::commands::list::all_repos
