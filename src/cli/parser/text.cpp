#include "cli/parser/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>

namespace qv::cli::parser {

namespace {

// Decodes the next code point; returns its length, or -1 for an invalid sequence.
long next_cp(std::string_view s, size_t i, int32_t& cp) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  return n > 0 ? static_cast<long>(n) : -1;
}

std::vector<int32_t> code_points(std::string_view s) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < s.size();) {
    int32_t cp = 0;
    long n = next_cp(s, i, cp);
    if (n < 0) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(cp);
      i += static_cast<size_t>(n);
    }
  }
  return out;
}

}  // namespace

bool is_blank(std::string_view text) {
  for (int32_t c : code_points(text))
    if (!utils::is_unicode_space(static_cast<char32_t>(c))) return false;
  return true;
}

double jaro(std::string_view a_text, std::string_view b_text) {
  auto a = code_points(a_text), b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  size_t range = std::max(a.size(), b.size()) / 2;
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

std::vector<std::string> similar_ascending(std::string_view word, const std::vector<std::string>& candidates,
                                           Similarity measure) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& c : candidates) {
    if (std::any_of(scored.begin(), scored.end(), [&](const auto& s) { return s.second == c; })) continue;
    double score = measure == Similarity::Jaro ? jaro(word, c) : jaro_winkler(word, c);
    if (score > 0.7) scored.emplace_back(score, c);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& s : scored) out.push_back(std::move(s.second));
  return out;
}

}  // namespace qv::cli::parser
