/*
 * Takes exclusive flock locks on lock files and hands each back as a ConfigLock that owns the open
 * descriptor, so the lock lasts as long as that object. A flock belongs to the opened file, so a
 * second acquire in the same process waits just like one from another process. Nothing here
 * deletes a lock file: after an unlink, two holders could lock different files under one name.
 */
#include "config/loading/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "utils/io_error.hpp"

namespace qv::config {

namespace fs = std::filesystem;

namespace {

// 0, or the errno of the flock that failed.
int lock_exclusive(int fd) {
  int rc;
  // A signal can interrupt the wait; that is no failure, so the call is repeated.
  do rc = ::flock(fd, LOCK_EX);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// The lock file opened without following a link, created when missing.
utils::UniqueFd open_lock_file(const fs::path& lock) {
  return utils::UniqueFd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
}

}  // namespace

fs::path lock_path_for(const fs::path& file) {
  fs::path out = file;
  // Only the last extension is replaced: `settings.conf` gives `settings.toml.lock`.
  if (file.has_extension()) return out.replace_extension("toml.lock");
  out += ".toml.lock";
  return out;
}

Result<ConfigLock> acquire_config_lock(const fs::path& file) {
  fs::path lock = lock_path_for(file);
  std::error_code ec;
  // A bare file name has no directory to create, and `ec` then stays clear.
  if (lock.has_parent_path()) fs::create_directories(lock.parent_path(), ec);
  if (ec) return Error::msg("Failed to create config directory: " + utils::os_error(ec.value()).message());
  utils::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return Error::msg("Failed to open lock file: " + utils::os_error(errno).message());
  if (int err = lock_exclusive(fd.get()); err != 0)
    return Error::msg("Failed to acquire config lock: " + utils::os_error(err).message());
  return ConfigLock(std::move(fd));
}

Result<ConfigLock> acquire_lock_file(const fs::path& lock) {
  utils::UniqueFd fd = open_lock_file(lock);
  if (!fd) return utils::os_error(errno);
  if (int err = lock_exclusive(fd.get()); err != 0) return utils::os_error(err);
  return ConfigLock(std::move(fd));
}

Result<std::optional<ConfigLock>> acquire_lock_file_within(const fs::path& lock, std::chrono::milliseconds wait) {
  utils::UniqueFd fd = open_lock_file(lock);
  if (!fd) return utils::os_error(errno);
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  // The lock is tried before the clock is read, so a zero wait still gets one attempt. Pauses grow
  // 1, 2, 4, 8, 16 ms and stay there; the last is cut to the time left, and one more attempt
  // follows it.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return utils::os_error(errno);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<ConfigLock>();
    // Polled: flock has no time limit of its own.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
  return std::optional<ConfigLock>(ConfigLock(std::move(fd)));
}

}  // namespace qv::config
