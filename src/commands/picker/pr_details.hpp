#pragma once
// The pr tab: a pull or merge request's heading, its details and its description.

#include <cstddef>
#include <string>
#include <string_view>

#include "cache/records.hpp"

namespace qv::commands::picker {

// "\e[36mLABEL\e[39m\e[0m" padded to 9 characters, the value, a newline.
std::string detail_line(std::string_view label, std::string_view value);
std::string detail_label(std::string_view label);
// Empty for a blank body; else the labelled block with the body as markdown.
std::string description_section(std::string_view body, size_t width);
// Forge text (title, author, body, URL) keeps only its SGR styling on the way to the pane.
std::string pr_details_text(const cache::PrStatus& record, std::string_view label, size_t width);

}  // namespace qv::commands::picker
