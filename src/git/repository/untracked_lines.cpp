// The lines of many untracked files, counted by reading them instead of staging each one,
// while their listing still arrives.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "git/repository/diff.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "sync/pool_size.hpp"
#include "utils/fd.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"

namespace qv::git::working_tree {

namespace fs = std::filesystem;

namespace {

// Git calls a file binary when a NUL shows among its first bytes.
constexpr size_t kBinaryProbe = 8000;

// The file `relative` below the open directory `root`, refusing every symbolic link on the way
// and any way out of `root`. Invalid when it cannot be opened so.
utils::UniqueFd open_beneath(int root, const fs::path& root_path, const std::string& relative) {
  int fd = platform::open_beneath(root, relative.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return utils::UniqueFd(fd);
  if (errno != ENOSYS) return {};
  // A system without such an open: the path's real place is checked after the open.
  auto opened = utils::open_regular_file(root_path / relative, utils::Links::Refuse);
  if (!opened || !utils::open_file_lies_inside(opened->get(), root_path / relative, root_path)) return {};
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

// Enough files per job that the jobs' own cost stays small beside the reads.
constexpr size_t kFilesPerChunk = 64;

// The reading threads of every counter of the process.
std::atomic<size_t> g_live_readers{0};

}  // namespace

struct UntrackedLineCounter::State {
  fs::path root;
  utils::UniqueFd dir;
  size_t hold;
  // Of each listing, the paths not handed to the readers yet; the last may still be cut short.
  struct Pending {
    std::string bytes;
    size_t paths = 0;
  };
  std::vector<Pending> pending;
  size_t paths = 0;
  bool reading = false;  // past `hold`
  std::optional<Counted> counted;
  std::atomic<uint64_t> lines{0};
  std::atomic<bool> cut{false};
  std::atomic<bool> dropped{false};

  // The jobs: blocks of paths, read by threads of their own (one more for each job sent while
  // another waits, up to one per processor over all counters) and, in `finish`, by the calling
  // thread, which alone reads a listing of one job.
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::string> blocks;
  bool closed = false;
  std::vector<std::thread> readers;

  void queue(std::string block) {
    size_t waiting = 0;
    {
      std::lock_guard lock(mutex);
      blocks.push_back(std::move(block));
      waiting = blocks.size();
    }
    work.notify_one();
    if (waiting < 2) return;
    static const size_t max_readers = sync::pool_threads_from_env();
    if (g_live_readers.fetch_add(1) >= max_readers) {
      --g_live_readers;
      return;
    }
    try {
      readers.emplace_back([this] {
        platform::own_descriptor_table(dir.get());
        read_jobs();
      });
    } catch (const std::system_error&) {
      --g_live_readers;  // the jobs wait for `finish`
    }
  }

  // The next job, waiting for one until the queue is closed; none when it is closed and empty.
  std::optional<std::string> next_job() {
    std::unique_lock lock(mutex);
    work.wait(lock, [&] { return closed || !blocks.empty(); });
    if (blocks.empty()) return std::nullopt;
    std::string block = std::move(blocks.front());
    blocks.pop_front();
    return block;
  }

  void read_jobs() {
    while (auto block = next_job()) read_block(*block);
  }

  // Closes the queue, reads what is left on this thread too, and ends the readers.
  void end_reads() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    work.notify_all();
    read_jobs();
    for (auto& reader : readers) {
      reader.join();
      --g_live_readers;
    }
    readers.clear();
  }

  // The lines one entry of the listing adds. The open comes first: a link shows only as its
  // refusal, so a plain file costs an open, a stat, a read and a close.
  std::pair<uint64_t, bool> lines_at(const std::string& path) const {
    // A repository inside shows as "dir/"; git would add it as one submodule line.
    if (path.back() == '/') return {1, false};
    auto fd = open_beneath(dir.get(), root, path);
    if (!fd) {
      struct stat st {};
      // git diffs a link's target text: one line.
      return {::fstatat(dir.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? 1u : 0u, false};
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size <= 0) return {0, false};
    const auto size = static_cast<size_t>(opened.st_size);
    return {lines_of(fd.get(), size), size > utils::kTextFileLimit};
  }

  // Hands the paths of `waiting` to the readers, a job per chunk of them; a chunk not yet full,
  // and a path not yet ended, wait for more unless `all`.
  void send(Pending& waiting, bool all) {
    std::string& bytes = waiting.bytes;
    size_t sent = 0, end = 0;
    waiting.paths = 0;
    auto send_block = [&] {
      queue(bytes.substr(sent, end - sent));
      sent = end;
      waiting.paths = 0;
    };
    for (size_t nul; (nul = bytes.find('\0', end)) != std::string::npos;) {
      end = nul + 1;
      if (++waiting.paths == kFilesPerChunk) send_block();
    }
    if (all && sent < bytes.size()) {
      end = bytes.size();
      send_block();
    }
    bytes.erase(0, sent);
  }

  void read_block(std::string_view block) {
    uint64_t counted_lines = 0;
    bool counted_cut = false;
    for (std::string_view path : utils::split(block, '\0')) {
      if (dropped.load(std::memory_order_relaxed)) return;
      if (path.empty()) continue;
      auto [n, longer] = lines_at(std::string(path));
      counted_lines += n;
      counted_cut = counted_cut || longer;
    }
    lines.fetch_add(counted_lines, std::memory_order_relaxed);
    if (counted_cut) cut.store(true, std::memory_order_relaxed);
  }
};

UntrackedLineCounter::UntrackedLineCounter(fs::path root, size_t hold) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
  state_->dir = utils::UniqueFd(::open(state_->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  state_->hold = hold;
}

UntrackedLineCounter::~UntrackedLineCounter() {
  if (!state_ || state_->counted) return;
  // Reads nobody will use stop at their next file.
  state_->dropped = true;
  state_->end_reads();
}

void UntrackedLineCounter::take(size_t listing, std::string_view bytes) {
  State& s = *state_;
  if (s.counted) return;
  if (listing >= s.pending.size()) s.pending.resize(listing + 1);
  State::Pending& waiting = s.pending[listing];
  waiting.bytes.append(bytes);
  const auto ends = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
  s.paths += ends;
  waiting.paths += ends;
  if (!s.dir || s.paths <= s.hold) return;
  if (!s.reading) {
    s.reading = true;
    for (auto& other : s.pending) s.send(other, false);
  } else if (waiting.paths >= kFilesPerChunk) {
    s.send(waiting, false);
  }
}

size_t UntrackedLineCounter::paths() const {
  const State& s = *state_;
  size_t paths = s.paths;
  // A last path without its terminator counts too.
  for (const auto& waiting : s.pending) paths += !waiting.bytes.empty() && waiting.bytes.back() != '\0';
  return paths;
}

UntrackedLineCounter::Counted UntrackedLineCounter::finish() {
  State& s = *state_;
  if (!s.counted) {
    if (s.dir)
      for (auto& waiting : s.pending) s.send(waiting, true);
    s.end_reads();
    s.counted = Counted{s.lines.load(), s.cut.load()};
  }
  return *s.counted;
}

size_t untracked_directory_entries(const fs::path& root, const std::vector<std::string>& directories, size_t cap) {
  utils::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return 0;
  size_t entries = 0;
  for (const auto& directory : directories) {
    if (entries >= cap) break;
    auto fd = open_beneath(top.get(), root, directory);
    DIR* listing = fd ? ::fdopendir(fd.get()) : nullptr;
    if (!listing) continue;
    (void)fd.release();  // the listing owns it now
    while (entries < cap) {
      const dirent* entry = ::readdir(listing);
      if (!entry) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") ++entries;
    }
    ::closedir(listing);
  }
  return std::min(entries, cap);
}

}  // namespace qv::git::working_tree
