// The stored JSON forms of the cache records: byte-exact writing, strict reading, and the
// helpers of the CI-status, pull-request-number, summary and picker-preview kinds.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "cache/kinds.hpp"
#include "cache/records.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
namespace cache = qv::cache;

namespace {

// Two groups of tests share this namespace. The CacheRecords ones work on text alone: encode()
// builds a JSON value whose dump() is compared byte for byte, and decode() below runs text through
// cache::decode_text with one record's decoder, dropping the error so that a refusal is a plain
// nullopt. The CacheKindsStore ones go through real files in a temporary directory, often planting
// a file by hand before calling the cache functions on it. A test that needs the wording of an
// error calls decode_text itself.
template <class T>
std::optional<T> decode(std::string_view text, qv::Result<T> (*fn)(const qv::json::Node&)) {
  auto r = cache::decode_text<T>(text, fn);
  if (!r) return std::nullopt;
  return std::move(*r);
}

TEST(CacheRecords, WrittenCompactlyInFieldOrderAndReadBack) {
  cache::CachedSummary s{"Add API tests", "feature-api", 0};
  EXPECT_EQ(cache::encode(s).dump(), R"({"summary":"Add API tests","branch":"feature-api","generated_at":0})");
  EXPECT_EQ(decode(cache::encode(s).dump(), cache::decode_cached_summary), s);

  // A missing status is written as an explicit null, yet the next check reads an entry without the
  // key as the same record.
  cache::CachedCiStatus none{std::nullopt, 5, "abc", "main"};
  EXPECT_EQ(cache::encode(none).dump(), R"({"status":null,"checked_at":5,"head":"abc","branch":"main"})");
  EXPECT_EQ(decode(R"({"checked_at":5,"head":"abc","branch":"main"})", cache::decode_cached_ci_status), none);

  // Three fields are set and the expected text has just those three: unset optional members of a
  // status are left out, unlike the entry's own status, which is written as null.
  cache::PrStatus bare;
  bare.ci_status = cache::CiStatus::NoCi;
  bare.source = cache::CiSource::PullRequest;
  bare.is_stale = true;
  // A status is stored inside its CI entry.
  EXPECT_EQ(cache::encode(cache::CachedCiStatus{bare, 5, "abc", "main"}).dump(),
            R"({"status":{"ci_status":"no-c-i","source":"pr","is_stale":true},"checked_at":5,"head":"abc","branch":"main"})");
  cache::PrStatus full = bare;
  full.url = "u";
  full.number = cache::PrRef{7, '!'};
  full.review_state = cache::ReviewState::ChangesRequested;
  full.title = "t";
  full.author = "a";
  // The newline and the quotes must come out escaped. The expected text is a raw string, so its \n
  // and \" are two characters each, as they stand in the file.
  full.body = "b\n\"q\"";
  // Zero is a value, not an absence: the field must still be written.
  full.comment_count = 0;
  full.updated_at = "2024";
  cache::CachedCiStatus with_full{full, 5, "abc", "main"};
  std::string text = cache::encode(with_full).dump();
  EXPECT_EQ(text, R"({"status":{"ci_status":"no-c-i","source":"pr","is_stale":true,"url":"u","number":{"number":7,"sigil":"!"},)"
                  R"("review_state":"changes_requested","title":"t","author":"a","body":"b\n\"q\"","comment_count":0,)"
                  R"("updated_at":"2024"},"checked_at":5,"head":"abc","branch":"main"})");
  // Reading the text back catches an optional field that is written but not read, which the
  // comparison of text alone would let through.
  EXPECT_EQ(decode(cache::encode(with_full).dump(), cache::decode_cached_ci_status), with_full);

  // Here an unset body is written as null, not left out as in a pull-request status.
  cache::UpstreamDiffCacheEntry even{0, 0, std::nullopt};
  EXPECT_EQ(cache::encode(even).dump(), R"({"ahead":0,"behind":0,"body":null})");
  EXPECT_EQ(cache::encode(cache::MarkerValue{"🚧", 0}).dump(), R"({"marker":"🚧","set_at":0})");
  EXPECT_EQ(cache::encode(std::vector<cache::CommentEntry>{}).dump(), "[]");
  EXPECT_EQ(cache::encode(std::vector<cache::CommentEntry>{{"a", "b", "c"}}).dump(),
            R"([{"author":"a","body":"b","created_at":"c"}])");
  // A pair in the stats map is stored as an array of two numbers, without names.
  cache::LogCacheEntry log{"raw", {{"a", {1, 2}}}};
  EXPECT_EQ(cache::encode(log).dump(), R"({"raw_log":"raw","stats":{"a":[1,2]}})");
}

