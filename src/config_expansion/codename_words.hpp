#pragma once
// The word lists of the `codename` filter (fixed data; see codename_words.cpp).

#include <array>
#include <string_view>

namespace qv::config_expansion {

extern const std::array<std::string_view, 1198> kCodenameAdjectives;
extern const std::array<std::string_view, 1052> kCodenameNouns;

}  // namespace qv::config_expansion
