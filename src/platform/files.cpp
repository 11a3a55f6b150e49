/*
 * Wraps system calls that Linux has and other platforms lack or do differently, with a fallback or
 * an error where there is none. Errors come back in two ways: the renames, `clone_file` and
 * `creation_time` return 0 or the error number itself, while the calls that give a descriptor or a
 * byte count, and `open_pipe`, return -1 and leave it in errno. The functions that read a path
 * return none on failure.
 */
#include "platform/files.hpp"

#include "platform/system.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#if QV_PLATFORM_LINUX
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace qv::platform {

namespace {

// The fallback of a no-replace rename: link and unlink for a file, an empty reservation for a
// directory (the races are written down in the header).
int rename_noreplace_portably(int dirfd, const char* from, const char* to) {
  struct stat st {};
  // Not following links makes a symbolic link to a directory take the link and unlink way, as the
  // link itself.
  if (::fstatat(dirfd, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    // linkat fails with EEXIST when `to` is taken, which is what keeps it from being replaced. For
    // a moment the file has both names.
    if (::linkat(dirfd, from, dirfd, to, 0) != 0) return errno;
    ::unlinkat(dirfd, from, 0);
    return 0;
  }
  // mkdirat claims the name or fails if it is taken; renameat may then replace the directory
  // because it is empty.
  if (::mkdirat(dirfd, to, 0700) != 0) return errno;
  if (::renameat(dirfd, from, dirfd, to) != 0) {
    // Saved because the cleanup may set errno itself.
    int err = errno;
    ::unlinkat(dirfd, to, AT_REMOVEDIR);
    return err;
  }
  return 0;
}

int set_descriptor_flags(int fd, bool nonblocking) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
  // The status flags are read first so that O_NONBLOCK is added to them.
  if (nonblocking && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return -1;
  return 0;
}

}  // namespace

int rename_noreplace_at(int dirfd, const char* from, const char* to) {
#if QV_PLATFORM_LINUX
  if (::renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE) == 0) return 0;
  // Only a missing call or an unsupported flag leads to the fallback; EEXIST and the rest are real
  // answers.
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  return rename_noreplace_portably(dirfd, from, to);
}

int open_beneath(int root, const char* relative, int flags) {
#if QV_PLATFORM_LINUX
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  // Refuses absolute paths, ".." that climbs out of `root`, and a symbolic link at any component.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root, relative, &how, sizeof how));
#else
  (void)root, (void)relative, (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // readlink cuts a long target without an error, so a full buffer counts as cut.
  if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

std::optional<std::string> descriptor_path(int fd) {
#if QV_PLATFORM_LINUX
  // The calling thread's own table: a thread may hold one apart from the process's.
  return read_link("/proc/thread-self/fd/" + std::to_string(fd));
#else
  (void)fd;
  return std::nullopt;
#endif
}

std::optional<std::string> current_dir_path() {
  std::string target(PATH_MAX, '\0');
#if QV_PLATFORM_LINUX
  ssize_t n = ::readlink("/proc/self/cwd", target.data(), target.size());
  if (n >= 0 && static_cast<size_t>(n) < target.size()) {
    target.resize(static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux adds this suffix when the directory has been removed; the path it had is returned.
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    if (!target.empty() && target.front() == '/') return target;
    // Back to full length, since the buffer was shrunk above and getcwd needs the room.
    target.assign(PATH_MAX, '\0');
  }
#endif
  if (!::getcwd(target.data(), target.size())) return std::nullopt;
  target.resize(std::char_traits<char>::length(target.c_str()));
  return target;
}

int clone_file(int out, int in) {
#if QV_PLATFORM_LINUX
  // Takes the output first, the other way round from `copy_range`.
  return ::ioctl(out, FICLONE, in) == 0 ? 0 : errno;
#else
  (void)out, (void)in;
  return EOPNOTSUPP;
#endif
}

ssize_t copy_range(int in, int out, size_t length) {
#if QV_PLATFORM_LINUX
  // Null offsets use and advance the positions of both descriptors. Fewer bytes than `length` may
  // be copied, so the count has to be checked.
  return ::copy_file_range(in, nullptr, out, nullptr, length, 0);
#else
  (void)in, (void)out, (void)length;
  errno = ENOSYS;
  return -1;
#endif
}

int open_anonymous_temp(const char* dir) {
#if QV_PLATFORM_LINUX
  // Such a file never has a name; where the file system cannot make one, the named file below is
  // unlinked at once and lives on through its descriptor.
  if (int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) return fd;
#endif
  std::string name = std::string(dir) + "/qv-stdin-XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) return -1;
  ::unlink(name.c_str());
  if (set_descriptor_flags(fd, false) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int open_pipe(int fds[2], bool nonblocking) {
#if QV_PLATFORM_LINUX
  // Sets the flags as the pipe is made, so a fork in another thread cannot pass the descriptors on
  // in between.
  return ::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
#else
  if (::pipe(fds) != 0) return -1;
  if (set_descriptor_flags(fds[0], nonblocking) != 0 || set_descriptor_flags(fds[1], nonblocking) != 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = err;
    return -1;
  }
  return 0;
#endif
}

int creation_time(const char* path, int64_t* seconds) {
#if QV_PLATFORM_LINUX
  struct statx stx {};
  // The returned mask tells whether the file system knows a birth time; without one the
  // modification time stands in. On failure `*seconds` is left as it was.
  if (::statx(AT_FDCWD, path, 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return errno;
  *seconds = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
#else
  struct stat st {};
  if (::stat(path, &st) != 0) return errno;
  *seconds = st.st_mtime;
#endif
  return 0;
}

}  // namespace qv::platform
