/*
 * Searches the growing result for each name, so repeats within the second list go too: {a} and {b,
 * b} give {a, b}.
 */
#include "utils/names.hpp"

#include <algorithm>

namespace qv::utils {

std::vector<std::string> union_names(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  std::vector<std::string> out = first;
  for (const auto& name : second)
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  return out;
}

}  // namespace qv::utils
