#pragma once
// File helpers: log-file directories and atomic replacement of a file's contents.

#include <filesystem>
#include <string_view>

#include "errors/error.hpp"

namespace qv::utils {

// Creates the parent directory of a log file with all its ancestors and returns the path.
// A path without a parent is an invalid-input error "Log file needs a directory".
Result<std::filesystem::path> prepare_log_path(const std::filesystem::path& path);

// Replaces the file's contents atomically: the bytes go to ".qv-tmp.XXXXXX.tmp" beside the
// target (a link is written through to the file it names), are flushed to the device, and
// the file is renamed onto the target, keeping the target's permission bits. With
// `overwrite` false an existing target makes it fail. On any failure the temporary file
// is removed and the target is untouched.
// Whether the path's metadata can be read (in practice: something is there).
bool has_metadata(const std::filesystem::path& path);

Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, bool overwrite = true);

}  // namespace qv::utils
