// The lines of many untracked files, counted by reading them instead of staging each one.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "git/repository/diff.hpp"
#include "sync/work_pool.hpp"
#include "utils/fd.hpp"
#include "utils/file.hpp"

namespace qv::git::working_tree {

namespace fs = std::filesystem;

namespace {

// Git calls a file binary when a NUL shows among its first bytes.
constexpr size_t kBinaryProbe = 8000;

// The file `relative` below the open directory `root`, refusing every symbolic link on the way
// and any way out of `root`. Invalid when it cannot be opened so.
utils::UniqueFd open_beneath(int root, const fs::path& root_path, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  if (fd >= 0) return utils::UniqueFd(static_cast<int>(fd));
  if (errno != ENOSYS) return {};
  // A kernel without openat2: the path's real place is checked after the open.
  auto opened = utils::open_regular_file(root_path / relative, utils::Links::Refuse);
  if (!opened || !utils::open_file_lies_inside(opened->get(), root_path)) return {};
  return std::move(*opened);
}

// The lines git counts for the open regular file of `size` bytes as a new file, reading at most
// `utils::kTextFileLimit` bytes of it. A file of one buffer takes one read.
uint64_t lines_of(int fd, size_t size) {
  std::array<char, 64 * 1024> buffer;
  const size_t want = std::min(size, utils::kTextFileLimit);
  uint64_t lines = 0;
  size_t total = 0;
  char last = '\n';
  while (total < want) {
    ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), want - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto got = static_cast<size_t>(n);
    if (total < kBinaryProbe && std::memchr(buffer.data(), '\0', std::min(got, kBinaryProbe - total))) return 0;
    for (const char* p = buffer.data(); (p = static_cast<const char*>(std::memchr(p, '\n', buffer.data() + got - p)));
         ++p)
      ++lines;
    total += got;
    last = buffer[got - 1];
  }
  return last == '\n' ? lines : lines + 1;
}

// The lines counted so far, and whether some file was longer than the part read of it.
struct Tally {
  uint64_t lines = 0;
  bool cut = false;
  Tally operator+(const Tally& other) const { return {lines + other.lines, cut || other.cut}; }
};

// The lines one entry of the listing adds. The open comes first: a link shows only as its
// refusal, so a plain file costs an open, a stat, a read and a close.
Tally lines_at(int dir, const fs::path& root, const std::string& path) {
  // A repository inside shows as "dir/"; git would add it as one submodule line.
  if (path.back() == '/') return {1};
  auto fd = open_beneath(dir, root, path);
  if (!fd) {
    struct stat st {};
    // git diffs a link's target text: one line.
    return {::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? 1u : 0u};
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size <= 0) return {};
  const auto size = static_cast<size_t>(opened.st_size);
  return {lines_of(fd.get(), size), size > utils::kTextFileLimit};
}

// Enough files per job that the jobs' own cost stays small beside the reads.
constexpr size_t kFilesPerChunk = 64;

Tally tally(const fs::path& root, std::string_view listing) {
  utils::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {};
  std::vector<std::string_view> paths;
  while (!listing.empty()) {
    size_t end = listing.find('\0');
    if (end != 0) paths.push_back(listing.substr(0, end));
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
  }
  // The files are read side by side on the calling thread's pool.
  return sync::parallel_reduce(
      paths.size(), kFilesPerChunk, Tally{},
      [&](size_t begin, size_t end, Tally counted) {
        for (size_t i = begin; i != end; ++i) counted = counted + lines_at(dir.get(), root, std::string(paths[i]));
        return counted;
      },
      std::plus<Tally>());
}

}  // namespace

uint64_t untracked_lines(const fs::path& root, std::string_view listing) { return tally(root, listing).lines; }

std::optional<uint64_t> untracked_lines_uncut(const fs::path& root, std::string_view listing) {
  Tally counted = tally(root, listing);
  if (counted.cut) return std::nullopt;
  return counted.lines;
}

}  // namespace qv::git::working_tree
