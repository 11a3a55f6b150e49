/*
 * Scores how alike two texts are, from 0 to 1. The texts are decoded to code points, equal
 * characters are paired within a sliding window, and pairs out of order cost half a point each;
 * the second score then lifts the first for a shared start.
 */
#include "utils/similarity.hpp"

#include <algorithm>
#include <vector>

#include "utils/text.hpp"

namespace qv::utils {

double jaro(std::string_view a_text, std::string_view b_text) {
  auto a = code_points(a_text), b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  size_t range = std::max(a.size(), b.size()) / 2;
  // Lengths 6 and 6 give 6 / 2 - 1 = 2: characters pair at most two places apart.
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> a_hit(a.size()), b_hit(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    size_t lo = i > range ? i - range : 0, hi = std::min(b.size(), i + range + 1);
    for (size_t j = lo; j < hi; ++j) {
      if (!b_hit[j] && a[i] == b[j]) {
        a_hit[i] = b_hit[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  size_t transpositions = 0, k = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[k]) ++k;
    if (a[i] != b[k]) ++transpositions;
    ++k;
  }
  double m = static_cast<double>(matches);
  // MARTHA and MARHTA: 6 matches, 2 out of order, (1 + 1 + 5/6) / 3 = 0.944.
  return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

double jaro_winkler(std::string_view a_text, std::string_view b_text) {
  double j = jaro(a_text, b_text);
  if (j <= 0.7) return j;
  auto a = code_points(a_text), b = code_points(b_text);
  size_t prefix = 0;
  while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  return j + 0.1 * static_cast<double>(prefix) * (1.0 - j);
}

}  // namespace qv::utils
