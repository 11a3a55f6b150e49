#pragma once
// The stored JSON forms of the cached records and of the branch marker value. Written
// compactly, keys in the order of the record's fields, no trailing newline; read by the
// strict rules of `json/reader.hpp`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/git_results.hpp"
#include "json/reader.hpp"
#include "json/table.hpp"
#include "cache/store.hpp"
#include "errors/error.hpp"

namespace qv::cache {

// The CI outcome of a branch or pull request.
enum class CiStatus { Passed, Running, Failed, Conflicts, NoCi, Error };
// Where a CI status comes from: a pull or merge request, or a branch workflow.
enum class CiSource { PullRequest, Branch };
enum class ReviewState { Approved, ChangesRequested, Pending, Draft };

// A pull request ("#") or GitLab merge request ("!") number.
struct PrRef {
  uint64_t number = 0;
  char sigil = '#';
  bool operator==(const PrRef&) const = default;
};

// The CI and review state of one branch or pull request.
struct PrStatus {
  CiStatus ci_status = CiStatus::NoCi;
  CiSource source = CiSource::Branch;
  bool is_stale = false;  // local changes not yet pushed
  std::optional<std::string> url;
  std::optional<PrRef> number;
  std::optional<ReviewState> review_state;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> body;
  std::optional<uint32_t> comment_count;
  std::optional<std::string> updated_at;
  bool operator==(const PrStatus&) const = default;
};

// Kind "ci-status": the last status fetched for a branch.
struct CachedCiStatus {
  std::optional<PrStatus> status;  // none: the lookup found none
  uint64_t checked_at = 0;         // Unix seconds
  std::string head;                // the branch head the status was fetched for
  std::string branch;
  bool operator==(const CachedCiStatus&) const = default;
};

// Kind "summary": a generated branch summary.
struct CachedSummary {
  std::string summary;
  std::string branch;
  uint64_t generated_at = 0;
  bool operator==(const CachedSummary&) const = default;
};

// Kind "pr-number": the highest pull or merge request number seen.
struct MaxPrNumber {
  uint64_t number = 0;
  bool operator==(const MaxPrNumber&) const = default;
};

// Kind "picker-preview", prefix "log-": the log text and per-commit (added, deleted) lines.
struct LogCacheEntry {
  std::string raw_log;
  std::map<std::string, std::pair<uint64_t, uint64_t>> stats;
  bool operator==(const LogCacheEntry&) const = default;
};

// Prefix "branch-diff-": none when the branch changes no file against its base.
struct BranchDiffCacheEntry {
  std::optional<std::string> body;
  bool operator==(const BranchDiffCacheEntry&) const = default;
};

// Prefix "upstream-diff-": none when the branch is even with its upstream.
struct UpstreamDiffCacheEntry {
  uint64_t ahead = 0;
  uint64_t behind = 0;
  std::optional<std::string> body;
  bool operator==(const UpstreamDiffCacheEntry&) const = default;
};

// Prefix "comments-": one comment of a thread (the entry is a list of them).
struct CommentEntry {
  std::string author;
  std::string body;
  std::string created_at;
  bool operator==(const CommentEntry&) const = default;
};

// The value of `quorvel.state.<branch>.marker` in git config.
struct MarkerValue {
  std::optional<std::string> marker;  // read: none when missing or null
  uint64_t set_at = 0;                // written; not read
  bool operator==(const MarkerValue&) const = default;
};

// A stored marker value read leniently: "marker" only when it is a string, "set_at" only
// when it is a non-negative integer that fits 64 bits (a later duplicate member wins).
struct StoredMarker {
  bool is_object = false;
  std::optional<std::string> marker;
  std::optional<uint64_t> set_at;
};
// None when the text is not one JSON value.
std::optional<StoredMarker> read_stored_marker(std::string_view text);
// The compact record {"marker":…,"set_at":…} as stored.
std::string marker_record_text(std::string_view marker, uint64_t set_at);

// The tables of the records and the words of the enumerations (json/table.hpp); the cache
// words of CiStatus ("no-c-i" among them).
std::span<const json::Word<CiStatus>> json_words(json::Tag<CiStatus>);
std::span<const json::Word<CiSource>> json_words(json::Tag<CiSource>);
std::span<const json::Word<ReviewState>> json_words(json::Tag<ReviewState>);
const json::Table<PrRef>& json_table(json::Tag<PrRef>);
const json::Table<PrStatus>& json_table(json::Tag<PrStatus>);
const json::Table<CachedCiStatus>& json_table(json::Tag<CachedCiStatus>);
const json::Table<CachedSummary>& json_table(json::Tag<CachedSummary>);
const json::Table<MaxPrNumber>& json_table(json::Tag<MaxPrNumber>);
const json::Table<LogCacheEntry>& json_table(json::Tag<LogCacheEntry>);
const json::Table<BranchDiffCacheEntry>& json_table(json::Tag<BranchDiffCacheEntry>);
const json::Table<UpstreamDiffCacheEntry>& json_table(json::Tag<UpstreamDiffCacheEntry>);
const json::Table<CommentEntry>& json_table(json::Tag<CommentEntry>);
const json::Table<LineDiff>& json_table(json::Tag<LineDiff>);
const json::Table<MergeProbeResult>& json_table(json::Tag<MergeProbeResult>);
const json::Table<MarkerValue>& json_table(json::Tag<MarkerValue>);

std::string_view ci_status_word(CiStatus s);
std::string_view ci_source_word(CiSource s);
std::string_view review_state_word(ReviewState s);

// Encoders: the value as it is stored (compact JSON through `Json::dump`).
Json encode(const CachedCiStatus& v);
Json encode(const CachedSummary& v);
Json encode(const MaxPrNumber& v);
Json encode(const LogCacheEntry& v);
Json encode(const BranchDiffCacheEntry& v);
Json encode(const UpstreamDiffCacheEntry& v);
Json encode(const std::vector<CommentEntry>& v);
Json encode(const LineDiff& v);
Json encode(const MergeProbeResult& v);
Json encode(const MarkerValue& v);

// Decoders: the strict reading of a parsed value; the error names the fault.
Result<CachedCiStatus> decode_cached_ci_status(const json::Node& n);
Result<CachedSummary> decode_cached_summary(const json::Node& n);
Result<MaxPrNumber> decode_max_pr_number(const json::Node& n);
Result<LogCacheEntry> decode_log_cache_entry(const json::Node& n);
Result<BranchDiffCacheEntry> decode_branch_diff_cache_entry(const json::Node& n);
Result<UpstreamDiffCacheEntry> decode_upstream_diff_cache_entry(const json::Node& n);
Result<std::vector<CommentEntry>> decode_comments(const json::Node& n);
Result<LineDiff> decode_line_diff(const json::Node& n);
Result<MergeProbeResult> decode_merge_probe_result(const json::Node& n);
Result<AheadBehind> decode_ahead_behind(const json::Node& n);
Result<std::optional<std::string>> decode_merge_base(const json::Node& n);
Result<bool> decode_bool(const json::Node& n);
Result<MarkerValue> decode_marker_value(const json::Node& n);

// Parses a whole text and decodes it.
template <class T>
Result<T> decode_text(std::string_view text, Result<T> (*decode)(const json::Node&)) {
  QV_TRY(json::Node node, json::parse(text));
  return decode(node);
}

}  // namespace qv::cache
