#pragma once
// The lock that serialises writers of one configuration file across processes: an exclusive
// flock(2) on a sibling lock file (`config.toml.lock`), held from before the file is read
// until after it is replaced. Readers take no lock; the atomic replacement lets them see the
// old or the new file, never half of one.

#include <chrono>
#include <filesystem>
#include <optional>

#include "errors/error.hpp"
#include "utils/fd.hpp"

namespace qv::config {

// Releases the lock when it goes (closing the descriptor).
class ConfigLock {
 public:
  explicit ConfigLock(utils::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  utils::UniqueFd fd_;
};

// `config.toml` → `config.toml.lock`; a file without extension gets ".toml.lock" appended.
std::filesystem::path lock_path_for(const std::filesystem::path& file);
// Waits as long as another process holds the lock; creates the directory and the lock file.
Result<ConfigLock> acquire_config_lock(const std::filesystem::path& file);
// The same lock on the lock file `lock` itself (its directory must exist). A lock file that is
// a symbolic link is refused. Fails with the system's error of the open or the flock.
Result<ConfigLock> acquire_lock_file(const std::filesystem::path& lock);
// The same, waiting at most `wait` for another holder to let go: none when it still holds it.
Result<std::optional<ConfigLock>> acquire_lock_file_within(const std::filesystem::path& lock,
                                                           std::chrono::milliseconds wait);

}  // namespace qv::config
