#pragma once
// Whole-file reads and whole-buffer writes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::utils {

// Writes every byte to the descriptor, retrying after signals and short writes. Returns 0,
// or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

// The file's whole contents, or none when it cannot be opened or read; `err` then receives
// the errno (EIO for a failed read).
std::optional<std::string> read_file(const std::filesystem::path& path, int* err = nullptr);

}  // namespace qv::utils
