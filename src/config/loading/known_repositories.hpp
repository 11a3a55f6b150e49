#pragma once
// The repositories a user works in: `$XDG_STATE_HOME/quorvel/repositories`
// (`~/.local/state/quorvel/repositories` when XDG_STATE_HOME is not an absolute path), one
// common git directory per line. A run inside a repository records it when it is new
// (atomically, under the file's lock, waiting for another process's edit only briefly);
// `list --all-repos` and `step prune --all-repos` read it. A record that cannot be read (over
// the 16 MiB cap, not a regular file) is moved aside with a warning and started afresh.

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "errors/error.hpp"

namespace qv::config {

// At most this many paths are kept; the least recently active drop out.
inline constexpr size_t kKnownRepositoriesLimit = 1000;

struct KnownRepository {
  std::filesystem::path common_dir;  // as recorded: absolute, canonical when recorded
  // When the repository was last active (its HEAD, index or refs changed), for ordering;
  // min() when none of those files could be read.
  std::filesystem::file_time_type last_activity = std::filesystem::file_time_type::min();
};

// None when neither XDG_STATE_HOME (absolute) nor HOME is set.
std::optional<std::filesystem::path> known_repositories_path();

// The recorded repositories whose directory still holds a git directory, most recently
// active first. A path that no longer does is dropped from the file as it is read. A missing
// file reads as empty.
Result<std::vector<KnownRepository>> read_known_repositories();

// Records the repository of this common git directory (absolute) when it is new, dropping
// the dead paths and, at the limit, the least recently active. A marker beside the list
// (`recorded/<hash of the path>`, a link whose text is the list's identity when the path was
// found in it) says a path is recorded, so a recorded repository costs a readlink and a
// stat; a marker is trusted only while the list is unchanged since. When another process
// holds the list's lock past a short wait, nothing is recorded. Nothing is written inside
// the repository.
Result<void> record_known_repository(const std::filesystem::path& common_dir);
// Removes the path from the list and its marker; whether it was there. These two wait for
// another process's edit of the list a few seconds, saying so, and then fail naming its lock.
Result<bool> forget_known_repository(const std::filesystem::path& common_dir);
// Empties the list and removes every marker; how many paths it held.
Result<size_t> clear_known_repositories();

}  // namespace qv::config
