#pragma once
// A private directory's `owner` file, flock(2)-locked by the process that made the directory
// for as long as it uses it. The lock, not a pid in the directory's name, tells a sweeping
// process whether the maker is alive: a pid means nothing to a run in another PID namespace
// (a container sharing /tmp), a lock on the same file system holds across them.

#include <filesystem>

#include "errors/error.hpp"
#include "utils/fd.hpp"

namespace qv::utils {

// Creates `<dir>/owner` already locked, for a directory only this process writes in: the
// file is locked under another name and then renamed, so that nobody finds it unlocked while
// its maker lives. The lock lasts as long as the descriptor.
Result<UniqueFd> hold_directory_as_owner(const std::filesystem::path& dir);

// The lock of `<dir>/owner` taken without waiting, when its owner is gone; an error otherwise:
// `EWOULDBLOCK` while it is held, `ENOENT` for a directory without an owner file (its maker
// may be about to lock it). A link in the file's place is refused.
Result<UniqueFd> take_abandoned_directory(const std::filesystem::path& dir);

}  // namespace qv::utils
