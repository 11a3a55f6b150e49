#include "cache/store.hpp"
#include "json/writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
#include <system_error>
#include <vector>

#include "logging/logging.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::cache {

namespace fs = std::filesystem;
using logging::Level;

namespace {

bool debug_on() { return logging::enabled(Level::Debug, kLogTarget); }

void debug_path_error(std::string message, const fs::path& path, std::string error) {
  logging::emit({Level::Debug, kLogTarget, std::move(message),
                 {{"path", logging::Display{path.string()}}, {"error", std::move(error)}}});
}

}  // namespace

namespace {

// A directory of the cache opened without following a link inside the cache: the part of the
// path before its "qv/cache" is taken as it is, every component from "qv" on is opened
// with O_NOFOLLOW (only the last one when the path has no such part). Invalid and `err` set
// (ELOOP, ENOTDIR for a link) when it cannot be opened so.
utils::UniqueFd open_cache_dir(const fs::path& dir, int* err) {
  std::vector<fs::path> parts(dir.begin(), dir.end());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing separator
  size_t first = parts.empty() ? 0 : parts.size() - 1;
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == "qv" && parts[i + 1] == "cache") first = i;
  fs::path anchor;
  for (size_t i = 0; i < first; ++i) anchor /= parts[i];
  if (anchor.empty()) anchor = ".";
  utils::UniqueFd fd(::open(anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = first; fd && i < parts.size(); ++i)
    fd = utils::UniqueFd(::openat(fd.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && err) *err = errno;
  return fd;
}

// The names of the entries (".json" files, links not followed) of an open directory; the
// descriptor stays open.
std::vector<std::string> json_entries(int dfd) {
  std::vector<std::string> out;
  int dup = ::dup(dfd);
  if (dup < 0) return out;
  DIR* listing = ::fdopendir(dup);
  if (listing == nullptr) {
    ::close(dup);
    return out;
  }
  ::rewinddir(listing);
  while (struct dirent* e = ::readdir(listing)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && has_json_extension(name)) out.push_back(std::move(name));
  }
  ::closedir(listing);
  return out;
}

}  // namespace

bool has_json_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

fs::path cache_dir(const fs::path& common_dir, std::string_view kind) {
  return common_dir / "qv" / "cache" / std::string(kind);
}

void note_corrupt(const fs::path& path, std::string_view error) {
  if (debug_on()) debug_path_error(fmt::format("cache: corrupt entry at {}: {}", path.string(), error), path, std::string(error));
}

std::optional<json::Node> read_node_at(const fs::path& path) {
  auto text = utils::read_file(path);
  if (!text || !utils::is_valid_utf8(*text)) return std::nullopt;
  auto node = json::parse(*text);
  if (!node) {
    note_corrupt(path, node.error().full_message());
    return std::nullopt;
  }
  return std::move(*node);
}

namespace {

// Whether `dir` exists or was made, with its missing parents; a failure is logged.
bool make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec && debug_on())
    debug_path_error(fmt::format("cache: failed to create dir {}: {}", dir.string(), ec.message()), dir, ec.message());
  return !ec;
}

void debug_write_failure(const fs::path& path, const Error& e) {
  if (!debug_on()) return;
  std::string error = e.full_message();
  debug_path_error(fmt::format("cache: failed to write {}: {}", path.string(), error), path, error);
}

// `write_json_at` of `path`, named `name` in the open directory `dfd`, which exists. A link
// in the entry's place is replaced, never written through.
void write_file_json(int dfd, const fs::path& path, const Json& value) {
  auto written = qv::json::write(value, qv::json::Layout::Compact);
  if (!written) {
    if (debug_on())
      logging::emit({Level::Debug, kLogTarget, fmt::format("cache: failed to serialize entry for {}", path.string()),
                     {{"path", logging::Display{path.string()}}}});
    return;
  }
  std::string text = std::move(*written);
  // A plain whole-file write: a reader racing it sees a parse failure, which is a miss.
  auto fd = utils::open_own_file_at(dfd, path.filename().c_str(), utils::OwnFileWrite::Truncate, 0666);
  if (!fd) return debug_write_failure(path, fd.error());
  int err = utils::write_all(fd->get(), text);
  if (::close(fd->release()) != 0 && err == 0) err = errno;
  if (err != 0) debug_write_failure(path, utils::os_error(err));
}

// The directory of cache entries opened for writing; a failure is logged against `path`.
utils::UniqueFd open_for_writing(const fs::path& dir, const fs::path& path) {
  int err = 0;
  utils::UniqueFd dfd = open_cache_dir(dir.empty() ? fs::path(".") : dir, &err);
  if (!dfd) debug_write_failure(path, utils::os_error(err));
  return dfd;
}

}  // namespace

