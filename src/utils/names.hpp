#pragma once
// Merging lists of names.

#include <string>
#include <vector>

namespace qv::utils {

// `first` unchanged (its own repeats included), then each entry of `second` not already in
// the result, in order.
std::vector<std::string> union_names(const std::vector<std::string>& first, const std::vector<std::string>& second);

}  // namespace qv::utils
