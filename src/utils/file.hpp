#pragma once
// Whole-file reads and whole-buffer writes.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "utils/fd.hpp"

namespace qv::utils {

// Writes every byte to the descriptor, retrying after signals and short writes. Returns 0,
// or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

// The file's whole contents, or none when it cannot be opened or read; `err` then receives
// the errno (EIO for a failed read).
std::optional<std::string> read_file(const std::filesystem::path& path, int* err = nullptr);

// Configuration files and files of a repository are read whole, up to this size.
inline constexpr std::size_t kTextFileLimit = 16 * 1024 * 1024;

// A size limit as its messages name it: "16 MiB", "64 KiB", "100 bytes".
std::string size_text(std::size_t bytes);

// Whether a final symbolic link of the path is followed.
enum class Links { Follow, Refuse };

// The file opened for reading when it is a regular file. The open never blocks (a FIFO or a
// device is refused, not waited on). Failures: the system's error for a file that cannot be
// opened (not found, permission denied), "Is a directory" for a directory, "is a symbolic
// link" (Links::Refuse), "is not a regular file" for anything else.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, Links links = Links::Follow);
// How `open_own_file` writes: over the whole file (emptied first), at its end, or emptied
// first and then every write at its end (a log that concurrent runs share).
enum class OwnFileWrite { Truncate, Append, TruncateThenAppend };
// A file only this program writes (its logs and cache entries) opened for writing, created
// with `mode` (before the umask) when missing. A symbolic link in its place is removed and a
// new file made there, so that nothing it points at is written; anything else that is not a
// regular file is refused ("is not a regular file", "Is a directory"), and the open never
// blocks. The `_at` form opens `name` within an open directory.
Result<UniqueFd> open_own_file(const std::filesystem::path& path, OwnFileWrite how, unsigned mode = 0644);
Result<UniqueFd> open_own_file_at(int dirfd, const char* name, OwnFileWrite how, unsigned mode = 0644);
// The rest of an open file (or pipe), refused ("larger than 16 MiB") past `limit` bytes.
Result<std::string> read_open_file(int fd, std::size_t limit = kTextFileLimit);
// Whether the open file's real path lies below the directory `root` (resolved too). Where the
// system cannot name an open descriptor's path, `opened_as` (the path it was opened by) is
// resolved instead and must still name the same file.
bool open_file_lies_inside(int fd, const std::filesystem::path& opened_as, const std::filesystem::path& root);
// All of standard input as UTF-8 text, refused past `limit` bytes ("larger than 16 MiB") and when
// it is not UTF-8 ("stream did not contain valid UTF-8").
Result<std::string> read_stdin_text(std::size_t limit = kTextFileLimit);
// Both: the whole text of a regular file of at most `limit` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, Links links = Links::Follow,
                                      std::size_t limit = kTextFileLimit);

}  // namespace qv::utils
