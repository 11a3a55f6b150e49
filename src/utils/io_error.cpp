/*
 * Builds IoError links from errno values or from texts of our own, and reads the kind back from an
 * error chain.
 */
#include "utils/io_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qv::utils {

IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case ENOTDIR: return IoKind::NotADirectory;
    case EEXIST:
    case ENOTEMPTY: return IoKind::AlreadyExists;
    case EINTR: return IoKind::Interrupted;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EINVAL: return IoKind::InvalidInput;
    case EPIPE: return IoKind::BrokenPipe;
    // An errno not listed, such as EISDIR, becomes Other; os_error still keeps its number.
    default: return IoKind::Other;
  }
}

Error os_error(int err) {
  char buf[256];
  // This variant may return a static string and leave buf unused, so only the returned pointer
  // counts.
  const char* text = strerror_r(err, buf, sizeof buf);  // GNU variant
  return Error::of(IoError{io_kind_from_errno(err), err, fmt::format("{} (os error {})", text, err)});
}

Error io_error(IoKind kind, std::string text) { return Error::of(IoError{kind, 0, std::move(text)}); }

std::optional<IoKind> io_kind(const Error& error) {
  if (const auto* io = error.find<IoError>()) return io->kind;
  return std::nullopt;
}

}  // namespace qv::utils
