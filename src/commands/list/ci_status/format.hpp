#pragma once
// The CI cell's text: the warning glyph for a status that could not be fetched, a bare "#"
// for a branch pipeline, else the sigil and the PR/MR number when they fit the width.

#include <cstddef>
#include <string>

#include "cache/records.hpp"
#include "commands/list/layout.hpp"

namespace qv::commands::list::ci_status {

// `outdated`: read ahead from an expired cache entry, drawn dimmed. Never wider than
// `width`.
std::string format_pr_sigil_number(const cache::PrStatus& status, bool outdated, size_t width,
                                   layout::HyperlinkMode mode);

}  // namespace qv::commands::list::ci_status