TEST(CacheRecords, StrictReadingRules) {
  struct Row {
    const char* text;
    bool reads;
  };
  // The pull-request status inside a stored CI entry.
  const std::string head = R"({"checked_at":1,"head":"h","branch":"b","status":)";
  // Each text is placed after head and closed with one more brace, so a row is the value of
  // "status" alone. 4294967295 is the largest unsigned 32-bit number and reads; one more is
  // refused, not wrapped to 0. A repeated key is refused while an unknown one is skipped. The last
  // row gives the fields by position, in the order they are written (ci_status, source, is_stale,
  // url, number, review_state), and may stop before the end.
  const Row ci_rows[] = {
      {R"({"ci_status":"passed","source":"branch","is_stale":false})", true},
      {R"({"ci_status":"no-ci","source":"branch","is_stale":false})", false},
      {R"({"ci_status":"passed","source":"pull-request","is_stale":false})", true},
      {R"({"ci_status":"passed","source":"branch"})", false},  // is_stale required
      {R"({"source":"branch","is_stale":false,"ci_status":"passed","ci_status":"failed"})", false},
      {R"({"ci_status":"passed","source":"branch","is_stale":false,"comment_count":4294967296})", false},
      {R"({"ci_status":"passed","source":"branch","is_stale":false,"comment_count":4294967295})", true},
      {R"({"ci_status":"passed","source":"branch","is_stale":false,"number":{"number":1,"sigil":"##"}})", false},
      {R"({"ci_status":"passed","source":"branch","is_stale":false,"extra":[1,{"x":2}]})", true},
      {R"(["passed","branch",false,null,null,"draft"])", true},
  };
  for (const auto& row : ci_rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(decode(head + row.text + "}", cache::decode_cached_ci_status).has_value(), row.reads);
  }
  // Row 2 is the one spelled "pull-request", so keep the index in step when adding rows. It reads
  // to the same source as "pr" and is written back in the short form.
  auto pr = decode(head + ci_rows[2].text + "}", cache::decode_cached_ci_status);
  EXPECT_EQ(pr->status->source, cache::CiSource::PullRequest);
  EXPECT_NE(cache::encode(*pr).dump().find("\"source\":\"pr\","), std::string::npos);

  // This text closes the entry itself with its third brace. Unlike "##" above, "$" is a single
  // character, so it is refused for being unknown, and the message must name it.
  auto sigil = cache::decode_text<cache::CachedCiStatus>(
      head + R"({"ci_status":"passed","source":"branch","is_stale":false,"number":{"number":1,"sigil":"$"}}})",
      cache::decode_cached_ci_status);
  ASSERT_FALSE(sigil);
  EXPECT_NE(sigil.error().full_message().find("unknown PR/MR sigil '$'"), std::string::npos)
      << sigil.error().full_message();

  // The number must be written as a plain non-negative integer: 7.0 and 1e2 are refused although
  // their values are whole. Blank space around the document is accepted, further text after it is
  // not.
  const Row max_rows[] = {{R"({"number":7,"extra":true})", true}, {R"({"number":-1})", false},
                          {R"({"number":7.0})", false},           {R"({"number":1e2})", false},
                          {R"({"number":7} x)", false},           {" {\"number\":7} \n", true},
                          {R"({})", false}};
  for (const auto& row : max_rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(decode(row.text, cache::decode_max_pr_number).has_value(), row.reads);
  }
  // Exactly two elements are required, and the object form is refused even with fitting names.
  const Row pair_rows[] = {{"[3,1]", true}, {"[3]", false}, {"[3,1,0]", false}, {R"({"ahead":3,"behind":1})", false}};
  for (const auto& row : pair_rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(decode(row.text, cache::decode_ahead_behind).has_value(), row.reads);
  }
  // Map members take the later value; record keys may not repeat.
  auto log = decode(R"({"raw_log":"r","stats":{"a":[1,1],"a":[2,3]}})", cache::decode_log_cache_entry);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->stats.at("a"), (std::pair<uint64_t, uint64_t>{2, 3}));
  EXPECT_FALSE(decode(R"({"raw_log":"r","raw_log":"s","stats":{}})", cache::decode_log_cache_entry));

  // Either member may be absent, and a null marker equals a missing one. The value itself must be
  // an object: the bare string and the array are refused, although a pull-request status may be an
  // array.
  EXPECT_EQ(decode(R"({"marker":"🚧"})", cache::decode_marker_value)->marker, "🚧");
  EXPECT_EQ(decode(R"({"set_at":5})", cache::decode_marker_value)->marker, std::nullopt);
  EXPECT_EQ(decode(R"({"marker":null,"set_at":5})", cache::decode_marker_value)->marker, std::nullopt);
  EXPECT_FALSE(decode(R"("🚧")", cache::decode_marker_value));
  EXPECT_FALSE(decode(R"(["🚧",0])", cache::decode_marker_value));
}

