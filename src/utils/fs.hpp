#pragma once
// File helpers: log-file directories and atomic replacement of a file's contents.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "utils/fd.hpp"

namespace qv::utils {

// Creates the parent directory of a log file with all its ancestors and returns the path.
// A path without a parent is an invalid-input error "Log file needs a directory".
Result<std::filesystem::path> prepare_log_path(const std::filesystem::path& path);

// Whether the path's metadata can be read (in practice: something is there).
bool has_metadata(const std::filesystem::path& path);

// What an atomic write does with a symbolic link at its target.
enum class AtLink {
  // A file only this program writes (records, caches): a link in its place is replaced by
  // the new file, and nothing it points at is touched.
  Replace,
  // A file the user edits and may keep elsewhere (configuration, approvals, shell start-up
  // files): links are followed, as git's own config writer does, but only to a regular file;
  // a link to anything else, or to nothing, is refused and left as it is.
  FollowToRegularFile,
};

// Replaces the file's contents atomically: the bytes go to ".qv-tmp.XXXXXX.tmp" beside the
// file that is replaced (the target, or what `links` leads to), are flushed to the device,
// and the file is renamed onto it, keeping a regular file's permission bits. With
// `overwrite` false an existing target (a dangling link included) makes it fail with
// "already exists". On any failure the temporary file is removed and the target is
// untouched. `still_current`, when given, is asked just before the rename (a writer that
// compares the target with what it read); when it answers false, or fails, the temporary
// file is removed, the target stays, and an answer false is no failure.
using StillCurrent = std::function<Result<bool>()>;
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, AtLink links,
                          bool overwrite = true, const StillCurrent& still_current = {});

// The call `write_atomic` flushes with: fsync(2) on the written file before the rename, then
// on its directory. A test may put an observer in its place (returning the one it replaces);
// the observer should call fsync itself.
using FileSync = int (*)(int fd);
FileSync replace_file_sync_for_tests(FileSync sync);

// Six random letters and digits, for names of temporary files and directories.
std::string random_suffix();

// A new file ".qv-tmp.XXXXXX.tmp" in `dir` (mode 0666 before the umask), opened for writing.
struct TempFile {
  std::filesystem::path path;
  UniqueFd fd;
};
Result<TempFile> create_temp_file(const std::filesystem::path& dir);
// The same inside an open directory: the new file's name there and its descriptor.
struct TempFileAt {
  std::string name;
  UniqueFd fd;
};
Result<TempFileAt> create_temp_file_at(int dirfd);

// rename(2) that never replaces an existing `to`: renameat2(RENAME_NOREPLACE), else link +
// unlink. Returns 0 or the errno. The `_at` form renames within an open directory.
int rename_noreplace(const char* from, const char* to);
int rename_noreplace_at(int dirfd, const char* from, const char* to);

// The directory for temporary files: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path system_temp_dir();

// A fresh private directory (mode 0700) "<prefix>XXXXXX" in $TMPDIR (else /tmp), removed with
// everything in it when the owner goes; removal failures are ignored.
class ScopedTempDir {
 public:
  static Result<ScopedTempDir> create(std::string_view prefix);
  ScopedTempDir(ScopedTempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ScopedTempDir& operator=(ScopedTempDir&&) = delete;
  ~ScopedTempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScopedTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The names in the open directory `dir_fd` but "." and "..", in the order read, through a
// descriptor of its own (one shared with another listing would start where that one stopped);
// none when it cannot be read to its end.
std::optional<std::vector<std::string>> names_in(int dir_fd);

}  // namespace qv::utils
