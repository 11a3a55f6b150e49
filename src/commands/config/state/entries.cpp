/*
 * Lists a directory through descriptors rather than by its full path. list_real_dir opens the
 * base, goes down one part at a time relative to the descriptor before, and reads the entries'
 * details against the last one. A part replaced by a link between two steps is therefore not
 * followed.
 */
#include "commands/config/state/entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/fd.hpp"
#include "utils/io_error.hpp"

namespace qv::commands::config::state {

namespace fs = std::filesystem;

// a.tar.gz has the extension gz, not tar.gz, and .log has none.
bool has_extension(std::string_view name, std::string_view extension) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == extension;
}

Result<std::optional<std::vector<DirEntry>>> list_real_dir(const fs::path& base, const std::vector<std::string>& parts) {
  using Listed = std::optional<std::vector<DirEntry>>;
  // The base is opened without O_NOFOLLOW; the link check begins with the first part.
  utils::UniqueFd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return Listed();
    return utils::os_error(errno);
  }
  for (const auto& part : parts) {
    fd = utils::UniqueFd(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      // ENOTDIR also covers a plain file where a directory was expected, so that reads as absent
      // too.
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return Listed();
      return utils::os_error(errno);
    }
  }
  int dfd = fd.get();
  // closedir closes the descriptor of its stream, so the stream gets a duplicate and dfd stays
  // with fd for the fstatat calls.
  DIR* listing = ::fdopendir(::dup(dfd));
  if (listing == nullptr) return utils::os_error(errno);
  std::vector<DirEntry> out;
  errno = 0;
  while (struct dirent* e = ::readdir(listing)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      // Saved first, as closedir may overwrite errno.
      int err = errno;
      ::closedir(listing);
      return utils::os_error(err);
    }
    DirEntry entry;
    entry.name = std::move(name);
    entry.kind = S_ISLNK(st.st_mode)   ? DirEntry::Kind::Link
                 : S_ISDIR(st.st_mode) ? DirEntry::Kind::Directory
                 : S_ISREG(st.st_mode) ? DirEntry::Kind::File
                                       : DirEntry::Kind::Other;
    entry.size = static_cast<uint64_t>(st.st_size);
    // A negative time would wrap to a huge number in the unsigned field.
    if (st.st_mtim.tv_sec >= 0) entry.modified_at = static_cast<uint64_t>(st.st_mtim.tv_sec);
    out.push_back(std::move(entry));
    errno = 0;
  }
  int err = errno;
  ::closedir(listing);
  if (err != 0) return utils::os_error(err);
  return Listed(std::move(out));
}

}  // namespace qv::commands::config::state