// The lifetimes are pinned as numbers, so a change to the hash, or to how the path's text is fed
// to it, shows here. The paths need not exist on the machine.
TEST(CacheKinds, CiLifetimeIsSipHashOfTheRootPath) {
  EXPECT_EQ(cache::ci_cache_ttl_secs("C:\\work\\repo"), 58u);
  EXPECT_EQ(cache::ci_cache_ttl_secs("/home/user/repo"), 57u);
  EXPECT_EQ(cache::ci_cache_ttl_secs("abc"), 55u);
  // Checked at 100 with a lifetime of 57 seconds: at 156 the age is 56 and the entry is fresh, at
  // 157 it is not. The last check has age 0 and still fails, because the head differs.
  cache::CachedCiStatus e{std::nullopt, 100, "h", "b"};
  EXPECT_TRUE(cache::ci_cache_is_fresh(e, "h", 100 + 56, 57));
  EXPECT_FALSE(cache::ci_cache_is_fresh(e, "h", 100 + 57, 57));  // exactly ttl old: stale
  EXPECT_TRUE(cache::ci_cache_is_fresh(e, "h", 50, 57));         // checked in the future: age 0
  EXPECT_FALSE(cache::ci_cache_is_fresh(e, "other", 100, 57));
}

// The repository directory is named but not created, so a test can see the state before the first
// write.
class CacheKindsStore : public ::testing::Test {
 protected:
  fs::path common() const { return dir.path() / "repo.git"; }
  // Sets access and modification time alike. AT_SYMLINK_NOFOLLOW dates a link itself instead of
  // its target, which the preview test relies on. A failed ASSERT leaves this helper alone, not
  // the calling test.
  static void set_mtime(const fs::path& p, time_t secs) {
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  qvtest::TempDir dir;
};

TEST_F(CacheKindsStore, CiEntriesAndTheHighestPrNumber) {
  EXPECT_FALSE(cache::ci_cache_dir_exists(common()));
  cache::write_ci_status(common(), {std::nullopt, 10, "h1", "feature/x y"});
  cache::write_ci_status(common(), {std::nullopt, 20, "h2", "b"});
  cache::write_ci_status(common(), {std::nullopt, 20, "h3", "a"});
  // A cut-off file among the good ones: the listing below must pass over it and still return the
  // other three.
  qvtest::write_file(cache::cache_dir(common(), cache::kCiStatus) / "broken.json", "{");
  EXPECT_TRUE(cache::ci_cache_dir_exists(common()));
  EXPECT_EQ(cache::read_ci_status(common(), "feature/x y")->head, "h1");
  std::vector<std::string> order;
  // Newest check first, then by branch: a and b were both checked at 20, feature/x y at 10.
  for (const auto& e : cache::list_ci_cache_entries(common())) order.push_back(e.branch);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "feature/x y"}));

  // A lower number does not replace a higher one, so 5 stays after 3 is recorded.
  cache::record_max_pr_number(common(), 5);
  cache::record_max_pr_number(common(), 3);
  EXPECT_EQ(cache::read_max_pr_number(common()), 5u);
  // Unreadable content counts as no number at all, so 2 is now stored although 5 was there before.
  qvtest::write_file(cache::cache_dir(common(), cache::kPrNumber) / "max.json", "corrupt");
  cache::record_max_pr_number(common(), 2);
  EXPECT_EQ(cache::read_max_pr_number(common()), 2u);
  EXPECT_EQ(cache::clear_max_pr_number(common()).value(), true);
  EXPECT_EQ(cache::clear_max_pr_number(common()).value(), false);
}

