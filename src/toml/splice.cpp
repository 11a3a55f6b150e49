/*
 * Builds the new text from the pieces between the replaced spans and the replacements, in order of
 * position.
 */
#include "toml/splice.hpp"

#include <algorithm>

namespace qv::toml {

std::string splice_text(std::string_view text, std::vector<TextSplice> splices) {
  std::sort(splices.begin(), splices.end(), [](const auto& a, const auto& b) { return a.span.start < b.span.start; });
  size_t size = text.size();
  for (const auto& s : splices) size = size - s.span.size() + s.text.size();
  std::string out;
  out.reserve(size);
  size_t at = 0;
  for (const auto& s : splices) {
    // Sorted spans that don't overlap keep `start` at or past `at`, so this unsigned difference
    // can't wrap.
    out.append(text.substr(at, s.span.start - at));
    out.append(s.text);
    at = s.span.end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace qv::toml
