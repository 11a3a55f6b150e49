/*
 * Caches answers to git questions about two objects, one JSON record per kind of question and pair
 * of ids, under the common directory. Each public lookup and its matching store build the key the
 * same way and hand it to the two private helpers; if they disagreed on the order of the ids,
 * stored answers would not be found. Ids that are not full object ids give no key, so the lookup
 * finds nothing and the store does nothing. Counting and clearing both go through the same list of
 * kinds.
 */
#include "cache/git_results.hpp"

#include "cache/records.hpp"

namespace qv::cache {

namespace fs = std::filesystem;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Without a key this returns before any record is read, so a caller sees the same empty result as
// for an answer that is not there.
template <class T>
std::optional<T> lookup(const fs::path& common_dir, std::string_view kind, const std::optional<std::string>& key,
                        Result<T> (*decode)(const json::Node&)) {
  if (!key) return std::nullopt;
  return read_record<T>(common_dir, kind, *key, decode);
}

// Nothing is reported back, so callers cannot tell whether the value was kept.
void store(const fs::path& common_dir, std::string_view kind, const std::optional<std::string>& key, const Json& value) {
  if (key) write_json(common_dir, kind, *key, value, kGitResultCap);
}

}  // namespace

// Accepts 40 digits (SHA-1) or 64 (SHA-256). Branch names and shortened ids are refused: a name
// can move to another commit, which would make a stored answer wrong. Upper case passes but is not
// folded, so the same id in another case gives another key.
bool is_object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text)
    if (!is_hex(c)) return false;
  return true;
}

// Besides one id, two ids joined by a plus are accepted, such as 40 + 1 + 40 = 81 characters. The
// split is at the first plus; a second one lands in the tail and fails the hexadecimal test.
bool is_key_part(std::string_view text) {
  if (is_object_id(text)) return true;
  size_t plus = text.find('+');
  return plus != std::string_view::npos && is_object_id(text.substr(0, plus)) && is_object_id(text.substr(plus + 1));
}

std::optional<std::string> ordered_key(std::string_view a, std::string_view b) {
  if (!is_key_part(a) || !is_key_part(b)) return std::nullopt;
  std::string key;
  // The 6 extra characters are the hyphen and ".json", so two 40-digit ids make a key of 86.
  key.reserve(a.size() + b.size() + 6);
  key.append(a).append("-").append(b).append(".json");
  return key;
}

// Puts the bytewise smaller part first, so both argument orders reach one record. Use it only for
// questions whose answer does not change when the sides are swapped.
std::optional<std::string> unordered_key(std::string_view x, std::string_view y) {
  return y < x ? ordered_key(y, x) : ordered_key(x, y);
}

// The order of the ids is part of the question: a being an ancestor of b says nothing about the
// reverse.
std::optional<bool> lookup_is_ancestor(const fs::path& common_dir, std::string_view a, std::string_view b) {
  return lookup<bool>(common_dir, kIsAncestor, ordered_key(a, b), decode_bool);
}
void store_is_ancestor(const fs::path& common_dir, std::string_view a, std::string_view b, bool value) {
  store(common_dir, kIsAncestor, ordered_key(a, b), Json(value));
}

std::optional<bool> lookup_has_added_changes(const fs::path& common_dir, std::string_view branch, std::string_view target) {
  return lookup<bool>(common_dir, kHasAddedChanges, ordered_key(branch, target), decode_bool);
}
void store_has_added_changes(const fs::path& common_dir, std::string_view branch, std::string_view target, bool value) {
  store(common_dir, kHasAddedChanges, ordered_key(branch, target), Json(value));
}

std::optional<MergeProbeResult> lookup_merge_add_probe(const fs::path& common_dir, std::string_view branch,
                                                       std::string_view target) {
  return lookup<MergeProbeResult>(common_dir, kMergeAddProbe, ordered_key(branch, target), decode_merge_probe_result);
}
void store_merge_add_probe(const fs::path& common_dir, std::string_view branch, std::string_view target,
                           const MergeProbeResult& result) {
  store(common_dir, kMergeAddProbe, ordered_key(branch, target), encode(result));
}

std::optional<bool> lookup_merge_conflicts(const fs::path& common_dir, std::string_view x, std::string_view y) {
  return lookup<bool>(common_dir, kMergeTreeConflicts, unordered_key(x, y), decode_bool);
}
void store_merge_conflicts(const fs::path& common_dir, std::string_view x, std::string_view y, bool value) {
  store(common_dir, kMergeTreeConflicts, unordered_key(x, y), Json(value));
}

// The outer optional is empty when no answer is cached; the inner one is empty when the cached
// answer is that there is no merge base.
std::optional<std::optional<std::string>> lookup_merge_base(const fs::path& common_dir, std::string_view a,
                                                            std::string_view b) {
  return lookup<std::optional<std::string>>(common_dir, kMergeBase, unordered_key(a, b), decode_merge_base);
}
void store_merge_base(const fs::path& common_dir, std::string_view a, std::string_view b,
                      const std::optional<std::string>& value) {
  // The absence of a base is stored as null, so that it too counts as an answer.
  store(common_dir, kMergeBase, unordered_key(a, b), value ? Json(*value) : Json(nullptr));
}

// The order in the array is part of the stored format: counts of 3 and 1 are written as [3,1].
Json ahead_behind_value(AheadBehind counts) { return Json::array({counts.first, counts.second}); }

std::optional<AheadBehind> lookup_ahead_behind(const fs::path& common_dir, std::string_view base, std::string_view head) {
  return lookup<AheadBehind>(common_dir, kAheadBehind, ordered_key(base, head), decode_ahead_behind);
}
void store_ahead_behind(const fs::path& common_dir, std::string_view base, std::string_view head, AheadBehind counts) {
  store(common_dir, kAheadBehind, ordered_key(base, head), ahead_behind_value(counts));
}

std::optional<LineDiff> lookup_diff_stats(const fs::path& common_dir, std::string_view base, std::string_view head) {
  return lookup<LineDiff>(common_dir, kDiffStats, ordered_key(base, head), decode_line_diff);
}
void store_diff_stats(const fs::path& common_dir, std::string_view base, std::string_view head, const LineDiff& value) {
  store(common_dir, kDiffStats, ordered_key(base, head), encode(value));
}

size_t count_git_result_entries(const fs::path& common_dir) {
  size_t n = 0;
  for (auto kind : kGitResultKinds) n += count_entries(cache_dir(common_dir, kind));
  return n;
}

Result<size_t> clear_git_result_entries(const fs::path& common_dir) {
  size_t n = 0;
  for (auto kind : kGitResultKinds) {
    // A failure ends the loop with its error; kinds cleared before it stay cleared, and their
    // count is not returned.
    QV_TRY(size_t removed, clear_entries(cache_dir(common_dir, kind)));
    n += removed;
  }
  return n;
}

}  // namespace qv::cache