void write_json_at(const fs::path& path, const Json& value) {
  if (path.has_parent_path() && !make_dir(path.parent_path())) return;
  if (utils::UniqueFd dfd = open_for_writing(path.parent_path(), path)) write_file_json(dfd.get(), path, value);
}

namespace {

// How many entries each directory this process wrote to may hold: listed at its first write,
// one more for each write since (an overwrite counts too), listed again by each sweep. A
// directory is swept only when that bound passes the cap, so a run that writes many entries
// lists it once rather than at every write.
class EntryBounds {
 public:
  void written(const fs::path& dir, size_t count, size_t cap) {
    std::lock_guard lock(mutex_);
    auto [it, first] = bounds_.try_emplace(dir.string(), 0);
    it->second = first ? count_entries(dir) : it->second + count;
    if (it->second <= cap) return;
    sweep(dir, cap);
    it->second = count_entries(dir);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, size_t> bounds_;
};

EntryBounds& entry_bounds() {
  static EntryBounds* bounds = new EntryBounds;  // never destroyed: writers may outlive exit
  return *bounds;
}

}  // namespace

void write_json(const fs::path& common_dir, std::string_view kind, std::string_view file_name, const Json& value,
                size_t cap) {
  fs::path dir = cache_dir(common_dir, kind);
  write_json_at(dir / std::string(file_name), value);
  entry_bounds().written(dir, 1, cap);
}

void write_many(const fs::path& common_dir, std::string_view kind,
                const std::vector<std::pair<std::string, Json>>& entries, size_t cap) {
  if (entries.empty()) return;
  fs::path dir = cache_dir(common_dir, kind);
  if (!make_dir(dir)) return;
  utils::UniqueFd dfd = open_for_writing(dir, dir / entries.front().first);
  if (!dfd) return;
  for (const auto& [name, value] : entries) write_file_json(dfd.get(), dir / name, value);
  entry_bounds().written(dir, entries.size(), cap);
}

size_t count_entries(const fs::path& dir) {
  utils::UniqueFd dfd = open_cache_dir(dir, nullptr);
  return dfd ? json_entries(dfd.get()).size() : 0;  // a linked directory counts as empty
}

void sweep(const fs::path& dir, size_t cap) {
  if (count_entries(dir) <= cap) return;
  struct Candidate {
    std::string name;
    struct timespec mtime;
  };
  // The directory is listed and its entries' times read through one descriptor, without
  // following links and without opening any entry.
  int dfd = open_cache_dir(dir, nullptr).release();
  if (dfd < 0) return;
  DIR* listing = ::fdopendir(dfd);
  if (listing == nullptr) {
    ::close(dfd);
    return;
  }
  std::vector<Candidate> found;
  while (struct dirent* e = ::readdir(listing)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !utils::is_valid_utf8(name) || !name.ends_with(".json")) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    found.push_back({std::move(name), st.st_mtim});
  }
  if (found.size() > cap) {
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
      if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
      return a.mtime.tv_nsec < b.mtime.tv_nsec;
    });
    size_t excess = found.size() - cap;
    for (size_t i = 0; i < excess; ++i) ::unlinkat(dfd, found[i].name.c_str(), 0);
    if (debug_on())
      logging::emit({Level::Debug, kLogTarget, fmt::format("cache: swept {} entries from {}", excess, dir.string()),
                     {{"count", static_cast<std::uint64_t>(excess)}, {"dir", logging::Display{dir.string()}}}});
  }
  ::closedir(listing);
}

Result<bool> remove_entry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return utils::os_error(EISDIR).context("failed to remove " + path.string());
  if (::unlink(path.c_str()) == 0) return true;
  // Missing, or a folder on the way is a file: nothing there.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return utils::os_error(errno).context("failed to remove " + path.string());
}

Result<size_t> clear_entries(const fs::path& dir) {
  int err = 0;
  utils::UniqueFd dfd = open_cache_dir(dir, &err);
  if (!dfd) {
    // Missing, or a link: nothing of the cache to remove (a link's target is never touched).
    if (err == ENOENT || err == ELOOP || err == ENOTDIR) return size_t{0};
    return utils::os_error(err).context("failed to read " + dir.string());
  }
  size_t removed = 0;
  for (const auto& name : json_entries(dfd.get())) {
    struct stat st {};
    if (::fstatat(dfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      return utils::os_error(EISDIR).context("failed to remove " + (dir / name).string());
    if (::unlinkat(dfd.get(), name.c_str(), 0) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      return utils::os_error(errno).context("failed to remove " + (dir / name).string());
    }
  }
  return removed;
}

}  // namespace qv::cache
