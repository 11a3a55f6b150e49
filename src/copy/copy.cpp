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
#include <utility>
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
#include "utils/test_variables.hpp"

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

// QUORVEL_TEST_REFLINK: "1" reports every file copy as a clone, "0" as a byte copy.
std::optional<Kind> reflink_override() {
  const auto& value = utils::test_variables().reflink;
  if (value == "1") return Kind::Reflinked;
  if (value == "0") return Kind::FullCopy;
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

// Where an entry is: its name in an open directory and that directory's path, for messages
// (AT_FDCWD and no directory for a source named by its whole path).
struct EntryAt {
  int dirfd = AT_FDCWD;
  const char* name = nullptr;
  const fs::path* dir = nullptr;
  fs::path path() const { return dir ? *dir / name : fs::path(name); }
};

std::string shown(const fs::path& p) { return path::format_path_for_display(p); }

// One directory's entries in one pass; d_type decides, lstat only where the file system
// leaves it unknown.
struct Listed {
  std::string name;
  bool is_dir = false;      // a real directory, never a link to one
  bool is_regular = false;  // a regular file when listed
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
    bool is_regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      bool known = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      is_dir = known && S_ISDIR(st.st_mode);
      is_regular = known && S_ISREG(st.st_mode);
    }
    out.push_back({std::string(name), is_dir, is_regular});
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

// The context of a failure to create a directory that `destination` (a file or a directory
// being copied) needs.
std::string creating_context(const fs::path& destination) {
  return fmt::format("creating directory for {}", shown(destination));
}

// The directory `name` inside `parent`, created when missing and opened without following a
// link: once open, no later swap of a path can lead a write elsewhere. A link or a file in
// its place is refused as leading outside `root`. `destination` is what it is created for.
Result<DirFd> open_child_dir(int parent, const std::string& name, const fs::path& shown_path,
                             const std::optional<fs::path>& root, const fs::path& destination) {
  bool created = ::mkdirat(parent, name.c_str(), 0777) == 0;
  if (!created && errno != EEXIST) return utils::os_error(errno).context(creating_context(destination));
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if ((errno == ELOOP || errno == ENOTDIR) && root) return outside_error(shown_path, *root);
    return utils::os_error(errno).context(creating_context(destination));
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

Result<CopyOutcome> copy_symlink_at(const EntryAt& from, const EntryAt& to, uint64_t size, bool deleted_destination) {
  auto read = read_link_at(from.dirfd, from.name, size);
  if (const int* err = std::get_if<int>(&read)) {
    Error e = utils::os_error(*err);
    fs::path source = from.path();
    if (is_not_found(e) && !deleted_destination) {
      debug_event(fmt::format("skipping vanished symlink source: {}", source.string()), &source);
      return CopyOutcome{Kind::Skipped, 0};
    }
    return std::move(e).context(fmt::format("reading symlink {}", shown(source)));
  }
  const std::string& target = std::get<std::string>(read);
  // Links to files and to directories are the same thing here; the target text is kept
  // verbatim, so relative targets stay relative.
  if (::symlinkat(target.c_str(), to.dirfd, to.name) != 0)
    return utils::os_error(errno).context(fmt::format("creating symlink {}", shown(to.path())));
  return CopyOutcome{Kind::Symlinked, size};
}

void note_mtime_failure(const fs::path& destination, int err) {
  Error e = utils::os_error(err);
  debug_event(fmt::format("leaving copy-time mtime on {}: {}", destination.string(), e.full_message()), &destination);
}

// The source opened for reading when it is a regular file, its metadata then in `st`: never
// through a link, never waiting on a FIFO. None when it is anything else or gone.
Result<std::optional<utils::UniqueFd>> open_regular(const EntryAt& from, struct stat& st) {
  utils::UniqueFd in(::openat(from.dirfd, from.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) {
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return std::optional<utils::UniqueFd>();
    return utils::os_error(errno);
  }
  if (::fstat(in.get(), &st) != 0) return utils::os_error(errno);
  if (!S_ISREG(st.st_mode)) return std::optional<utils::UniqueFd>();
  (void)::fcntl(in.get(), F_SETFL, 0);  // blocking again; of the status flags only O_NONBLOCK was set
  return std::optional<utils::UniqueFd>(std::move(in));
}

Result<CopyOutcome> copy_file_at(int in, const struct stat& st, const EntryAt& from, const OpenDir& dir,
                                 const EntryAt& to) {
  auto size = static_cast<uint64_t>(st.st_size);
  auto cloned = clone_or_copy(in, to.dirfd, to.name, st, !dir.cannot_clone.load(std::memory_order_relaxed));
  Kind kind = Kind::FullCopy;
  if (cloned) {
    if (cloned->cannot_clone_here) dir.cannot_clone.store(true, std::memory_order_relaxed);
    kind = cloned->kind == CloneKind::Cloned ? Kind::Reflinked : Kind::FullCopy;
    if (cloned->mtime_error) note_mtime_failure(to.path(), cloned->mtime_error);
  } else {
    Result<void> fallback = std::move(cloned).error();
    if (utils::io_kind(fallback.error()) == utils::IoKind::PermissionDenied) {
      debug_event(fmt::format("reflink rejected ({}), falling back to a byte copy", fallback.error().full_message()),
                  nullptr);
      if (::lseek(in, 0, SEEK_SET) != 0) return utils::os_error(errno);
      fallback = copy_through_temp_file_at(in, to.dirfd, to.name);
    }
    if (!fallback) {
      Error e = std::move(fallback).error();
      fs::path destination = to.path();
      if (utils::io_kind(e) == utils::IoKind::AlreadyExists) {
        debug_event(fmt::format("skipping existing destination: {}", destination.string()), &destination);
        return CopyOutcome{Kind::Skipped, 0};
      }
      return std::move(e).context(fmt::format("copying {} to {}", shown(from.path()), shown(destination)));
    }
  }
  if (auto forced = reflink_override()) kind = *forced;
  return CopyOutcome{kind, size};
}

// Copies one regular file or symbolic link `from` to `to`, a name in the open directory
// `dir`. Without `overwrite`, in a directory this copy created, nothing is looked for before
// the exclusive create: an entry someone else put there meanwhile is still skipped. A file
// its directory listed as regular is opened at once; anything else is looked at first. A
// file is open before an existing destination is removed.
Result<CopyOutcome> copy_entry_at(const EntryAt& from, const OpenDir& dir, const EntryAt& to, bool overwrite,
                                  bool listed_regular) {
  struct stat st {};
  if (!overwrite && !dir.created && ::fstatat(to.dirfd, to.name, &st, AT_SYMLINK_NOFOLLOW) == 0)
    return CopyOutcome{Kind::Skipped, 0};
  std::optional<utils::UniqueFd> in;
  if (listed_regular) {
    QV_TRY(in, open_regular(from, st));
  }
  if (!in) {
    if (::fstatat(from.dirfd, from.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Error e = utils::os_error(errno);
      fs::path source = from.path();
      if (is_not_found(e)) {
        debug_event(fmt::format("skipping vanished source: {}", source.string()), &source);
        return CopyOutcome{Kind::Skipped, 0};
      }
      return std::move(e).context(fmt::format("reading metadata for {}", shown(source)));
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      // Reading a FIFO would wait for a writer forever, and sockets and devices cannot be
      // opened as files: such entries are left out like vanished ones.
      fs::path source = from.path();
      debug_event(fmt::format("skipping special file: {}", source.string()), &source);
      return CopyOutcome{Kind::Skipped, 0};
    }
    if (S_ISREG(st.st_mode)) {
      const struct stat seen = st;
      QV_TRY(in, open_regular(from, st));
      // Copied only while it is still the file looked at.
      if (!in || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
        fs::path source = from.path();
        debug_event(fmt::format("skipping vanished or changed source: {}", source.string()), &source);
        return CopyOutcome{Kind::Skipped, 0};
      }
    }
  }
  bool deleted = false;
  if (overwrite) {
    if (::unlinkat(to.dirfd, to.name, 0) == 0) {
      deleted = true;
    } else if (errno != ENOENT) {
      return utils::os_error(errno);
    }
  }
  if (!in) return copy_symlink_at(from, to, static_cast<uint64_t>(st.st_size), deleted);
  return copy_file_at(in->get(), st, from, dir, to);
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
// the one above it without following links. `destination` is what it is created for.
Result<DirFd> open_destination_dir(const fs::path& dir, const std::optional<fs::path>& guard_root,
                                   const fs::path& destination) {
  if (!guard_root) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return utils::os_error(ec.value()).context(creating_context(destination));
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
    QV_TRY(at, open_child_dir(at->fd.get(), t->string(), reached, *guard_root, destination));
  }
  return at;
}

}  // namespace

Result<CopyOutcome> copy_entry(const fs::path& source, const fs::path& destination,
                               const std::optional<fs::path>& guard_root, bool overwrite) {
  fs::path parent = destination.parent_path();
  if (parent.empty()) parent = ".";
  QV_TRY(DirFd dir, open_destination_dir(parent, guard_root, destination));
  const std::string name = destination.filename().string();
  return copy_entry_at({AT_FDCWD, source.c_str(), nullptr}, *dir, {dir->fd.get(), name.c_str(), &parent}, overwrite,
                       false);
}

Result<uint64_t> copy_paths(const fs::path& source, const fs::path& destination,
                            const std::optional<fs::path>& guard_root, bool overwrite, CopyStats& stats,
                            const ExcludeFn* exclude) {
  struct DirItem {
    fs::path source, destination;
    DirFd source_parent, parent;  // none for the top, which is opened by its paths
  };
  // A directory whose files are being copied: both ends open, their paths for messages.
  struct FilesOf {
    fs::path source, destination;
    DirFd source_dir, dir;
  };
  // The workers take a directory's files at a time (long ones in parts), so that they
  // rarely create files in the same directory at once, which the file system serialises.
  constexpr size_t kChunk = 64;
  // Parts queued or being copied, each holding its directories open; past this many, the
  // walk waits.
  constexpr size_t kQueuedParts = 128;
  std::vector<DirItem> stack{{source, destination, nullptr, nullptr}};
  std::atomic<uint64_t> skipped{0};
  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::optional<Error> first_error;
  auto fail = [&](Error e) {
    std::lock_guard lock(error_mutex);
    if (!first_error) first_error = std::move(e);
    stop = true;
  };
  // Declared last: its destructor waits for the workers before anything they use goes.
  CopyQueue queue(kQueuedParts);

  auto copy_part = [&](std::shared_ptr<const FilesOf> at, std::vector<Listed> part) {
    queue.add([&, at = std::move(at), part = std::move(part)] {
      for (const Listed& entry : part) {
        if (stop.load()) return;
        auto outcome = copy_entry_at({at->source_dir->fd.get(), entry.name.c_str(), &at->source}, *at->dir,
                                     {at->dir->fd.get(), entry.name.c_str(), &at->destination}, overwrite,
                                     entry.is_regular);
        if (!outcome) return fail(std::move(outcome).error());
        if (outcome->kind == Kind::Skipped) {
          skipped += 1;
        } else {
          record_outcome(stats, *outcome);
        }
      }
    });
  };

  while (!stack.empty() && !stop.load()) {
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
      fail(std::move(listed).error().context(fmt::format("reading directory {}", shown(item.source))));
      break;
    }
    Result<DirFd> opened = top ? open_destination_dir(item.destination, guard_root, item.destination)
                               : open_child_dir(item.parent->fd.get(), item.destination.filename().string(),
                                                item.destination, guard_root, item.destination);
    if (!opened) {
      fail(std::move(opened).error());
      break;
    }
    auto at = std::make_shared<const FilesOf>(FilesOf{item.source, item.destination, listed->dir, *opened});
    std::vector<Listed> part;
    for (auto& entry : listed->entries) {
      if (exclude && (*exclude)(item.source / entry.name, entry.is_dir)) continue;
      if (entry.is_dir) {
        stack.push_back({item.source / entry.name, item.destination / entry.name, at->source_dir, at->dir});
        continue;
      }
      part.push_back(std::move(entry));
      if (part.size() == kChunk) copy_part(at, std::exchange(part, {}));
    }
    if (!part.empty()) copy_part(at, std::move(part));
  }
  queue.wait();
  if (first_error) return std::move(*first_error);
  return skipped.load();
}

}  // namespace qv::copy
