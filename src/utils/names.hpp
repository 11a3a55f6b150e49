#pragma once
// Lists of names that add to one another, as configured lists add to default ones.

#include <string>
#include <vector>

namespace qv::utils {

// `first` unchanged (its own repeats kept), then each name of `second`, in order, that the
// result does not hold yet (compared byte for byte).
std::vector<std::string> union_names(const std::vector<std::string>& first, const std::vector<std::string>& second);

}  // namespace qv::utils
