#pragma once
// The file system's clone-or-copy of one regular file, and the pool the tree copy runs on.

#include <cstddef>
#include <filesystem>
#include <functional>

#include "errors/error.hpp"

namespace qv::copy {

enum class CloneKind { Cloned, Copied };

// Creates `destination` (never replacing anything) as a copy of `source` with its mode:
// FICLONE first, then copy_file_range, then read and write. Fails, without trying the
// byte copy, on "not found", "permission denied" and "already exists"; a half-written
// destination is removed.
Result<CloneKind> clone_or_copy(const std::filesystem::path& source, const std::filesystem::path& destination);

// The engine's own byte copy through ".qv-tmp.XXXXXX.tmp" beside the destination, renamed
// into place without replacing anything; for a clone the file system refused.
Result<void> copy_through_temp_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// Runs `work(i)` for every i below `count` on the copy pool (built on first use, kept for
// the process) and returns when all are done. `work` must not throw.
void run_on_copy_pool(size_t count, const std::function<void(size_t)>& work);

}  // namespace qv::copy
