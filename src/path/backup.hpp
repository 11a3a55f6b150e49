#pragma once
// Moving a path aside before something new takes its place.

#include <filesystem>

#include "errors/error.hpp"

namespace qv::path {

// Moves `path` aside to the sibling "<name>.bak.<UTC %Y%m%d-%H%M%S>[-<n>]" without replacing
// anything; returns the backup path.
Result<std::filesystem::path> move_to_backup(const std::filesystem::path& path);

}  // namespace qv::path