TEST_F(CacheKindsStore, SummariesKeepTheNewestPerBranch) {
  cache::write_summary(common(), "00000000000000aa", {"old", "topic", 1});
  // Dated far back, so that the first file is clearly older: two writes in quick succession could
  // get the same time.
  set_mtime(cache::summary_cache_path(common(), "topic", "00000000000000aa"), 1000);
  cache::write_summary(common(), "00000000000000bb", {"new", "topic", 2});
  cache::write_summary(common(), "00000000000000cc", {"other", "main", 2});
  EXPECT_FALSE(cache::read_summary(common(), "topic", "00000000000000aa"));
  EXPECT_EQ(cache::read_summary(common(), "topic", "00000000000000bb")->summary, "new");
  auto listed = cache::list_summary_cache_entries(common());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].branch, "main");  // equal times: by branch
  EXPECT_EQ(cache::clear_summaries(common()).value(), 2u);
  EXPECT_TRUE(fs::is_empty(cache::cache_dir(common(), cache::kSummary)));
}

TEST_F(CacheKindsStore, PreviewsShareOneCapAndLinksAreNotFollowedForAge) {
  fs::path d = cache::cache_dir(common(), cache::kPickerPreview);
  // Fills the directory to 500 entries, dated 2000 to 2499. The link then takes the place of
  // number 0, so the count is still 500 when the first write comes.
  for (int i = 0; i < 500; ++i) {
    qvtest::write_file(d / ("log-x-" + std::to_string(i) + "-0.json"), "{}");
    set_mtime(d / ("log-x-" + std::to_string(i) + "-0.json"), 2000 + i);
  }
  // A link is dated by itself, not by its (newer) target.
  fs::remove(d / "log-x-0-0.json");
  qvtest::write_file(dir.path() / "target", "x");
  fs::create_symlink(dir.path() / "target", d / "link.json");
  set_mtime(d / "link.json", 1000);
  // This makes 501 entries, so one must go. The link's own time of 1000 is the oldest; judged by
  // its target, just written, it would have stayed and log-x-1 gone.
  cache::preview_cache_write_comments(common(), 12, "a b/c", {{"me", "hi", "now"}});
  EXPECT_FALSE(fs::is_symlink(d / "link.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "target"));
  EXPECT_EQ(cache::count_entries(d), 500u);
  auto comments = cache::preview_cache_read_comments(common(), 12, "a b/c");
  ASSERT_TRUE(comments);
  EXPECT_EQ(comments->at(0).body, "hi");
  // A write of another preview type passes the cap again, and log-x-1, dated 2001, is now the
  // oldest.
  cache::preview_cache_write_upstream_diff(common(), "a", "b", 3, {1, 2, "diff"});
  EXPECT_FALSE(fs::exists(d / "log-x-1-0.json"));  // the oldest, whatever its prefix
  EXPECT_EQ(cache::preview_cache_read_upstream_diff(common(), "a", "b", 3)->body, "diff");
  EXPECT_EQ(cache::clear_preview_cache(common()).value(), 500u);
}

TEST_F(CacheKindsStore, ATornEntryIsAMissAndTheNextWriteReplacesItInPlace) {
  fs::path p = cache::ci_cache_path(common(), "main");
  // The text stops inside the "head" key, as an interrupted write could leave it.
  qvtest::write_file(p, R"({"status":null,"checked_at":1,"he)");
  EXPECT_FALSE(cache::read_ci_status(common(), "main"));
  // Both stat calls are asserted because the structs start zeroed: if both failed, inode 0 would
  // equal inode 0 and the comparison would pass.
  struct stat before {};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  cache::write_ci_status(common(), {std::nullopt, 1, "h", "main"});
  struct stat after {};
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // a plain whole-file write, not a rename
  EXPECT_EQ(qvtest::read_file(p), R"({"status":null,"checked_at":1,"head":"h","branch":"main"})");
}

}  // namespace
