/*
 * Turns git's one-line change summary into three counts, taking the comma-separated parts by
 * position for the files and by their `(+)` and `(-)` marks for the lines.
 */
#include "git/parse.hpp"
#include "utils/text.hpp"

namespace qv::git::parse {

namespace {

// The first whitespace-separated word of `part` that is an unsigned decimal; 0 without one.
uint64_t first_number(std::string_view part) {
  size_t i = 0;
  while (i < part.size()) {
    while (i < part.size() && std::string_view(" \t\r\n\v\f").find(part[i]) != std::string_view::npos) ++i;
    size_t start = i;
    while (i < part.size() && std::string_view(" \t\r\n\v\f").find(part[i]) == std::string_view::npos) ++i;
    // A word that is no number is passed over and the search goes on.
    if (i > start)
      if (auto n = utils::parse_unsigned(part.substr(start, i - start))) return *n;
  }
  return 0;
}

}  // namespace

std::optional<ShortstatCounts> parse_shortstat_counts(std::string_view text) {
  text = utils::trim(text);
  if (text.empty()) return std::nullopt;
  ShortstatCounts counts;
  bool first = true;
  // Git leaves out a part that would be zero, so ` 3 files changed, 7 deletions(-)` gives 3, 0 and
  // 7.
  for (std::string_view part : utils::split(text, ',')) {
    uint64_t n = first_number(part);
    if (first) {
      counts.files = n;
      first = false;
    } else if (part.find("(+)") != std::string_view::npos) {
      counts.insertions = n;
    } else if (part.find("(-)") != std::string_view::npos) {
      counts.deletions = n;
    }
  }
  return counts;
}

}  // namespace qv::git::parse
