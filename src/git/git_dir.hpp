#pragma once
// Whether a directory looks like a git directory: a `HEAD` file beside `objects` and `refs`
// directories, links followed. A missing entry or a lookup that fails answers no.
//
//   if (git::is_git_dir(candidate)) ...

#include <filesystem>

namespace qv::git {

bool is_git_dir(const std::filesystem::path& dir);

}  // namespace qv::git
