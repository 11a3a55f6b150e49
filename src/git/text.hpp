#pragma once
// Small text and file helpers of the git modules.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::git::text {

std::string ascii_lower(std::string_view s);
// Equal once A-Z are mapped to a-z; every other byte must match.
bool ascii_ieq(std::string_view a, std::string_view b);
// Split at every `sep`, empty pieces kept.
std::vector<std::string_view> split(std::string_view s, char sep);
// A whole file, or none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& p);

}  // namespace qv::git::text
