#pragma once
// What `qv list --watch` looks at between refreshes: the modification time, size and inode
// of every file a change to the listed state would rewrite, read with `lstat` only (no git,
// no file contents). Under the git common directory: HEAD, index, packed-refs and config
// (where the markers live), the branch and remote-branch ref trees, and for each linked
// worktree its HEAD, index and lock (`locked`, which git also holds while it adds the
// worktree) under `worktrees/<name>/`.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace qv::commands::list::watch {

struct Stamp {
  int64_t mtime_ns = 0;
  int64_t size = 0;
  uint64_t inode = 0;
  bool operator==(const Stamp&) const = default;
};

// Path (relative to the common directory) -> stamp; a missing file has no entry.
using Snapshot = std::map<std::string, Stamp>;

// The ref trees are watched up to this many entries in all; more is not watched.
inline constexpr size_t kMaxRefEntries = 20'000;

Snapshot take_snapshot(const std::filesystem::path& common_dir);

}  // namespace qv::commands::list::watch
