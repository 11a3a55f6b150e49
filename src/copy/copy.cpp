#include "copy/copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "copy/clone.hpp"
#include "logging/logging.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "utils/fd.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/test_reset.hpp"

namespace qv::copy {

namespace fs = std::filesystem;
using Kind = CopyOutcome::Kind;

namespace {

void debug_event(std::string message, const fs::path* path) {
  if (!logging::enabled(logging::Level::Debug, kLogTarget)) return;
  std::vector<logging::Field> fields;
  fields.push_back({"message", message});
  if (path) fields.push_back({"path", logging::Display{path->string()}});
  logging::emit(logging::Event{logging::Level::Debug, kLogTarget, std::move(message), std::move(fields)});
}

// QUORVEL_TEST_REFLINK: "1" reports every file copy as a clone, "0" as a byte copy; read
// once per process. -1: not read yet, 0/1: forced, 2: the real result.
std::atomic<int> g_reflink_override{-1};
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] { g_reflink_override.store(-1); });

std::optional<Kind> reflink_override() {
  int v = g_reflink_override.load();
  if (v < 0) {
    const char* text = std::getenv("QUORVEL_TEST_REFLINK");
    std::string_view value = text ? text : "";
    v = value == "1" ? 1 : value == "0" ? 0 : 2;
    g_reflink_override.store(v);
  }
  if (v == 1) return Kind::Reflinked;
  if (v == 0) return Kind::FullCopy;
  return std::nullopt;
}

bool is_not_found(const Error& e) { return utils::io_kind(e) == utils::IoKind::NotFound; }

// A directory of the walk, open; held by every item below it still to be copied.
struct OpenDir {
  utils::UniqueFd fd;
  bool created = false;  // made by this copy, so empty when it began
  // A clone into it failed as it fails for every file from the same source directory: the
  // walk takes a directory's files from one source directory, so the rest go straight to
  // the byte copy.
  mutable std::atomic<bool> cannot_clone{false};
};
using DirFd = std::shared_ptr<const OpenDir>;

DirFd hold(int fd, bool created = false) {
  auto dir = std::make_shared<OpenDir>();
  dir->fd.reset(fd);
  dir->created = created;
  return dir;
}

// Where a source entry is: its name in an open directory (AT_FDCWD and the whole path for
// an entry copied on its own), and its path for messages.
struct SourceAt {
  int dirfd = AT_FDCWD;
  const char* name = nullptr;
  const fs::path* path = nullptr;
};

std::string shown(const fs::path& p) { return path::format_path_for_display(p); }

// One directory's entries in one pass; d_type decides, lstat only where the file system
// leaves it unknown.
struct Listed {
  std::string name;
  bool is_dir = false;  // a real directory, never a link to one
};

struct Listing {
  DirFd dir;  // kept open: the entries are read and opened through it
  std::vector<Listed> entries;
};

// The directory `name` inside the open directory `parent` (or a path from AT_FDCWD), opened
// without following a link there, and its entries.
Result<Listing> list_directory(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return utils::os_error(errno == ELOOP ? ENOENT : errno);  // turned into a link: gone as a directory
  Listing listing{hold(fd), {}};
  int reading = ::dup(fd);
  DIR* d = reading < 0 ? nullptr : ::fdopendir(reading);
  if (!d) {
    int err = errno;
    if (reading >= 0) ::close(reading);
    return utils::os_error(err);
  }
  std::vector<Listed>& out = listing.entries;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), is_dir});
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return utils::os_error(err);
  return listing;
}

Error outside_error(const fs::path& path, const fs::path& root) {
  return Error::msg(
      fmt::format("refusing to write outside destination worktree: {} resolves outside {}", shown(path), shown(root)));
}

// The directory `name` inside `parent`, created when missing and opened without following a
// link: once open, no later swap of a path can lead a write elsewhere. A link or a file in
// its place is refused as leading outside `root`.
Result<DirFd> open_child_dir(int parent, const std::string& name, const fs::path& shown_path,
                             const std::optional<fs::path>& root) {
  bool created = ::mkdirat(parent, name.c_str(), 0777) == 0;
  if (!created && errno != EEXIST)
    return utils::os_error(errno).context(fmt::format("creating directory {}", shown(shown_path)));
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if ((errno == ELOOP || errno == ENOTDIR) && root) return outside_error(shown_path, *root);
    return utils::os_error(errno).context(fmt::format("creating directory {}", shown(shown_path)));
  }
  return hold(fd, created);
}

