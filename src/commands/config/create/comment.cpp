/*
 * Turns template text into commented lines: "a = 1\n\n# b" gives "# a = 1", an empty line and "#
 * b".
 */
#include "commands/config/create/comment.hpp"

#include "styling/format.hpp"

namespace qv::commands::config::create {

std::vector<std::string> comment_out_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : styling::format::split_lines(text)) {
    // The empty test has to come first, because front() on an empty view is undefined.
    if (line.empty() || line.front() == '#') out.emplace_back(line);
    else out.push_back("# " + std::string(line));
  }
  return out;
}

}  // namespace qv::commands::config::create
