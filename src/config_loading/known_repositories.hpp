#pragma once
// The repositories a user works in: `$XDG_STATE_HOME/quorvel/repositories`
// (`~/.local/state/quorvel/repositories` when XDG_STATE_HOME is not an absolute path), one
// common git directory per line. A run inside a repository records it when it is new
// (atomically, under the file's lock); `list --all-repos` and `step prune --all-repos` read it.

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
  // When the repository was last active (its HEAD, index or refs changed), for ordering.
  std::filesystem::file_time_type last_activity{};
};

// None when neither XDG_STATE_HOME (absolute) nor HOME is set.
std::optional<std::filesystem::path> known_repositories_path();

// The recorded repositories whose directory still holds a git directory, most recently
// active first. A path that no longer does is dropped from the file as it is read. A missing
// file reads as empty.
Result<std::vector<KnownRepository>> read_known_repositories();

// Records the repository of this common git directory (absolute) when it is new, dropping
// the dead paths and, at the limit, the least recently active. A marker inside the
// repository (`<common dir>/qv/known-<hash>`, a link to the list) says it is recorded, so a
// recorded repository costs one stat; a moved repository, or a list that is gone, has none.
Result<void> record_known_repository(const std::filesystem::path& common_dir);
// Removes the path from the list (and its marker); whether it was there.
Result<bool> forget_known_repository(const std::filesystem::path& common_dir);
// Empties the list (removing the markers); how many paths it held.
Result<size_t> clear_known_repositories();

}  // namespace qv::config
