/*
 * Reads whole descriptors into strings and opens files after checking what they are. The readers
 * that take a path open it first and hand the descriptor to read_open_file, which loops until end
 * of file or until the limit is passed. Type checks use fstat on the open descriptor rather than
 * stat on the path, so the file checked is the very one read or written later, even if the path
 * changes meanwhile.
 */
#include "utils/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/files.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::utils {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write the loop goes on with the remainder: of 10 bytes with 4 written, the
    // next call starts at byte 4.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::optional<std::string> read_file(const std::filesystem::path& path, int* err) {
  // Plain reads: a stream costs more than the few bytes most of these files hold.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (err) *err = errno;
    return std::nullopt;
  }
  auto text = read_open_file(fd.get(), std::numeric_limits<std::size_t>::max());
  if (!text) {
    if (err) *err = EIO;
    return std::nullopt;
  }
  return std::move(text).value();
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, Links links) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    // Under Links::Follow the same errno stands for too many links in the path and keeps the
    // system's text.
    if (errno == ELOOP && links == Links::Refuse) return io_error(IoKind::InvalidInput, "is a symbolic link");
    return os_error(errno);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return io_error(IoKind::InvalidInput, "is not a regular file");
  // Reads of a regular file never block; the flag only kept the open from waiting.
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<UniqueFd> open_own_file(const std::filesystem::path& path, OwnFileWrite how, unsigned mode) {
  return open_own_file_at(AT_FDCWD, path.c_str(), how, mode);
}

Result<UniqueFd> open_own_file_at(int dirfd, const char* name, OwnFileWrite how, unsigned mode) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // TruncateThenAppend gets O_APPEND as well, so that each write of several processes lands at the
  // file's current end; Truncate writes at its own offset.
  if (how != OwnFileWrite::Truncate) flags |= O_APPEND;
  UniqueFd fd(::openat(dirfd, name, flags, static_cast<mode_t>(mode)));
  // A link in the file's place goes; only a new file is made where it was.
  if (!fd && errno == ELOOP && (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT))
    fd = UniqueFd(::openat(dirfd, name, flags | O_EXCL, static_cast<mode_t>(mode)));
  if (!fd && errno == ENXIO) return io_error(IoKind::InvalidInput, "is not a regular file");  // a FIFO, a device
  if (!fd) return os_error(errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return io_error(IoKind::InvalidInput, "is not a regular file");
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // Emptied only here, through the descriptor: O_TRUNC in the open would act before the type
  // check.
  if (how != OwnFileWrite::Append && ::ftruncate(fd.get(), 0) != 0) return os_error(errno);
  return fd;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
  // Only exact multiples take a larger unit: 65536 is "64 KiB", but 1536 stays "1536 bytes". Zero
  // divides evenly too and is excluded so that it reads "0 bytes".
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Result<std::string> read_open_file(int fd, std::size_t limit) {
  auto too_large = [&] { return io_error(IoKind::InvalidData, "larger than " + size_text(limit)); };
  struct stat st{};
  // A size reported above the limit is refused before anything is read; the loop below still
  // checks what really arrives.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::size_t>(st.st_size) > limit) return too_large();
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));  // one allocation for a regular file
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > limit) return too_large();  // grew, or a size the system does not report
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<std::string> read_stdin_text(std::size_t limit) {
  QV_TRY(std::string text, read_open_file(STDIN_FILENO, limit));
  if (!is_valid_utf8(text)) return io_error(IoKind::InvalidData, "stream did not contain valid UTF-8");
  return text;
}

namespace {
// The real path of `opened_as` when it names the open file `fd` still; none otherwise.
std::optional<std::string> resolved_if_same_file(int fd, const std::filesystem::path& opened_as) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(opened_as, ec);
  struct stat open_st {}, path_st {};
  if (ec || ::fstat(fd, &open_st) != 0 || ::stat(resolved.c_str(), &path_st) != 0) return std::nullopt;
  // Device and inode together identify a file, so a path that was renamed or replaced since the
  // open yields none.
  if (open_st.st_dev != path_st.st_dev || open_st.st_ino != path_st.st_ino) return std::nullopt;
  return resolved.string();
}
}  // namespace

bool open_file_lies_inside(int fd, const std::filesystem::path& opened_as, const std::filesystem::path& root) {
  std::optional<std::string> real = platform::descriptor_path(fd);
  if (!real) real = resolved_if_same_file(fd, opened_as);
  // An unknown location counts as outside, as does a root that cannot be resolved below.
  if (!real) return false;
  std::error_code ec;
  std::filesystem::path base = std::filesystem::canonical(root, ec);
  if (ec) return false;
  std::string prefix = base.string();
  // The closing slash keeps "/srv/app2/x" from matching the root "/srv/app"; the root "/" already
  // ends in one. The root directory itself does not count as inside.
  if (!prefix.ends_with('/')) prefix += '/';
  return real->starts_with(prefix);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, Links links, std::size_t limit) {
  QV_TRY(UniqueFd fd, open_regular_file(path, links));
  return read_open_file(fd.get(), limit);
}

}  // namespace qv::utils
