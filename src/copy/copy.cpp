#include "copy/copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "copy/clone.hpp"
#include "logging/logging.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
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

std::string shown(const fs::path& p) { return path::format_path_for_display(p); }

// One directory's entries in one pass; d_type decides, lstat only where the file system
// leaves it unknown.
struct Listed {
  std::string name;
  bool is_dir = false;  // a real directory, never a link to one
};

Result<std::vector<Listed>> list_directory(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return utils::os_error(errno);
  std::vector<Listed> out;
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
  return out;
}

std::optional<fs::path> guard_target(const fs::path& destination) {
  fs::path parent = destination.parent_path();
  return parent.empty() ? destination : parent;
}

Result<CopyOutcome> copy_symlink(const fs::path& source, const fs::path& destination, uint64_t size,
                                 bool deleted_destination) {
  std::error_code ec;
  fs::path target = fs::read_symlink(source, ec);
  if (ec) {
    Error e = utils::os_error(ec.value());
    if (is_not_found(e) && !deleted_destination) {
      debug_event(fmt::format("skipping vanished symlink source: {}", source.string()), &source);
      return CopyOutcome{Kind::Skipped, 0};
    }
    return std::move(e).context(fmt::format("reading symlink {}", shown(source)));
  }
  // Links to files and to directories are the same thing here; the target text is kept
  // verbatim, so relative targets stay relative.
  if (::symlink(target.c_str(), destination.c_str()) != 0)
    return utils::os_error(errno).context(fmt::format("creating symlink {}", shown(destination)));
  return CopyOutcome{Kind::Symlinked, size};
}

void note_mtime_failure(const fs::path& destination, int err) {
  Error e = utils::os_error(err);
  debug_event(fmt::format("leaving copy-time mtime on {}: {}", destination.string(), e.full_message()), &destination);
}

Result<CopyOutcome> copy_file(const fs::path& source, const fs::path& destination, const struct stat& st,
                              bool deleted_destination) {
  auto size = static_cast<uint64_t>(st.st_size);
  auto cloned = clone_or_copy(source, destination, st);
  Kind kind = Kind::FullCopy;
  if (cloned) {
    kind = cloned->kind == CloneKind::Cloned ? Kind::Reflinked : Kind::FullCopy;
    if (cloned->mtime_error) note_mtime_failure(destination, cloned->mtime_error);
  } else {
    Result<void> fallback = std::move(cloned).error();
    if (utils::io_kind(fallback.error()) == utils::IoKind::PermissionDenied) {
      debug_event(fmt::format("reflink rejected ({}), falling back to a byte copy", fallback.error().full_message()),
                  nullptr);
      fallback = copy_through_temp_file(source, destination);
      if (fallback) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        if (::utimensat(AT_FDCWD, destination.c_str(), times, 0) != 0) note_mtime_failure(destination, errno);
      }
    }
    if (!fallback) {
      Error e = std::move(fallback).error();
      auto io = utils::io_kind(e);
      if (io == utils::IoKind::AlreadyExists) {
        debug_event(fmt::format("skipping existing destination: {}", destination.string()), &destination);
        return CopyOutcome{Kind::Skipped, 0};
      }
      if (io == utils::IoKind::NotFound && !deleted_destination) {
        debug_event(fmt::format("skipping vanished source: {}", source.string()), &source);
        return CopyOutcome{Kind::Skipped, 0};
      }
      return std::move(e).context(fmt::format("copying {} to {}", shown(source), shown(destination)));
    }
  }
  if (auto forced = reflink_override()) kind = *forced;
  return CopyOutcome{kind, size};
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
  return Error::msg(
      fmt::format("refusing to write outside destination worktree: {} resolves outside {}", shown(path), shown(root)));
}

Result<CopyOutcome> copy_entry(const fs::path& source, const fs::path& destination,
                               const std::optional<fs::path>& guard_root, bool overwrite) {
  if (guard_root) QV_TRY_VOID(ensure_within_destination(*guard_target(destination), *guard_root));

  struct stat st {};
  if (!overwrite && ::lstat(destination.c_str(), &st) == 0) return CopyOutcome{Kind::Skipped, 0};
  if (::lstat(source.c_str(), &st) != 0) {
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
    if (::unlink(destination.c_str()) == 0) {
      deleted = true;
    } else if (errno != ENOENT) {
      return utils::os_error(errno);
    }
  }
  if (S_ISLNK(st.st_mode)) return copy_symlink(source, destination, static_cast<uint64_t>(st.st_size), deleted);
  return copy_file(source, destination, st, deleted);
}

Result<uint64_t> copy_paths(const fs::path& source, const fs::path& destination,
                            const std::optional<fs::path>& guard_root, bool overwrite, CopyStats& stats) {
  struct DirItem {
    fs::path source, destination;
    bool top = false;
  };
  struct FileItem {
    fs::path source, destination;
  };
  std::vector<DirItem> stack{{source, destination, true}};
  std::vector<FileItem> files;
  // The workers take a directory's files at a time (long ones in parts), so that they
  // rarely create files in the same directory at once, which the file system serialises.
  constexpr size_t kChunk = 64;
  std::vector<size_t> chunk_ends;
  std::atomic<uint64_t> skipped{0};

  while (!stack.empty()) {
    DirItem item = std::move(stack.back());
    stack.pop_back();
    if (guard_root) QV_TRY_VOID(ensure_within_destination(item.destination, *guard_root));
    auto listed = list_directory(item.source);
    if (!listed) {
      if (!item.top && is_not_found(listed.error())) {
        debug_event(fmt::format("skipping vanished directory: {}", item.source.string()), &item.source);
        skipped += 1;
        continue;
      }
      return std::move(listed).error().context(fmt::format("reading directory {}", shown(item.source)));
    }
    std::error_code ec;
    fs::create_directories(item.destination, ec);
    if (ec) return utils::os_error(ec.value()).context(fmt::format("creating directory {}", shown(item.destination)));
    size_t chunk_start = files.size();
    for (auto& entry : *listed) {
      fs::path from = item.source / entry.name;
      fs::path to = item.destination / entry.name;
      if (entry.is_dir) {
        stack.push_back({std::move(from), std::move(to), false});
        continue;
      }
      files.push_back({std::move(from), std::move(to)});
      if (files.size() - chunk_start == kChunk) {
        chunk_ends.push_back(files.size());
        chunk_start = files.size();
      }
    }
    if (files.size() > chunk_start) chunk_ends.push_back(files.size());
  }

  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::optional<Error> first_error;
  run_on_copy_pool(chunk_ends.size(), [&](size_t chunk) {
    for (size_t i = chunk == 0 ? 0 : chunk_ends[chunk - 1]; i < chunk_ends[chunk]; ++i) {
      if (stop.load()) return;
      auto outcome = copy_entry(files[i].source, files[i].destination, std::nullopt, overwrite);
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
  if (first_error) return std::move(*first_error);
  return skipped.load();
}

}  // namespace qv::copy
