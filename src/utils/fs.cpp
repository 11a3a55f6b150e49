/*
 * Replaces file contents by writing a temporary file, syncing it and renaming it over the target,
 * and supplies the temporary names, scoped directories, log directories and listings used around
 * such work. write_atomic first asks write_target which path to replace and what stands there,
 * then gets its file from create_temp_file. That file must lie in the target's own directory,
 * because rename works only within one file system. The sync function is a single atomic pointer
 * shared by the whole process.
 */
#include "utils/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>
#include <system_error>

#include "platform/files.hpp"
#include "utils/fd.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"

namespace qv::utils {

namespace fs = std::filesystem;

Result<fs::path> prepare_log_path(const fs::path& path) {
  fs::path parent = path.parent_path();
  // "logs/" has no file name and "/" is only a root, so both are refused; a bare "run.log" has an
  // empty parent and passes with nothing created.
  if (path.empty() || !path.has_filename() || (path.has_root_path() && path == path.root_path()))
    return io_error(IoKind::InvalidInput, "Log file needs a directory");
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return os_error(ec.value());
  }
  return path;
}

std::string random_suffix() {
  static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Each thread seeds a generator of its own, so concurrent calls share no state and need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // sizeof counts the closing NUL and the bounds are inclusive: 63 - 2 = 61 is the last index of
  // the 62 characters.
  std::uniform_int_distribution<size_t> pick(0, sizeof chars - 2);
  std::string s(6, ' ');
  for (char& c : s) c = chars[pick(rng)];
  return s;
}

int rename_noreplace(const char* from, const char* to) { return rename_noreplace_at(AT_FDCWD, from, to); }

int rename_noreplace_at(int dirfd, const char* from, const char* to) {
  return platform::rename_noreplace_at(dirfd, from, to);
}

namespace {
std::atomic<FileSync> file_sync{&::fsync};
}  // namespace

FileSync replace_file_sync_for_tests(FileSync sync) { return file_sync.exchange(sync); }

namespace {
// A new ".qv-tmp.XXXXXX.tmp" at `prefix` relative to `dirfd`: its name and descriptor.
Result<std::pair<std::string, UniqueFd>> new_temp_file(int dirfd, const fs::path& prefix) {
  // O_EXCL makes a taken name fail with EEXIST, and only that draws another name; after 100 taken
  // names the caller gets EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".qv-tmp." + random_suffix() + ".tmp";
    UniqueFd fd(::openat(dirfd, (prefix / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return std::make_pair(std::move(name), std::move(fd));
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}
}  // namespace

Result<TempFile> create_temp_file(const fs::path& dir) {
  QV_TRY(auto made, new_temp_file(AT_FDCWD, dir));
  return TempFile{dir / made.first, std::move(made.second)};
}

Result<TempFileAt> create_temp_file_at(int dirfd) {
  QV_TRY(auto made, new_temp_file(dirfd, fs::path()));
  return TempFileAt{std::move(made.first), std::move(made.second)};
}

fs::path system_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

Result<ScopedTempDir> ScopedTempDir::create(std::string_view prefix) {
  std::string pattern = (system_temp_dir() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so pattern holds the real name afterwards.
  if (!::mkdtemp(pattern.data())) return os_error(errno);
  return ScopedTempDir(fs::path(pattern));
}

ScopedTempDir::~ScopedTempDir() {
  // A moved-from object has an empty path and must remove nothing, since the new owner has the
  // directory.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

// The file an atomic write replaces, and the metadata of what stands there now (none when
// nothing does); an error when the write must not go ahead.
struct WriteTarget {
  fs::path path;
  std::optional<struct stat> existing;
};

Result<WriteTarget> write_target(const fs::path& path, AtLink links, bool overwrite) {
  struct stat st{};
  // lstat looks at a link itself, so a dangling link counts as existing and is refused when
  // overwrite is false.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return WriteTarget{path, std::nullopt};
    return os_error(errno);
  }
  if (!overwrite) return os_error(EEXIST);
  // rename acts on a link itself, so the path goes back unresolved.
  if (links == AtLink::Replace) return WriteTarget{path, st};
  fs::path resolved = path;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    resolved = fs::canonical(path, ec);
    if (ec == std::errc::no_such_file_or_directory) return io_error(IoKind::NotFound, "is a dangling symbolic link");
    if (ec) return os_error(ec.value());
    // Until here st described the link; the mode to keep is that of the file it leads to.
    if (::stat(resolved.c_str(), &st) != 0) return os_error(errno);
  }
  if (!S_ISREG(st.st_mode)) return io_error(IoKind::InvalidInput, "is not a regular file");
  return WriteTarget{std::move(resolved), st};
}

}  // namespace

Result<void> write_atomic(const fs::path& path, std::string_view bytes, AtLink links, bool overwrite,
                          const StillCurrent& still_current) {
  QV_TRY(WriteTarget resolved, write_target(path, links, overwrite));
  const fs::path& target = resolved.path;
  fs::path dir = target.parent_path();
  // A bare file name has an empty parent, with which the directory open at the end would fail.
  if (dir.empty()) dir = ".";
  // A link's own mode is not carried over; its replacement keeps what 0666 and the umask gave.
  bool keep_mode = resolved.existing && S_ISREG(resolved.existing->st_mode);

  QV_TRY(TempFile temp, create_temp_file(dir));
  fs::path tmp = std::move(temp.path);
  UniqueFd fd = std::move(temp.fd);

  // The errno comes in by value, before closing and unlinking can change it.
  auto fail = [&](int err) -> Result<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return os_error(err);
  };
  if (int err = write_all(fd.get(), bytes); err != 0) return fail(err);
  // The umask does not limit fchmod. Done before the rename, it lets the file appear under its
  // final name with the old bits already set.
  if (keep_mode && ::fchmod(fd.get(), resolved.existing->st_mode & 07777) != 0) return fail(errno);
  // The contents must be flushed before the rename, or a crash could leave the target's name on
  // incomplete data.
  if (file_sync.load()(fd.get()) != 0) return fail(errno);
  // close can report a delayed write error, so it is checked; release first gives up ownership,
  // which prevents a second close.
  if (::close(fd.release()) != 0) return fail(errno);
  if (still_current) {
    auto current = still_current();
    if (!current || !*current) {
      ::unlink(tmp.c_str());
      if (!current) return std::move(current).error();
      return ok();
    }
  }

  // Without overwrite, the rename itself must refuse an existing target, as one may have appeared
  // since write_target looked.
  if (overwrite) {
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  } else if (int err = rename_noreplace(tmp.c_str(), target.c_str()); err != 0) {
    return fail(err);
  }
  // Make the rename itself durable; the new contents are already in place.
  if (UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d) (void)file_sync.load()(d.get());
  return ok();
}

bool has_metadata(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  return !ec;
}

std::optional<std::vector<std::string>> names_in(int dir_fd) {
  UniqueFd listing(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return std::nullopt;
  // On success the DIR owns the descriptor, so listing lets go only afterwards; on failure listing
  // still closes it.
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return std::nullopt;
  (void)listing.release();
  std::vector<std::string> names;
  bool complete = true;
  while (true) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      complete = errno == 0;
      break;
    }
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  if (!complete) return std::nullopt;
  return names;
}

}  // namespace qv::utils
