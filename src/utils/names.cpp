#include "utils/names.hpp"

#include <unordered_set>

namespace qv::utils {

std::vector<std::string> union_names(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  std::vector<std::string> out = first;
  std::unordered_set<std::string> seen(first.begin(), first.end());
  for (const auto& name : second)
    if (seen.insert(name).second) out.push_back(name);
  return out;
}

}  // namespace qv::utils
