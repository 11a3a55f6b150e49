#pragma once
// The verdict "kept" on a staging place in the trash whose git entry is gone, recorded beside
// it ("<staging place>.kept", neither a trash entry nor a staging place) with a fingerprint of
// everything the place holds, so that a listing can name it again without staging its files.
// Anything done inside the place changes the fingerprint; a record never lets anything go.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::git::remove {

inline constexpr std::string_view kKeptSuffix = ".kept";

// The fingerprint of the tree of the open directory: each entry's place in it, name, type,
// device, inode, link count, size and modification and change times, from lstat(2), no link
// followed. None when part of the tree cannot be read or it is deeper than the walk goes.
std::optional<std::string> tree_fingerprint(int dir_fd);

// Whether a verdict "kept" is recorded for the staging place with this fingerprint.
bool recorded_as_kept(const std::filesystem::path& staged, std::string_view fingerprint);
// Records the verdict "kept" with the fingerprint; a record that cannot be written is no error
// (the place is judged again next time).
void record_kept(const std::filesystem::path& staged, std::string_view fingerprint);
// Removes the place's record, if any.
void forget_verdict(const std::filesystem::path& staged);
// Removes the records in the trash whose staging place is gone.
void forget_orphaned_verdicts(const std::filesystem::path& trash_dir);

}  // namespace qv::git::remove
