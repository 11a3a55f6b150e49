#pragma once
// Small text helpers of the git modules.

#include <string_view>
#include <vector>

namespace qv::git::text {

// Split at every `sep`, empty pieces kept.
std::vector<std::string_view> split(std::string_view s, char sep);

}  // namespace qv::git::text
