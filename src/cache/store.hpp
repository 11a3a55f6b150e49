#pragma once
// The persistent file cache: one JSON file per entry under
// `<git common dir>/qv/cache/<kind>/`. The store never makes a command fail: a missing,
// unreadable, torn or corrupt entry reads as absent, and failed writes and sweeps are only
// logged (target `quorvel::cache`, debug). Only the explicit deletions report errors.
//
// Entries are written whole through a temporary file and a rename, so a reader never sees
// a half-written entry of this program, and concurrent writers of one key leave one whole
// value. There is no lock, index or metadata file: the files are the only state.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"

namespace qv::cache {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kLogTarget = "quorvel::cache";

// `<common_dir>/qv/cache/<kind>`; pure path arithmetic.
std::filesystem::path cache_dir(const std::filesystem::path& common_dir, std::string_view kind);

// The entry's JSON value; none when the file is missing, unreadable or not UTF-8 (silently)
// or does not parse as one JSON value (logged as a corrupt entry).
std::optional<Json> read_json_at(const std::filesystem::path& path);
std::optional<Json> read_json(const std::filesystem::path& common_dir, std::string_view kind, std::string_view file_name);
// Logs "cache: corrupt entry at {path}: {error}" for a value that parsed but is not the
// record its reader expects.
void note_corrupt(const std::filesystem::path& path, std::string_view error);

// A stored record: `decode(const Json&)` returns the record or none for a value of the wrong
// shape (then logged as corrupt).
template <class T, class Decode>
std::optional<T> read_record(const std::filesystem::path& common_dir, std::string_view kind, std::string_view file_name,
                             Decode&& decode) {
  auto value = read_json(common_dir, kind, file_name);
  if (!value) return std::nullopt;
  std::optional<T> record = std::forward<Decode>(decode)(*value);
  if (!record) note_corrupt(cache_dir(common_dir, kind) / std::string(file_name), "unexpected value");
  return record;
}

// Writes the compact JSON text of `value` to `path`, creating missing directories.
void write_json_at(const std::filesystem::path& path, const Json& value);
// Writes one entry of a kind, then sweeps the kind's directory down to `cap` entries.
void write_json(const std::filesystem::path& common_dir, std::string_view kind, std::string_view file_name,
                const Json& value, size_t cap);
// Writes every entry, then sweeps the kind's directory once.
void write_many(const std::filesystem::path& common_dir, std::string_view kind,
                const std::vector<std::pair<std::string, Json>>& entries, size_t cap);

// Deletes the oldest entries (by modification time, stable) until at most `cap` remain.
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
