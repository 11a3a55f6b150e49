#include "cache/records.hpp"

#include <array>
#include <span>

namespace qv::cache {

namespace {

using json::Fields;
using json::Node;
using json::optional;
using json::required;
using Keys = std::span<const std::string_view>;

// Each record's keys, in field order: the writer's order and the reader's positions.
constexpr std::string_view kPrRefKeys[] = {"number", "sigil"};
constexpr std::string_view kPrStatusKeys[] = {"ci_status", "source", "is_stale", "url", "number", "review_state",
                                              "title", "author", "body", "comment_count", "updated_at"};
constexpr std::string_view kCachedCiStatusKeys[] = {"status", "checked_at", "head", "branch"};
constexpr std::string_view kCachedSummaryKeys[] = {"summary", "branch", "generated_at"};
constexpr std::string_view kMaxPrNumberKeys[] = {"number"};
constexpr std::string_view kLogCacheEntryKeys[] = {"raw_log", "stats"};
constexpr std::string_view kBranchDiffKeys[] = {"body"};
constexpr std::string_view kUpstreamDiffKeys[] = {"ahead", "behind", "body"};
constexpr std::string_view kCommentKeys[] = {"author", "body", "created_at"};
constexpr std::string_view kLineDiffKeys[] = {"added", "deleted"};
constexpr std::string_view kMergeProbeKeys[] = {"would_merge_add", "is_patch_id_match"};
constexpr std::string_view kMarkerKeys[] = {"marker", "set_at"};

template <class E>
struct Word {
  E value;
  std::string_view word;
};
constexpr Word<CiStatus> kCiStatusWords[] = {{CiStatus::Passed, "passed"},       {CiStatus::Running, "running"},
                                             {CiStatus::Failed, "failed"},       {CiStatus::Conflicts, "conflicts"},
                                             {CiStatus::NoCi, "no-c-i"},         {CiStatus::Error, "error"}};
constexpr Word<CiSource> kCiSourceWords[] = {{CiSource::PullRequest, "pr"}, {CiSource::Branch, "branch"}};
constexpr Word<ReviewState> kReviewWords[] = {{ReviewState::Approved, "approved"},
                                              {ReviewState::ChangesRequested, "changes_requested"},
                                              {ReviewState::Pending, "pending"},
                                              {ReviewState::Draft, "draft"}};

template <class E, size_t N>
std::string_view word_of(const Word<E> (&words)[N], E value) {
  for (const auto& w : words)
    if (w.value == value) return w.word;
  return {};
}

template <class E, size_t N>
Result<E> read_word(const Word<E> (&words)[N], const Node& n, std::string_view also_word = {}, E also = {}) {
  QV_TRY(std::string text, json::read_string(n));
  for (const auto& w : words)
    if (w.word == text) return w.value;
  if (!also_word.empty() && text == also_word) return also;
  std::string expected;
  for (const auto& w : words) {
    if (!expected.empty()) expected += ", ";
    expected += "`" + std::string(w.word) + "`";
  }
  return Error::msg("unknown variant `" + text + "`, expected one of " + expected);
}

// The field at `i`, read by `read`; the error names the key.
template <class F>
auto req(const Fields& f, size_t i, Keys keys, F&& read) -> decltype(read(*f[i])) {
  QV_TRY(const Node* n, required(f, i, keys));
  auto v = read(*n);
  if (!v) return std::move(v).error().context("field `" + std::string(keys[i]) + "`");
  return v;
}

template <class T, class F>
Result<std::optional<T>> opt(const Fields& f, size_t i, Keys keys, F&& read) {
  const Node* n = optional(f, i);
  if (!n) return std::optional<T>();
  auto v = read(*n);
  if (!v) return std::move(v).error().context("field `" + std::string(keys[i]) + "`");
  return std::optional<T>(std::move(*v));
}

Json null_or(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Result<std::pair<uint64_t, uint64_t>> read_count_pair(const Node& n) {
  if (n.kind != Node::Kind::Array)
    return Error::msg("invalid type: " + std::string(json::kind_name(n)) + ", expected a tuple of size 2");
  if (n.items.size() != 2)
    return Error::msg("invalid length " + std::to_string(n.items.size()) + ", expected a tuple of size 2");
  QV_TRY(uint64_t a, json::read_u64(n.items[0]));
  QV_TRY(uint64_t b, json::read_u64(n.items[1]));
  return std::make_pair(a, b);
}

}  // namespace

std::string_view ci_status_word(CiStatus s) { return word_of(kCiStatusWords, s); }
std::string_view ci_source_word(CiSource s) { return word_of(kCiSourceWords, s); }
std::string_view review_state_word(ReviewState s) { return word_of(kReviewWords, s); }

Json encode(const PrRef& v) {
  Json j = Json::object();
  j[kPrRefKeys[0]] = v.number;
  j[kPrRefKeys[1]] = std::string(1, v.sigil);
  return j;
}

Json encode(const PrStatus& v) {
  const auto& k = kPrStatusKeys;
  Json j = Json::object();
  j[k[0]] = ci_status_word(v.ci_status);
  j[k[1]] = ci_source_word(v.source);
  j[k[2]] = v.is_stale;
  if (v.url) j[k[3]] = *v.url;
  if (v.number) j[k[4]] = encode(*v.number);
  if (v.review_state) j[k[5]] = review_state_word(*v.review_state);
  if (v.title) j[k[6]] = *v.title;
  if (v.author) j[k[7]] = *v.author;
  if (v.body) j[k[8]] = *v.body;
  if (v.comment_count) j[k[9]] = *v.comment_count;
  if (v.updated_at) j[k[10]] = *v.updated_at;
  return j;
}

Json encode(const CachedCiStatus& v) {
  const auto& k = kCachedCiStatusKeys;
  Json j = Json::object();
  j[k[0]] = v.status ? encode(*v.status) : Json(nullptr);
  j[k[1]] = v.checked_at;
  j[k[2]] = v.head;
  j[k[3]] = v.branch;
  return j;
}

Json encode(const CachedSummary& v) {
  const auto& k = kCachedSummaryKeys;
  Json j = Json::object();
  j[k[0]] = v.summary;
  j[k[1]] = v.branch;
  j[k[2]] = v.generated_at;
  return j;
}

Json encode(const MaxPrNumber& v) {
  Json j = Json::object();
  j[kMaxPrNumberKeys[0]] = v.number;
  return j;
}

Json encode(const LogCacheEntry& v) {
  Json stats = Json::object();
  for (const auto& [id, counts] : v.stats) stats[id] = Json::array({counts.first, counts.second});
  Json j = Json::object();
  j[kLogCacheEntryKeys[0]] = v.raw_log;
  j[kLogCacheEntryKeys[1]] = std::move(stats);
  return j;
}

Json encode(const BranchDiffCacheEntry& v) {
  Json j = Json::object();
  j[kBranchDiffKeys[0]] = null_or(v.body);
  return j;
}

Json encode(const UpstreamDiffCacheEntry& v) {
  const auto& k = kUpstreamDiffKeys;
  Json j = Json::object();
  j[k[0]] = v.ahead;
  j[k[1]] = v.behind;
  j[k[2]] = null_or(v.body);
  return j;
}

Json encode(const CommentEntry& v) {
  const auto& k = kCommentKeys;
  Json j = Json::object();
  j[k[0]] = v.author;
  j[k[1]] = v.body;
  j[k[2]] = v.created_at;
  return j;
}

Json encode(const std::vector<CommentEntry>& v) {
  Json j = Json::array();
  for (const auto& c : v) j.push_back(encode(c));
  return j;
}

Json encode(const LineDiff& v) {
  Json j = Json::object();
  j[kLineDiffKeys[0]] = v.added;
  j[kLineDiffKeys[1]] = v.deleted;
  return j;
}

Json encode(const MergeProbeResult& v) {
  Json j = Json::object();
  j[kMergeProbeKeys[0]] = v.would_merge_add;
  j[kMergeProbeKeys[1]] = v.is_patch_id_match;
  return j;
}

Json encode(const MarkerValue& v) {
  Json j = Json::object();
  j[kMarkerKeys[0]] = null_or(v.marker);
  j[kMarkerKeys[1]] = v.set_at;
  return j;
}

Result<PrRef> decode_pr_ref(const Node& n) {
  Keys k = kPrRefKeys;
  QV_TRY(Fields f, json::record_fields(n, "PrRef", k));
  QV_TRY(uint64_t number, req(f, 0, k, json::read_u64));
  QV_TRY(std::string sigil, req(f, 1, k, json::read_char));
  if (sigil != "#" && sigil != "!") return Error::msg("unknown PR/MR sigil '" + sigil + "'");
  return PrRef{number, sigil[0]};
}

Result<PrStatus> decode_pr_status(const Node& n) {
  Keys k = kPrStatusKeys;
  QV_TRY(Fields f, json::record_fields(n, "PrStatus", k));
  PrStatus s;
  QV_TRY(s.ci_status, req(f, 0, k, [](const Node& v) { return read_word(kCiStatusWords, v); }));
  QV_TRY(s.source, req(f, 1, k, [](const Node& v) {
           return read_word(kCiSourceWords, v, "pull-request", CiSource::PullRequest);
         }));
  QV_TRY(s.is_stale, req(f, 2, k, json::read_bool));
  QV_TRY(s.url, opt<std::string>(f, 3, k, json::read_string));
  QV_TRY(s.number, opt<PrRef>(f, 4, k, decode_pr_ref));
  QV_TRY(s.review_state, opt<ReviewState>(f, 5, k, [](const Node& v) { return read_word(kReviewWords, v); }));
  QV_TRY(s.title, opt<std::string>(f, 6, k, json::read_string));
  QV_TRY(s.author, opt<std::string>(f, 7, k, json::read_string));
  QV_TRY(s.body, opt<std::string>(f, 8, k, json::read_string));
  QV_TRY(s.comment_count, opt<uint32_t>(f, 9, k, json::read_u32));
  QV_TRY(s.updated_at, opt<std::string>(f, 10, k, json::read_string));
  return s;
}

Result<CachedCiStatus> decode_cached_ci_status(const Node& n) {
  Keys k = kCachedCiStatusKeys;
  QV_TRY(Fields f, json::record_fields(n, "CachedCiStatus", k));
  CachedCiStatus c;
  QV_TRY(c.status, opt<PrStatus>(f, 0, k, decode_pr_status));
  QV_TRY(c.checked_at, req(f, 1, k, json::read_u64));
  QV_TRY(c.head, req(f, 2, k, json::read_string));
  QV_TRY(c.branch, req(f, 3, k, json::read_string));
  return c;
}

Result<CachedSummary> decode_cached_summary(const Node& n) {
  Keys k = kCachedSummaryKeys;
  QV_TRY(Fields f, json::record_fields(n, "CachedSummary", k));
  CachedSummary s;
  QV_TRY(s.summary, req(f, 0, k, json::read_string));
  QV_TRY(s.branch, req(f, 1, k, json::read_string));
  QV_TRY(s.generated_at, req(f, 2, k, json::read_u64));
  return s;
}

Result<MaxPrNumber> decode_max_pr_number(const Node& n) {
  Keys k = kMaxPrNumberKeys;
  QV_TRY(Fields f, json::record_fields(n, "MaxPrNumber", k));
  QV_TRY(uint64_t number, req(f, 0, k, json::read_u64));
  return MaxPrNumber{number};
}

Result<LogCacheEntry> decode_log_cache_entry(const Node& n) {
  Keys k = kLogCacheEntryKeys;
  QV_TRY(Fields f, json::record_fields(n, "LogCacheEntry", k));
  LogCacheEntry e;
  QV_TRY(e.raw_log, req(f, 0, k, json::read_string));
  using Stats = std::map<std::string, std::pair<uint64_t, uint64_t>>;
  QV_TRY(e.stats, req(f, 1, k, [](const Node& v) -> Result<Stats> {
           return json::read_map<std::pair<uint64_t, uint64_t>>(v, read_count_pair);
         }));
  return e;
}

Result<BranchDiffCacheEntry> decode_branch_diff_cache_entry(const Node& n) {
  Keys k = kBranchDiffKeys;
  QV_TRY(Fields f, json::record_fields(n, "BranchDiffCacheEntry", k));
  QV_TRY(auto body, opt<std::string>(f, 0, k, json::read_string));
  return BranchDiffCacheEntry{std::move(body)};
}

Result<UpstreamDiffCacheEntry> decode_upstream_diff_cache_entry(const Node& n) {
  Keys k = kUpstreamDiffKeys;
  QV_TRY(Fields f, json::record_fields(n, "UpstreamDiffCacheEntry", k));
  UpstreamDiffCacheEntry e;
  QV_TRY(e.ahead, req(f, 0, k, json::read_u64));
  QV_TRY(e.behind, req(f, 1, k, json::read_u64));
  QV_TRY(e.body, opt<std::string>(f, 2, k, json::read_string));
  return e;
}

Result<CommentEntry> decode_comment_entry(const Node& n) {
  Keys k = kCommentKeys;
  QV_TRY(Fields f, json::record_fields(n, "CommentEntry", k));
  CommentEntry c;
  QV_TRY(c.author, req(f, 0, k, json::read_string));
  QV_TRY(c.body, req(f, 1, k, json::read_string));
  QV_TRY(c.created_at, req(f, 2, k, json::read_string));
  return c;
}

Result<std::vector<CommentEntry>> decode_comments(const Node& n) {
  return json::read_list<CommentEntry>(n, decode_comment_entry);
}

Result<LineDiff> decode_line_diff(const Node& n) {
  Keys k = kLineDiffKeys;
  QV_TRY(Fields f, json::record_fields(n, "LineDiff", k));
  LineDiff d;
  QV_TRY(d.added, req(f, 0, k, json::read_u64));
  QV_TRY(d.deleted, req(f, 1, k, json::read_u64));
  return d;
}

Result<MergeProbeResult> decode_merge_probe_result(const Node& n) {
  Keys k = kMergeProbeKeys;
  QV_TRY(Fields f, json::record_fields(n, "MergeProbeResult", k));
  MergeProbeResult r;
  QV_TRY(r.would_merge_add, req(f, 0, k, json::read_bool));
  QV_TRY(r.is_patch_id_match, req(f, 1, k, json::read_bool));
  return r;
}

Result<AheadBehind> decode_ahead_behind(const Node& n) { return read_count_pair(n); }

Result<std::optional<std::string>> decode_merge_base(const Node& n) {
  if (n.kind == Node::Kind::Null) return std::optional<std::string>();
  QV_TRY(std::string id, json::read_string(n));
  return std::optional<std::string>(std::move(id));
}

Result<bool> decode_bool(const Node& n) { return json::read_bool(n); }

Result<MarkerValue> decode_marker_value(const Node& n) {
  if (n.kind != Node::Kind::Object)
    return Error::msg("invalid type: " + std::string(json::kind_name(n)) + ", expected struct MarkerValue");
  Keys k = kMarkerKeys;
  QV_TRY(Fields f, json::record_fields(n, "MarkerValue", k));
  MarkerValue m;
  QV_TRY(m.marker, opt<std::string>(f, 0, k, json::read_string));
  return m;
}

}  // namespace qv::cache
