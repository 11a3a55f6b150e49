/*
 * Makes or claims a directory's lock file through flock(2). A maker creates and locks the file
 * under a temporary name and renames it into place; a claimant opens the final name and tries the
 * lock without waiting. On success both hand back the open descriptor that carries the lock.
 */
#include "utils/owner_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "utils/io_error.hpp"

namespace qv::utils {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOwnerName = "owner";
constexpr const char* kOwnerBeingLocked = "owner.new";

int lock_exclusive(int fd, int flags) {
  // A signal can interrupt the wait, so EINTR tries again; every other errno goes back to the
  // caller.
  while (::flock(fd, LOCK_EX | flags) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

}  // namespace

Result<UniqueFd> hold_directory_as_owner(const fs::path& dir) {
  fs::path fresh = dir / kOwnerBeingLocked;
  UniqueFd fd(::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return os_error(errno).context("Failed to create " + fresh.string());
  if (int err = lock_exclusive(fd.get(), 0)) return os_error(err).context("Failed to lock " + fresh.string());
  fs::path owner = dir / kOwnerName;
  // The lock belongs to the open file, not to its name, so it survives the rename.
  if (::rename(fresh.c_str(), owner.c_str()) != 0) return os_error(errno).context("Failed to create " + owner.string());
  return fd;
}

Result<UniqueFd> take_abandoned_directory(const fs::path& dir) {
  UniqueFd fd(::open((dir / kOwnerName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return os_error(errno);
  if (int err = lock_exclusive(fd.get(), LOCK_NB)) return os_error(err);
  return fd;
}

}  // namespace qv::utils
