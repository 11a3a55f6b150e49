/*
 * Reads the added and deleted counts from one line of git's numstat output, even when it is
 * coloured or drawn beside a graph.
 */
#include "git/parse.hpp"
#include "styling/ansi.hpp"
#include "utils/text.hpp"

namespace qv::git::parse {

std::optional<std::pair<uint64_t, uint64_t>> parse_numstat_line(std::string_view line) {
  std::string plain = styling::ansi::strip(line);
  std::string_view rest = plain;
  // A dash counts as a start too, so that a binary file's `-` is met here and refused below, not
  // passed over for digits in its path.
  size_t start = rest.find_first_of("-0123456789");
  if (start == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(start);
  size_t tab = rest.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view added = rest.substr(0, tab);
  std::string_view deleted = rest.substr(tab + 1);
  deleted = deleted.substr(0, deleted.find('\t'));
  if (added == "-" || deleted == "-") return std::nullopt;
  auto a = utils::parse_unsigned(added), d = utils::parse_unsigned(deleted);
  if (!a || !d) return std::nullopt;
  return std::make_pair(*a, *d);
}

}  // namespace qv::git::parse
