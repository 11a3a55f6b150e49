#pragma once
// git's file-system monitor daemon, started for the worktrees a listing looks at so that
// their status reads the daemon's answer instead of scanning the tree. It runs only where
// the repository asks for it and the git build has it (Linux builds have no backend).
//
//   if (git::wants_fsmonitor(repo)) git::start_fsmonitor(repo, dir);

#include <filesystem>

namespace qv::git {

class Repository;

// Whether `core.fsmonitor` is true in the loaded configuration and this git has the daemon
// built in. The configuration is read first, so a repository without the setting asks git
// nothing; the build question is asked once per process.
bool wants_fsmonitor(const Repository& repo);

// Runs `git fsmonitor--daemon start` in `dir` with no standard streams and waits for it to
// exit. Never fails: the outcome goes to the debug log and the trace record.
void start_fsmonitor(const Repository& repo, const std::filesystem::path& dir);

}  // namespace qv::git
