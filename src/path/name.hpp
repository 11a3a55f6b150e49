#pragma once
// The name a path ends in.

#include <filesystem>
#include <optional>
#include <string>

namespace qv::path {

// The last real component ("a/b/" and "a/b/." name b; "/", "" and "a/.." name nothing); none
// as well when it is not UTF-8.
std::optional<std::string> last_component_name(const std::filesystem::path& path);

}  // namespace qv::path
