#pragma once
// Byte-string helpers of the argument parser: UTF-8 checks, lossy display, white space,
// display width and the similarity measure behind "did you mean" suggestions.

#include <string>
#include <string_view>
#include <vector>

#include "styling/ansi.hpp"
#include "styling/line.hpp"
#include "utils/similarity.hpp"
#include "utils/text.hpp"

namespace qv::cli::parser {

// The bytes as text, each invalid sequence replaced by U+FFFD.
inline std::string lossy_utf8(std::string_view bytes) { return utils::utf8_lossy(bytes); }
// True when the text is empty or only Unicode white space (invalid bytes count as text).
bool is_blank(std::string_view text);
// Terminal cells taken by a text without escape sequences.
inline size_t display_width(std::string_view text) { return styling::line::display_width(text); }
// Removes escape sequences (hyperlinks included).
inline std::string strip_ansi(std::string_view text) { return styling::ansi::strip(text); }

using utils::jaro;
using utils::jaro_winkler;

enum class Similarity { Jaro, JaroWinkler };

// The candidates whose similarity to `word` exceeds 0.7, each once, ordered by increasing
// similarity (the most similar last; equal scores keep candidate order). The parser's own
// suggestions use Jaro-Winkler; an unknown top-level word is measured by plain Jaro.
std::vector<std::string> similar_ascending(std::string_view word, const std::vector<std::string>& candidates,
                                           Similarity measure = Similarity::JaroWinkler);

}  // namespace qv::cli::parser