// The target text of the link `name` in `dirfd`, or the errno.
std::variant<std::string, int> read_link_at(int dirfd, const char* name, size_t size_hint) {
  std::string target(std::max<size_t>(size_hint, 63) + 1, '\0');
  while (true) {
    ssize_t n = ::readlinkat(dirfd, name, target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // grew since it was listed
  }
}

Result<CopyOutcome> copy_symlink_at(const SourceAt& from, int dirfd, const char* name, const fs::path& destination,
                                    uint64_t size, bool deleted_destination) {
  const fs::path& source = *from.path;
  auto read = read_link_at(from.dirfd, from.name, size);
  if (const int* err = std::get_if<int>(&read)) {
    Error e = utils::os_error(*err);
    if (is_not_found(e) && !deleted_destination) {
      debug_event(fmt::format("skipping vanished symlink source: {}", source.string()), &source);
      return CopyOutcome{Kind::Skipped, 0};
    }
    return std::move(e).context(fmt::format("reading symlink {}", shown(source)));
  }
  const std::string& target = std::get<std::string>(read);
  // Links to files and to directories are the same thing here; the target text is kept
  // verbatim, so relative targets stay relative.
  if (::symlinkat(target.c_str(), dirfd, name) != 0)
    return utils::os_error(errno).context(fmt::format("creating symlink {}", shown(destination)));
  return CopyOutcome{Kind::Symlinked, size};
}

void note_mtime_failure(const fs::path& destination, int err) {
  Error e = utils::os_error(err);
  debug_event(fmt::format("leaving copy-time mtime on {}: {}", destination.string(), e.full_message()), &destination);
}

// The source opened for reading when it is still the regular file `seen` (same device and
// inode): never through a link, never waiting on a FIFO. None when it is gone or changed.
Result<std::optional<utils::UniqueFd>> open_source(const SourceAt& from, const struct stat& seen) {
  utils::UniqueFd in(::openat(from.dirfd, from.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) {
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return std::optional<utils::UniqueFd>();
    return utils::os_error(errno);
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return utils::os_error(errno);
  if (!S_ISREG(st.st_mode) || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
    return std::optional<utils::UniqueFd>();
  (void)::fcntl(in.get(), F_SETFL, 0);  // blocking again; of the status flags only O_NONBLOCK was set
  return std::optional<utils::UniqueFd>(std::move(in));
}

Result<CopyOutcome> copy_file_at(const SourceAt& from, const OpenDir& dir, const char* name,
                                 const fs::path& destination, const struct stat& st, bool deleted_destination) {
  const int dirfd = dir.fd.get();
  const fs::path& source = *from.path;
  auto size = static_cast<uint64_t>(st.st_size);
  QV_TRY(auto in, open_source(from, st));
  if (!in) {
    if (deleted_destination) return utils::os_error(ENOENT).context(fmt::format("copying {} to {}", shown(source), shown(destination)));
    debug_event(fmt::format("skipping vanished or changed source: {}", source.string()), &source);
    return CopyOutcome{Kind::Skipped, 0};
  }
  auto cloned = clone_or_copy(in->get(), dirfd, name, st, !dir.cannot_clone.load(std::memory_order_relaxed));
  Kind kind = Kind::FullCopy;
  if (cloned) {
    if (cloned->cannot_clone_here) dir.cannot_clone.store(true, std::memory_order_relaxed);
    kind = cloned->kind == CloneKind::Cloned ? Kind::Reflinked : Kind::FullCopy;
    if (cloned->mtime_error) note_mtime_failure(destination, cloned->mtime_error);
  } else {
    Result<void> fallback = std::move(cloned).error();
    if (utils::io_kind(fallback.error()) == utils::IoKind::PermissionDenied) {
      debug_event(fmt::format("reflink rejected ({}), falling back to a byte copy", fallback.error().full_message()),
                  nullptr);
      if (::lseek(in->get(), 0, SEEK_SET) != 0) return utils::os_error(errno);
      fallback = copy_through_temp_file_at(in->get(), dirfd, name);
    }
    if (!fallback) {
      Error e = std::move(fallback).error();
      if (utils::io_kind(e) == utils::IoKind::AlreadyExists) {
        debug_event(fmt::format("skipping existing destination: {}", destination.string()), &destination);
        return CopyOutcome{Kind::Skipped, 0};
      }
      return std::move(e).context(fmt::format("copying {} to {}", shown(source), shown(destination)));
    }
  }
  if (auto forced = reflink_override()) kind = *forced;
  return CopyOutcome{kind, size};
}

// Copies one regular file or symbolic link to `name` inside the open directory `dir`.
// Without `overwrite`, in a directory this copy created, nothing is looked for before the
// exclusive create: an entry someone else put there meanwhile is still skipped.
Result<CopyOutcome> copy_entry_at(const SourceAt& from, const OpenDir& dir, const std::string& name,
                                  const fs::path& destination, bool overwrite) {
  const int dirfd = dir.fd.get();
  const bool fresh = dir.created;
  const fs::path& source = *from.path;
  struct stat st {};
  if (!overwrite && !fresh && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return CopyOutcome{Kind::Skipped, 0};
  if (::fstatat(from.dirfd, from.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    Error e = utils::os_error(errno);
    if (is_not_found(e)) {
      debug_event(fmt::format("skipping vanished source: {}", source.string()), &source);
      return CopyOutcome{Kind::Skipped, 0};
    }
    return std::move(e).context(fmt::format("reading metadata for {}", shown(source)));
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    // Reading a FIFO would wait for a writer forever, and sockets and devices cannot be
    // opened as files: such entries are left out like vanished ones.
    debug_event(fmt::format("skipping special file: {}", source.string()), &source);
    return CopyOutcome{Kind::Skipped, 0};
  }
  bool deleted = false;
  if (overwrite) {
    if (::unlinkat(dirfd, name.c_str(), 0) == 0) {
      deleted = true;
    } else if (errno != ENOENT) {
      return utils::os_error(errno);
    }
  }
  if (S_ISLNK(st.st_mode))
    return copy_symlink_at(from, dirfd, name.c_str(), destination, static_cast<uint64_t>(st.st_size), deleted);
  return copy_file_at(from, dir, name.c_str(), destination, st, deleted);
}

// Component-wise: "/a/b" holds "/a/b/c" but not "/a/bc".
bool starts_with_components(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

void record_outcome(CopyStats& stats, const CopyOutcome& outcome) {
  if (outcome.kind == Kind::Skipped) return;
  stats.files += 1;
  stats.bytes += outcome.size;
  if (outcome.kind == Kind::Reflinked) stats.reflinked += 1;
  if (outcome.kind == Kind::FullCopy) stats.copied += 1;
}

Result<void> ensure_within_destination(const fs::path& path, const fs::path& root) {
  // The components that do not exist yet are appended as written; a ".." among them would
  // climb out once created, so the result is normalised before the comparison.
  fs::path resolved = path::normalize_lexically(path::canonicalize_lenient(path));
  fs::path resolved_root = path::normalize_lexically(path::canonicalize_lenient(root));
  if (starts_with_components(resolved, resolved_root)) return ok();
  return outside_error(path, root);
}

namespace {

// The destination directory `dir`, created as needed and opened. With a guard root, `dir`
// must lie inside it, and every component below the root is created and opened through
// the one above it without following links.
Result<DirFd> open_destination_dir(const fs::path& dir, const std::optional<fs::path>& guard_root) {
  if (!guard_root) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return utils::os_error(ec.value()).context(fmt::format("creating directory {}", shown(dir)));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return utils::os_error(errno).context(fmt::format("opening directory {}", shown(dir)));
    return hold(fd);
  }
  QV_TRY_VOID(ensure_within_destination(dir, *guard_root));
  fs::path root = path::normalize_lexically(*guard_root);
  fs::path target = path::normalize_lexically(dir);
  if (!starts_with_components(target, root)) return outside_error(dir, *guard_root);
  std::error_code ec;
  fs::create_directories(root, ec);  // the root is the caller's to choose; below it, nothing follows a link
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return utils::os_error(errno).context(fmt::format("opening directory {}", shown(root)));
  DirFd at = hold(fd);
  fs::path reached = root;
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;
    ++t;
  }
  for (; t != target.end(); ++t) {
    if (t->empty() || *t == ".") continue;
    reached /= *t;
    QV_TRY(at, open_child_dir(at->fd.get(), t->string(), reached, *guard_root));
  }
  return at;
}

}  // namespace

Result<CopyOutcome> copy_entry(const fs::path& source, const fs::path& destination,
                               const std::optional<fs::path>& guard_root, bool overwrite) {
  fs::path parent = destination.parent_path();
  if (parent.empty()) parent = ".";
  QV_TRY(DirFd dir, open_destination_dir(parent, guard_root));
  return copy_entry_at({AT_FDCWD, source.c_str(), &source}, *dir, destination.filename().string(), destination,
                       overwrite);
}

Result<uint64_t> copy_paths(const fs::path& source, const fs::path& destination,
                            const std::optional<fs::path>& guard_root, bool overwrite, CopyStats& stats,
                            const ExcludeFn* exclude) {
  struct DirItem {
    fs::path source, destination;
    DirFd source_parent, parent;  // none for the top, which is opened by its paths
  };
  struct FileItem {
    fs::path source, destination;
    DirFd source_dir, dir;
  };
  std::vector<DirItem> stack{{source, destination, nullptr, nullptr}};
  std::vector<FileItem> files;
  // The workers take a directory's files at a time (long ones in parts), so that they
  // rarely create files in the same directory at once, which the file system serialises.
  constexpr size_t kChunk = 64;
  // Directories held open for files still to copy; past this many, the files go first.
  constexpr size_t kOpenDirectories = 128;
  std::vector<size_t> chunk_ends;
  size_t open_dirs = 0;
  std::atomic<uint64_t> skipped{0};
  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::optional<Error> first_error;

  auto copy_files = [&] {
    run_on_copy_pool(chunk_ends.size(), [&](size_t chunk) {
      for (size_t i = chunk == 0 ? 0 : chunk_ends[chunk - 1]; i < chunk_ends[chunk]; ++i) {
        if (stop.load()) return;
        const FileItem& f = files[i];
        const std::string name = f.destination.filename().string();
        auto outcome =
            copy_entry_at({f.source_dir->fd.get(), name.c_str(), &f.source}, *f.dir, name, f.destination, overwrite);
        if (!outcome) {
          std::lock_guard lock(error_mutex);
          if (!first_error) first_error = std::move(outcome).error();
          stop = true;
          return;
        }
        if (outcome->kind == Kind::Skipped) {
          skipped += 1;
        } else {
          record_outcome(stats, *outcome);
        }
      }
    });
    files.clear();
    chunk_ends.clear();
    open_dirs = 0;
  };

  while (!stack.empty()) {
    DirItem item = std::move(stack.back());
    stack.pop_back();
    bool top = item.parent == nullptr;
    auto listed = top ? list_directory(AT_FDCWD, item.source.c_str())
                      : list_directory(item.source_parent->fd.get(), item.source.filename().c_str());
    if (!listed) {
      if (!top && is_not_found(listed.error())) {
        debug_event(fmt::format("skipping vanished directory: {}", item.source.string()), &item.source);
        skipped += 1;
        continue;
      }
      return std::move(listed).error().context(fmt::format("reading directory {}", shown(item.source)));
    }
    Result<DirFd> opened = top ? open_destination_dir(item.destination, guard_root)
                               : open_child_dir(item.parent->fd.get(), item.destination.filename().string(),
                                                item.destination, guard_root);
    if (!opened) return std::move(opened).error();
    DirFd dir = std::move(*opened);
    ++open_dirs;
    size_t chunk_start = files.size();
    const DirFd& source_dir = listed->dir;
    for (auto& entry : listed->entries) {
      fs::path from = item.source / entry.name;
      if (exclude && (*exclude)(from, entry.is_dir)) continue;
      fs::path to = item.destination / entry.name;
      if (entry.is_dir) {
        stack.push_back({std::move(from), std::move(to), source_dir, dir});
        continue;
      }
      files.push_back({std::move(from), std::move(to), source_dir, dir});
      if (files.size() - chunk_start == kChunk) {
        chunk_ends.push_back(files.size());
        chunk_start = files.size();
      }
    }
    if (files.size() > chunk_start) chunk_ends.push_back(files.size());
    if (open_dirs >= kOpenDirectories) copy_files();
    if (first_error) return std::move(*first_error);
  }
  copy_files();
  if (first_error) return std::move(*first_error);
  return skipped.load();
}

}  // namespace qv::copy
