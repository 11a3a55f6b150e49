/*
 * Tests text for blankness by code point, and ranks candidate words by how closely they resemble a
 * given word.
 */
#include "cli/parser/text.hpp"

#include <algorithm>
#include <cstdint>

namespace qv::cli::parser {

bool is_blank(std::string_view text) {
  for (char32_t c : utils::code_points(text))
    if (!utils::is_unicode_space(c)) return false;
  return true;
}

std::vector<std::string> similar_ascending(std::string_view word, const std::vector<std::string>& candidates,
                                           Similarity measure) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& c : candidates) {
    // Only kept candidates are looked up: a repeat of a rejected one is scored and rejected again.
    if (std::any_of(scored.begin(), scored.end(), [&](const auto& s) { return s.second == c; })) continue;
    double score = measure == Similarity::Jaro ? utils::jaro(word, c) : utils::jaro_winkler(word, c);
    if (score > 0.7) scored.emplace_back(score, c);
  }
  // Scores 0.9, 0.8, 0.9 come out as second, first, third candidate.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& s : scored) out.push_back(std::move(s.second));
  return out;
}

}  // namespace qv::cli::parser
