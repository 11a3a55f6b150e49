#pragma once
// `qv remove --reap`: the user's own processes still standing in a worktree about to go
// (their current directory lies inside it) are ended first, SIGTERM and, after a grace,
// SIGKILL. `qv` itself and its ancestors (the shell that runs it) are never signalled.

#include <filesystem>
#include <sys/types.h>
#include <vector>

namespace qv::commands::remove {

// The pids, none of them ours or an ancestor's, whose current directory lies in `dir`.
std::vector<pid_t> processes_in(const std::filesystem::path& dir);

// Ends them; returns how many were signalled.
size_t reap_processes_in(const std::filesystem::path& dir);

}  // namespace qv::commands::remove
