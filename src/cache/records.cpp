/*
 * Converts cache records and the branch marker between C++ structs and JSON. Constant arrays state
 * the stored fields of a record and the words of an enumeration; json_table and json_words hand
 * them to the generic json::write_value and json::read_value, which the encode overloads and most
 * decoders wrap. An encoder yields a Json value that the store turns into text, and a decoder
 * takes a parsed Node and returns the value or an error, which read_record_at treats as a miss.
 * The marker also has two functions that work on text directly, one of which reads without the
 * tables.
 */
#include "cache/records.hpp"
#include "json/writer.hpp"


namespace qv::cache {

namespace {

using json::field;
using json::Node;

// A pull-request sigil: one character, "#" or "!".
Result<char> read_sigil(const Node& n) {
  QV_TRY(std::string sigil, json::read_char(n));
  // Checked while the character is still a string, so the message can quote it as read; past this
  // line it is exactly one byte and sigil[0] loses nothing.
  if (sigil != "#" && sigil != "!") return Error::msg("unknown PR/MR sigil '" + sigil + "'");
  return sigil[0];
}

// These words are the stored format: renaming one makes entries already on disk unreadable, and
// they then count as corrupt.
constexpr json::Word<CiStatus> kCiStatusWords[] = {{CiStatus::Passed, "passed"},   {CiStatus::Running, "running"},
                                                   {CiStatus::Failed, "failed"},   {CiStatus::Conflicts, "conflicts"},
                                                   {CiStatus::NoCi, "no-c-i"},     {CiStatus::Error, "error"}};
// PullRequest stands here twice, with "pr" first, so word and value are not one to one.
constexpr json::Word<CiSource> kCiSourceWords[] = {
    {CiSource::PullRequest, "pr"}, {CiSource::Branch, "branch"}, {CiSource::PullRequest, "pull-request", true}};
// "changes_requested" has an underscore where the CI words use hyphens, so a new word must be
// spelled out by hand to match its own table.
constexpr json::Word<ReviewState> kReviewWords[] = {{ReviewState::Approved, "approved"},
                                                    {ReviewState::ChangesRequested, "changes_requested"},
                                                    {ReviewState::Pending, "pending"},
                                                    {ReviewState::Draft, "draft"}};

// Each record's fields in field order: the order of the written keys and of the array form.
constexpr json::Field<PrRef> kPrRefFields[] = {
    field<&PrRef::number>("number").required(),
    json::field_with<&PrRef::sigil, &read_sigil>("sigil").required(),
};
// The first three fields are present in every written status, the others when they hold a value: a
// branch status with none of them is {"ci_status":"passed","source":"branch","is_stale":false}.
constexpr json::Field<PrStatus> kPrStatusFields[] = {
    field<&PrStatus::ci_status>("ci_status").required(),
    field<&PrStatus::source>("source").required(),
    field<&PrStatus::is_stale>("is_stale").required(),
    field<&PrStatus::url>("url").left_out_when_absent(),
    field<&PrStatus::number>("number").left_out_when_absent(),
    field<&PrStatus::review_state>("review_state").left_out_when_absent(),
    field<&PrStatus::title>("title").left_out_when_absent(),
    field<&PrStatus::author>("author").left_out_when_absent(),
    field<&PrStatus::body>("body").left_out_when_absent(),
    field<&PrStatus::comment_count>("comment_count").left_out_when_absent(),
    field<&PrStatus::updated_at>("updated_at").left_out_when_absent(),
};
// The status is the one field not marked required: a lookup that found nothing is still worth an
// entry, and its time, head and branch say when and for what it was made.
constexpr json::Field<CachedCiStatus> kCachedCiStatusFields[] = {
    field<&CachedCiStatus::status>("status").written_as_null().left_out_when_absent(),
    field<&CachedCiStatus::checked_at>("checked_at").required(),
    field<&CachedCiStatus::head>("head").required(),
    field<&CachedCiStatus::branch>("branch").required(),
};
constexpr json::Field<CachedSummary> kCachedSummaryFields[] = {
    field<&CachedSummary::summary>("summary").required(),
    field<&CachedSummary::branch>("branch").required(),
    field<&CachedSummary::generated_at>("generated_at").required(),
};
// Stored as an object with one key, such as {"number":42}, not as a bare number.
constexpr json::Field<MaxPrNumber> kMaxPrNumberFields[] = {field<&MaxPrNumber::number>("number").required()};
// The stats are a std::map, so they are walked in key order and not in the order of the log.
constexpr json::Field<LogCacheEntry> kLogCacheEntryFields[] = {
    field<&LogCacheEntry::raw_log>("raw_log").required(),
    field<&LogCacheEntry::stats>("stats").required(),
};
constexpr json::Field<BranchDiffCacheEntry> kBranchDiffFields[] = {
    field<&BranchDiffCacheEntry::body>("body").written_as_null().left_out_when_absent(),
};
// The two counts are required even when there is no body, so an even branch still has a complete
// record.
constexpr json::Field<UpstreamDiffCacheEntry> kUpstreamDiffFields[] = {
    field<&UpstreamDiffCacheEntry::ahead>("ahead").required(),
    field<&UpstreamDiffCacheEntry::behind>("behind").required(),
    field<&UpstreamDiffCacheEntry::body>("body").written_as_null().left_out_when_absent(),
};
// The creation time is text here, unlike the integer times of the CI status and summary records.
constexpr json::Field<CommentEntry> kCommentFields[] = {
    field<&CommentEntry::author>("author").required(),
    field<&CommentEntry::body>("body").required(),
    field<&CommentEntry::created_at>("created_at").required(),
};
// Both counts are required, so a record that lacks one is refused and not taken as zero.
constexpr json::Field<LineDiff> kLineDiffFields[] = {
    field<&LineDiff::added>("added").required(),
    field<&LineDiff::deleted>("deleted").required(),
};
constexpr json::Field<MergeProbeResult> kMergeProbeFields[] = {
    field<&MergeProbeResult::would_merge_add>("would_merge_add").required(),
    field<&MergeProbeResult::is_patch_id_match>("is_patch_id_match").required(),
};
// `set_at` is written for other readers; this one takes only the marker.
constexpr json::Field<MarkerValue> kMarkerFields[] = {
    field<&MarkerValue::marker>("marker").written_as_null(),
    json::write_only<&MarkerValue::set_at>("set_at"),
};

}  // namespace

// These overloads sit outside the unnamed namespace because records.hpp declares them, and in the
// namespace of the enumerations, where argument-dependent lookup on json::Tag<CiStatus> searches.
// The spans view static arrays and stay valid for the whole run.
std::span<const json::Word<CiStatus>> json_words(json::Tag<CiStatus>) { return kCiStatusWords; }
std::span<const json::Word<CiSource>> json_words(json::Tag<CiSource>) { return kCiSourceWords; }
std::span<const json::Word<ReviewState>> json_words(json::Tag<ReviewState>) { return kReviewWords; }

// A new record needs a field array above, a line here and a json_table declaration in records.hpp.
// MarkerValue passes a further argument, so its line is no model for the others.
QV_JSON_TABLE(PrRef, kPrRefFields)
QV_JSON_TABLE(PrStatus, kPrStatusFields)
QV_JSON_TABLE(CachedCiStatus, kCachedCiStatusFields)
QV_JSON_TABLE(CachedSummary, kCachedSummaryFields)
QV_JSON_TABLE(MaxPrNumber, kMaxPrNumberFields)
QV_JSON_TABLE(LogCacheEntry, kLogCacheEntryFields)
QV_JSON_TABLE(BranchDiffCacheEntry, kBranchDiffFields)
QV_JSON_TABLE(UpstreamDiffCacheEntry, kUpstreamDiffFields)
QV_JSON_TABLE(CommentEntry, kCommentFields)
QV_JSON_TABLE(LineDiff, kLineDiffFields)
QV_JSON_TABLE(MergeProbeResult, kMergeProbeFields)
QV_JSON_TABLE(MarkerValue, kMarkerFields, false)

std::string_view ci_status_word(CiStatus s) { return json::word_of(s); }
// The words come from the tables used for storage, so changing one for display changes the cache
// format too.
std::string_view ci_source_word(CiSource s) { return json::word_of(s); }
std::string_view review_state_word(ReviewState s) { return json::word_of(s); }

Json encode(const CachedCiStatus& v) { return json::write_value(v); }
Json encode(const CachedSummary& v) { return json::write_value(v); }
Json encode(const MaxPrNumber& v) { return json::write_value(v); }
Json encode(const LogCacheEntry& v) { return json::write_value(v); }
Json encode(const BranchDiffCacheEntry& v) { return json::write_value(v); }
Json encode(const UpstreamDiffCacheEntry& v) { return json::write_value(v); }
Json encode(const std::vector<CommentEntry>& v) { return json::write_value(v); }
Json encode(const LineDiff& v) { return json::write_value(v); }
Json encode(const MergeProbeResult& v) { return json::write_value(v); }
Json encode(const MarkerValue& v) { return json::write_value(v); }

// These decoders have the signature that read_record_at and decode_text expect, so they can be
// passed by name.
Result<CachedCiStatus> decode_cached_ci_status(const Node& n) { return json::read_value<CachedCiStatus>(n); }
Result<CachedSummary> decode_cached_summary(const Node& n) { return json::read_value<CachedSummary>(n); }
Result<MaxPrNumber> decode_max_pr_number(const Node& n) { return json::read_value<MaxPrNumber>(n); }
Result<LogCacheEntry> decode_log_cache_entry(const Node& n) { return json::read_value<LogCacheEntry>(n); }
Result<BranchDiffCacheEntry> decode_branch_diff_cache_entry(const Node& n) {
  return json::read_value<BranchDiffCacheEntry>(n);
}
Result<UpstreamDiffCacheEntry> decode_upstream_diff_cache_entry(const Node& n) {
  return json::read_value<UpstreamDiffCacheEntry>(n);
}
Result<std::vector<CommentEntry>> decode_comments(const Node& n) {
  return json::read_value<std::vector<CommentEntry>>(n);
}
Result<LineDiff> decode_line_diff(const Node& n) { return json::read_value<LineDiff>(n); }
Result<MergeProbeResult> decode_merge_probe_result(const Node& n) { return json::read_value<MergeProbeResult>(n); }
Result<AheadBehind> decode_ahead_behind(const Node& n) { return json::read_value<AheadBehind>(n); }

// Keeps two kinds of nothing apart: null is a successful result holding no id, while a value that
// is neither null nor a string is an error.
Result<std::optional<std::string>> decode_merge_base(const Node& n) {
  if (n.kind == Node::Kind::Null) return std::optional<std::string>();
  QV_TRY(std::string id, json::read_string(n));
  return std::optional<std::string>(std::move(id));
}

Result<bool> decode_bool(const Node& n) { return json::read_bool(n); }

// The strict counterpart of read_stored_marker. Its table marks set_at as write-only, so the field
// keeps its default of 0 here; a caller that needs the time has to use the lenient reader.
Result<MarkerValue> decode_marker_value(const Node& n) { return json::read_value<MarkerValue>(n); }

// Gives three outcomes: no result for text that does not parse, is_object false for another JSON
// value such as 5, and is_object true for an object. {"marker":7,"set_at":3} yields no marker but
// a set_at of 3, because one bad member does not spoil the other.
std::optional<StoredMarker> read_stored_marker(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return std::nullopt;
  StoredMarker out;
  if (node->kind != Node::Kind::Object) return out;
  out.is_object = true;
  for (const auto& member : node->members) {
    const Node& v = member.second;
    if (member.first == "marker") {
      // Assigns even when the type is wrong, so a later duplicate that is not a string clears an
      // earlier good marker instead of leaving it in place.
      out.marker = v.kind == Node::Kind::String ? std::optional<std::string>(v.text) : std::nullopt;
    } else if (member.first == "set_at") {
      out.set_at = v.kind == Node::Kind::Unsigned ? std::optional<uint64_t>(v.unsigned_value) : std::nullopt;
    }
  }
  return out;
}

// An empty marker is still a present value and is written as a string, never as null.
std::string marker_record_text(std::string_view marker, uint64_t set_at) {
  return json::compact(encode(MarkerValue{std::string(marker), set_at}));
}

}  // namespace qv::cache
