#pragma once
// The commented form of a configuration template, as `qv config create` writes it.

#include <string>
#include <string_view>
#include <vector>

namespace qv::commands::config::create {

// The text's lines (a CR before a line feed dropped, a final line feed starting no further
// line), each commented: an empty line stays empty, a line starting with "#" stays as it
// is, any other line gets "# " in front. Without line ends; the caller joins them.
std::vector<std::string> comment_out_lines(std::string_view text);

}  // namespace qv::commands::config::create
