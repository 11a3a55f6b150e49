#pragma once
// The -C directory: the base that the repository is opened in and that typed paths are
// resolved against.

#include <filesystem>
#include <optional>

namespace qv::path {

// The -C directory as typed; set at most once (later calls are ignored).
void set_base_directory(std::filesystem::path dir);
std::optional<std::filesystem::path> base_directory();
// The -C directory, else ".".
std::filesystem::path base_directory_or_dot();

}  // namespace qv::path
