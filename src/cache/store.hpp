#pragma once
// The persistent file cache: one JSON file per entry under
// `<git common dir>/qv/cache/<kind>/`. The store never makes a command fail: a missing,
// unreadable, torn or corrupt entry reads as absent, and failed writes and sweeps are only
// logged (target `quorvel::cache`, debug). Only the explicit deletions report errors.
//
// Entries are plain whole-file writes (created, or truncated and overwritten in place): a
// reader that meets an entry still being written sees a parse failure and treats it as a
// miss, and the next write of that key replaces it. There is no lock, index or metadata
// file: the files are the only state.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/reader.hpp"
#include "errors/error.hpp"

namespace qv::cache {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kLogTarget = "quorvel::cache";

// `<common_dir>/qv/cache/<kind>`; pure path arithmetic.
std::filesystem::path cache_dir(const std::filesystem::path& common_dir, std::string_view kind);

// The entry's parsed value; none when the file is missing, unreadable or not UTF-8
// (silently) or is not one JSON value with only whitespace around it (logged as a corrupt
// entry).
std::optional<json::Node> read_node_at(const std::filesystem::path& path);
// Logs "cache: corrupt entry at {path}: {error}".
void note_corrupt(const std::filesystem::path& path, std::string_view error);

// A stored record read strictly by `decode` (`Result<T>(const json::Node&)`); a value the
// decoder refuses is absent and logged as corrupt with the decoder's message.
template <class T, class Decode>
std::optional<T> read_record_at(const std::filesystem::path& path, Decode&& decode) {
  auto node = read_node_at(path);
  if (!node) return std::nullopt;
  Result<T> record = std::forward<Decode>(decode)(*node);
  if (!record) {
    note_corrupt(path, record.error().full_message());
    return std::nullopt;
  }
  return std::move(*record);
}
template <class T, class Decode>
std::optional<T> read_record(const std::filesystem::path& common_dir, std::string_view kind, std::string_view file_name,
                             Decode&& decode) {
  return read_record_at<T>(cache_dir(common_dir, kind) / std::string(file_name), std::forward<Decode>(decode));
}

// Writes the compact JSON text of `value` to `path`, creating missing directories.
void write_json_at(const std::filesystem::path& path, const Json& value);
// Writes one entry of a kind, then sweeps the kind's directory down to `cap` entries when it
// may hold more: the process lists a directory at its first write there and again only when
// its own writes since may have passed the cap.
void write_json(const std::filesystem::path& common_dir, std::string_view kind, std::string_view file_name,
                const Json& value, size_t cap);
// Writes every entry, then the same once; no entries write nothing.
void write_many(const std::filesystem::path& common_dir, std::string_view kind,
                const std::vector<std::pair<std::string, Json>>& entries, size_t cap);

// The entry rule of counting and clearing: the text after the last "." is exactly "json"
// (a name whose only "." is its first character has no extension).
bool has_json_extension(std::string_view file_name);

// Deletes the oldest entries (by modification time, links not followed, stable in listing
// order) until at most `cap` remain.
void sweep(const std::filesystem::path& dir, size_t cap);
// Entries whose extension is exactly "json"; 0 for a missing or unlistable directory.
size_t count_entries(const std::filesystem::path& dir);
// Removes one file: true when removed, false when there was none; other failures are
// "failed to remove {path}".
Result<bool> remove_entry(const std::filesystem::path& path);
// Removes every entry of a directory; a missing directory removes 0. The first failure ends
// it ("failed to read {dir}" or the removal's error).
Result<size_t> clear_entries(const std::filesystem::path& dir);

}  // namespace qv::cache
