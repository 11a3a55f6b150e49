#pragma once
// Copying files and directory trees from one worktree into another: copy-on-write clones
// where the file system has them, byte copies where not, symbolic links recreated as links
// (never followed), modification times kept, and no write outside a guard root.
//
//   copy::CopyStats stats;
//   QV_TRY(uint64_t skipped, copy::copy_paths(src / "node_modules", dst / "node_modules", dst, false, stats));
//
// Entries that vanish while a copy runs, and destinations that already exist (without
// overwrite), are skipped and counted, never errors; a caller that deletes the source
// afterwards must treat a nonzero count as an incomplete copy.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "errors/error.hpp"

namespace qv::copy {

inline constexpr std::string_view kLogTarget = "quorvel::copy";

// The running totals of one copy; every worker adds to them atomically, and a progress
// display may read them at any time.
struct CopyStats {
  std::atomic<uint64_t> files{0};      // regular files and links written
  std::atomic<uint64_t> bytes{0};      // their sizes (a link's own size)
  std::atomic<uint64_t> reflinked{0};  // files cloned copy-on-write
  std::atomic<uint64_t> copied{0};     // files whose bytes were copied
};

// What copying one non-directory entry did.
struct CopyOutcome {
  enum class Kind { Reflinked, FullCopy, Symlinked, Skipped };
  Kind kind = Kind::Skipped;
  uint64_t size = 0;  // the source's own size; 0 for Skipped
  bool operator==(const CopyOutcome&) const = default;
};

// Adds one entry's outcome to the totals (nothing for Skipped).
void record_outcome(CopyStats& stats, const CopyOutcome& outcome);

// Whether an entry met while walking a tree (its source path; a directory or not) is left
// out, with everything below it.
using ExcludeFn = std::function<bool(const std::filesystem::path& source, bool is_dir)>;

// Copies the tree under `source` into `destination`. Every write goes through descriptors
// of the destination's directories, each opened from the one above it without following a
// link, so no path swapped meanwhile can redirect one; with a guard root the destination
// must lie inside it and the descent starts there. Sources are opened without following
// links or waiting on FIFOs and copied only while they are the regular file the walk saw.
// Without `overwrite`, existing destination entries stay; with it, existing files are
// replaced. Directories are walked on the calling thread while the copy pool copies the
// files already found; returns the number of skipped entries once every file is done.
Result<uint64_t> copy_paths(const std::filesystem::path& source, const std::filesystem::path& destination,
                            const std::optional<std::filesystem::path>& guard_root, bool overwrite, CopyStats& stats,
                            const ExcludeFn* exclude = nullptr);

// Copies one regular file or symbolic link on the calling thread; the stats are the
// caller's business. The destination's parent is opened as copy_paths opens the top (its
// missing directories created).
Result<CopyOutcome> copy_entry(const std::filesystem::path& source, const std::filesystem::path& destination,
                               const std::optional<std::filesystem::path>& guard_root, bool overwrite);

// Succeeds when `path`, resolved through its longest existing prefix, lies inside `root`
// (resolved the same way), compared component by component; otherwise "refusing to write
// outside destination worktree: {path} resolves outside {root}".
Result<void> ensure_within_destination(const std::filesystem::path& path, const std::filesystem::path& root);

// The threads of the copy pool: fixed, whatever the machine or the pool variables say.
inline constexpr size_t kCopyPoolThreads = 4;

}  // namespace qv::copy
