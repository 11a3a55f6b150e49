/*
 * Cuts the last four characters when they spell ".exe"; the result views the caller's characters.
 */
#include "utils/exe_name.hpp"

#include "utils/text.hpp"

namespace qv::utils {

std::string_view strip_exe_suffix(std::string_view name) {
  if (name.size() >= 4 && ascii_ieq(name.substr(name.size() - 4), ".exe")) name.remove_suffix(4);
  return name;
}

}  // namespace qv::utils
