/*
 * Walks the components in order and keeps the last that is neither empty nor ".", without asking
 * the file system.
 */
#include "path/name.hpp"

#include "utils/text.hpp"

namespace qv::path {

std::optional<std::string> last_component_name(const std::filesystem::path& path) {
  std::string last;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part.native();
  }
  if (last.empty() || last == ".." || !utils::is_valid_utf8(last)) return std::nullopt;
  return last;
}

}  // namespace qv::path
