/*
 * Cuts text into views of the caller's buffer, which must outlive them: "a,,b," gives "a", "", "b"
 * and "", and empty text one empty piece.
 */
#include "git/text.hpp"

namespace qv::git::text {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

}  // namespace qv::git::text
