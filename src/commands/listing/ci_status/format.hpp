#pragma once
// The CI cell of the list and the picker: the warning glyph for a status that could not be
// fetched, a bare "#" for a branch pipeline, else the sigil and the PR/MR number when they
// fit the width; coloured by the CI and review state, linked to the request's page.

#include <cstddef>
#include <string>

#include "cache/records.hpp"
#include "commands/listing/layout.hpp"
#include "styling/style.hpp"

namespace qv::commands::listing::ci_status {

// The cell's style. `outdated` (read ahead from an expired cache entry): dimmed, no colour.
styling::Style style_ci_cell(const cache::PrStatus& status, bool outdated);

// Never wider than `width`. Outside `HyperlinkMode::Terminal` the cell has no link.
std::string format_pr_sigil_number(const cache::PrStatus& status, bool outdated, size_t width,
                                   layout::HyperlinkMode mode);

}  // namespace qv::commands::listing::ci_status
