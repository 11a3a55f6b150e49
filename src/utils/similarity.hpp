#pragma once
// String similarity behind "Did you mean" suggestions (command-line words, template
// variables, configuration keys).

#include <string_view>

namespace qv::utils {

// Jaro similarity and Jaro-Winkler similarity (prefix scale 0.1, at most four prefix
// characters, bonus only when Jaro exceeds 0.7), measured over code points (an invalid
// byte counts as one U+FFFD).
double jaro(std::string_view a, std::string_view b);
double jaro_winkler(std::string_view a, std::string_view b);

}  // namespace qv::utils
