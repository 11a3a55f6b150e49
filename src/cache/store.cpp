#include "cache/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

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

// The rule of counting and clearing: the text after the last "." is exactly "json", and a
// name whose only "." is its first character has no extension.
bool has_json_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "json") == 0;
}

}  // namespace

fs::path cache_dir(const fs::path& common_dir, std::string_view kind) {
  return common_dir / "qv" / "cache" / std::string(kind);
}

void note_corrupt(const fs::path& path, std::string_view error) {
  if (debug_on()) debug_path_error(fmt::format("cache: corrupt entry at {}: {}", path.string(), error), path, std::string(error));
}

std::optional<Json> read_json_at(const fs::path& path) {
  auto text = utils::read_file(path);
  if (!text || !utils::is_valid_utf8(*text)) return std::nullopt;
  try {
    return Json::parse(*text);
  } catch (const Json::exception& e) {
    note_corrupt(path, e.what());
    return std::nullopt;
  }
}

std::optional<Json> read_json(const fs::path& common_dir, std::string_view kind, std::string_view file_name) {
  return read_json_at(cache_dir(common_dir, kind) / std::string(file_name));
}

void write_json_at(const fs::path& path, const Json& value) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      if (debug_on())
        debug_path_error(fmt::format("cache: failed to create dir {}: {}", path.parent_path().string(), ec.message()),
                         path.parent_path(), ec.message());
      return;
    }
  }
  std::string text;
  try {
    text = value.dump();
  } catch (const Json::exception&) {
    if (debug_on())
      logging::emit({Level::Debug, kLogTarget, fmt::format("cache: failed to serialize entry for {}", path.string()),
                     {{"path", logging::Display{path.string()}}}});
    return;
  }
  auto written = utils::write_atomic(path, text);
  if (!written && debug_on()) {
    std::string error = written.error().full_message();
    debug_path_error(fmt::format("cache: failed to write {}: {}", path.string(), error), path, error);
  }
}

void write_json(const fs::path& common_dir, std::string_view kind, std::string_view file_name, const Json& value,
                size_t cap) {
  fs::path dir = cache_dir(common_dir, kind);
  write_json_at(dir / std::string(file_name), value);
  sweep(dir, cap);
}

void write_many(const fs::path& common_dir, std::string_view kind,
                const std::vector<std::pair<std::string, Json>>& entries, size_t cap) {
  fs::path dir = cache_dir(common_dir, kind);
  for (const auto& [name, value] : entries) write_json_at(dir / name, value);
  sweep(dir, cap);
}

size_t count_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  size_t n = 0;
  for (; !ec && it != end; it.increment(ec))
    if (has_json_extension(it->path().filename().string())) ++n;
  return n;
}

void sweep(const fs::path& dir, size_t cap) {
  if (count_entries(dir) <= cap) return;
  struct Candidate {
    fs::path path;
    struct timespec mtime;
  };
  std::vector<Candidate> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!utils::is_valid_utf8(name) || !name.ends_with(".json")) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    found.push_back({it->path(), st.st_mtim});
  }
  if (found.size() <= cap) return;
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    return a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  size_t excess = found.size() - cap;
  for (size_t i = 0; i < excess; ++i) ::unlink(found[i].path.c_str());
  if (debug_on())
    logging::emit({Level::Debug, kLogTarget, fmt::format("cache: swept {} entries from {}", excess, dir.string()),
                   {{"count", static_cast<std::uint64_t>(excess)}, {"dir", logging::Display{dir.string()}}}});
}

Result<bool> remove_entry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return utils::os_error(EISDIR).context("failed to remove " + path.string());
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return utils::os_error(errno).context("failed to remove " + path.string());
}

Result<size_t> clear_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return size_t{0};
    return utils::os_error(ec.value()).context("failed to read " + dir.string());
  }
  std::vector<fs::path> names;
  for (; !ec && it != end; it.increment(ec))
    if (has_json_extension(it->path().filename().string())) names.push_back(it->path());
  size_t removed = 0;
  for (const auto& p : names) {
    QV_TRY(bool gone, remove_entry(p));
    removed += gone;
  }
  return removed;
}

}  // namespace qv::cache
