#pragma once
// What a staged worktree whose git entry is gone holds, told from the trees the repository's
// refs name. Its HEAD and index went with the entry, so each ref's tree D is tried as the one
// it was checked out from: git's view of the directory over D (D read into an index, then
// everything added, the ignore rules applied) either equals D, differs from D only in files
// D tracks that the ignore rules match (then the directory may be D's worktree, and its copy
// of those files decides), or says nothing of the directory. Everything runs in a scratch
// index and object database: nothing is written into the repository.

#include <filesystem>

#include "errors/error.hpp"

namespace qv::git::remove {

// Whether the staged directory provably holds nothing uncommitted: some ref's tree is exactly
// what git would make of it, and no ref whose worktree it may be sees a change in it (a file
// that ref tracks, ignored here, edited or gone). An error when a git step fails.
Result<bool> staged_work_is_committed(const std::filesystem::path& common, const std::filesystem::path& staged);

}  // namespace qv::git::remove
