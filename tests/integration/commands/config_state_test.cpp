// The pure pieces of `config state`: ages, cell shortening and escaping, the shapes of the
// hook-output paths (against the writer's own paths), and the keys each handler refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "cache/records.hpp"
#include "commands/config/state/age.hpp"
#include "commands/config/state/caches.hpp"
#include "commands/config/state/keys.hpp"
#include "commands/config/state/logs.hpp"
#include "commands/config/state/page.hpp"
#include "commands/config/state/vars.hpp"
#include "git/repository/repository.hpp"
#include "hooks/process.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"

namespace {

namespace st = qv::commands::config::state;
using qv::hooks::process::HookLog;
using qv::hooks::process::InternalOp;

// The pairs sit on both sides of a unit's limit, so an off-by-one in a comparison changes the
// text. Ages round down: 3599 seconds is 59 whole minutes, not an hour.
TEST(ConfigStateAge, Boundaries) {
  // Larger than the oldest age in the table, 315360000, so the unsigned now - age below cannot
  // wrap.
  constexpr uint64_t now = 1'000'000'000;
  // A month counts as 30 days and a year as 365, which leaves a gap between twelve months and one
  // year: 31535999 / 2592000 is 12, so the last second before a year reads "12mo".
  const std::pair<uint64_t, const char*> ages[] = {
      {0, "now"},           {1, "now"},          {59, "now"},          {60, "1m"},
      {3599, "59m"},        {3600, "1h"},        {86399, "23h"},       {86400, "1d"},
      {604799, "6d"},       {604800, "1w"},      {2591999, "4w"},      {2592000, "1mo"},
      {31103999, "11mo"},   {31535999, "12mo"},  {31536000, "1y"},     {315360000, "10y"},
  };
  for (auto [age, text] : ages) EXPECT_EQ(st::format_age_at(now - age, now), text) << age;
  // Ahead of the clock, by a second or by any stored value.
  EXPECT_EQ(st::format_age_at(now + 1, now), "future");
  // The comparison with the clock has to come before the subtraction: now minus the largest value
  // wraps to 1000000001, which would read as 31 years.
  EXPECT_EQ(st::format_age_at(std::numeric_limits<uint64_t>::max(), now), "future");
  // The whole unsigned range without overflow.
  EXPECT_EQ(st::format_age_at(0, std::numeric_limits<uint64_t>::max()), "584942417355y");
  // Signed times: before 1970, and the extremes.
  EXPECT_EQ(st::format_signed_age_at(-60, 0), "1m");
  // The distance between the extremes is 2^64 - 1, which does not fit a signed 64-bit integer, so
  // a plain signed subtraction would overflow. The expected text is that of the whole unsigned
  // range above.
  EXPECT_EQ(st::format_signed_age_at(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()),
            "584942417355y");
  EXPECT_EQ(st::format_signed_age_at(1, 0), "future");
}

// Covers the two steps separately: truncate_with_ellipsis limits the length, cell makes control
// characters visible.
TEST(ConfigStateCells, TruncateAndEscape) {
  struct Case {
    std::string text;
    // Counted in characters, with the three dots included: 41 letters at 40 keep 37 and gain
    // "...".
    size_t max;
    std::string out;
  };
  // Text exactly at the limit stays whole. With a limit of 2 there is no room even for the dots,
  // yet all three are given; empty text fits a limit of 0 and gets none.
  const std::vector<Case> cases = {
      {std::string(40, 'a'), 40, std::string(40, 'a')},
      {std::string(41, 'a'), 40, std::string(37, 'a') + "..."},
      // Characters, not bytes: forty two-byte characters stay whole.
      {[] { std::string s; for (int i = 0; i < 40; ++i) s += "é"; return s; }(), 40,
       [] { std::string s; for (int i = 0; i < 40; ++i) s += "é"; return s; }()},
      {"🚧🚧🚧🚧🚧", 4, "🚧..."},
      {"abcd", 2, "..."},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(st::truncate_with_ellipsis(c.text, c.max), c.out) << c.text;

  // Control characters (tab among them) escaped; line breaks and "|" are the table's.
  EXPECT_EQ(st::cell("a\x1b[31mb\tc\n|d\xc2\x9b and \xff"), "a\\u{1b}[31mb\\tc\n|d\\u{9b} and \\xff");
  // Only control characters and bytes that are not valid UTF-8 are escaped, so an emoji passes
  // through although its bytes are all above 0x7f.
  EXPECT_EQ(st::cell("🚧 plain"), "🚧 plain");
}

// Each path is built by the writer and then parsed, so a change to the layout on one side alone
// fails here.
TEST(ConfigStateLogs, HookLogPathsParseBackToTheirParts) {
  using qv::errors::HookSource;
  using qv::errors::HookType;
  struct Case {
    HookLog log;
    std::string branch;
    // Branch, source, hook type and name, in that order. Internal operations have no hook type; an
    // empty optional means the path is no hook output.
    std::optional<st::HookLogFields> fields;
  };
  // Parsing yields the sanitized name, not the original branch, so the expectation goes through
  // the same function as the writer.
  const std::string safe = qv::path::sanitize_for_filename("feature/x");
  const std::vector<Case> cases = {
      {HookLog::hook("build", HookSource::User, HookType::PostStart), "main",
       st::HookLogFields{"main", "user", "post-start", "build"}},
      {HookLog::hook("lint: all", HookSource::Project, HookType::PreMerge), "feature/x",
       st::HookLogFields{safe, "project", "pre-merge", qv::path::sanitize_for_filename("lint: all")}},
      {HookLog::branch_internal(InternalOp::Remove), "feature/x", st::HookLogFields{safe, "internal", std::nullopt, "remove"}},
      {HookLog::branch_internal(InternalOp::RemovePlaceholder), "main",
       st::HookLogFields{"main", "internal", std::nullopt, "remove-placeholder"}},
      {HookLog::branch_internal(InternalOp::RefreshIndex), "main",
       st::HookLogFields{"main", "internal", std::nullopt, "refresh-index"}},
      // The repository's own internal log lives at the top: a diagnostic file, no hook output.
      {HookLog::repo_internal(InternalOp::TrashSweep), "main", std::nullopt},
  };
  for (const auto& c : cases) {
    // Forward slashes on every platform, the separator used by the literal paths further down.
    std::string relative = qv::hooks::process::hook_log_path(c.log, c.branch).generic_string();
    EXPECT_EQ(st::parse_hook_log_path(relative), c.fields) << relative;
    // A path the parser turns down must still be claimed as a diagnostic file.
    if (!c.fields) {
      EXPECT_TRUE(st::is_diagnostic_file(relative)) << relative;
    }
  }
  // Other shapes list without parts; a bare ".log" keeps its name.
  EXPECT_EQ(st::parse_hook_log_path("main/loose.log"), std::nullopt);
  // One level deeper than the four parts of a hook's path.
  EXPECT_EQ(st::parse_hook_log_path("a/b/c/d/e.log"), std::nullopt);
  EXPECT_EQ(st::parse_hook_log_path("main/user/post-start/.log"),
            (st::HookLogFields{"main", "user", "post-start", ".log"}));

  // Names match with their case, and the "internal-" prefix counts only together with the ".log"
  // ending. The command log is a kind of its own, hence false here.
  const std::pair<const char*, bool> diagnostic[] = {
      {"trace.log", true},        {"trace.jsonl", true},      {"diagnostic.md", true},  {"subprocess.log", true},
      {"internal-x.log", true},   {"other.log", false},       {"Trace.log", false},     {"internal-x.txt", false},
      {"commands.jsonl", false},
  };
  for (auto [name, is] : diagnostic) EXPECT_EQ(st::is_diagnostic_file(name), is) << name;
  EXPECT_TRUE(st::is_command_log_file("commands.jsonl"));
  EXPECT_TRUE(st::is_command_log_file("commands.jsonl.old"));
  EXPECT_FALSE(st::is_command_log_file("commands.jsonl.1"));
}

// The messages are compared whole because each operation names its own set of keys: set offers
// neither ci-status nor logs.
TEST(ConfigStateKeys, UnknownKeysAndVariableNames) {
  qvtest::Sandbox sb;
  sb.enter();
  auto repo = qv::git::Repository::at(sb.make_repo());
  // Stops the test here, as every call below dereferences repo.
  ASSERT_TRUE(repo) << repo.error().full_message();
  const std::string all = "Valid keys: default-branch, previous-branch, ci-status, marker, logs";
  EXPECT_EQ(st::state_key_get(*repo, "logs", std::nullopt, false).error().message(), "Unknown key: logs. " + all);
  EXPECT_EQ(st::state_key_clear(*repo, "vars", std::nullopt, false).error().message(), "Unknown key: vars. " + all);
  EXPECT_EQ(st::state_key_set(*repo, "ci-status", "x", std::nullopt).error().message(),
            "Unknown key: ci-status. Valid keys: default-branch, previous-branch, marker");

  // A lone hyphen passes: no rule asks for a letter or digit anywhere.
  for (const char* good : {"a", "Z9", "env-name", "-"}) EXPECT_TRUE(st::validate_key(good)) << good;
  EXPECT_EQ(st::validate_key("").error().message(), "Key cannot be empty");
  // The refused key is quoted in the message, so its own quote mark appears escaped.
  EXPECT_EQ(st::validate_key("a\"b").error().message(),
            "Invalid key \"a\\\"b\": keys must contain only letters, digits, and hyphens");
}

// Writing must give exact text without spaces; reading accepts duplicate members and an unusable
// time without losing the marker.
TEST(ConfigStateMarkerRecord, CompactAndLenient) {
  EXPECT_EQ(qv::cache::marker_record_text("🚧 \"x\"\n", 18446744073709551615u),
            "{\"marker\":\"🚧 \\\"x\\\"\\n\",\"set_at\":18446744073709551615}");
  // The second set_at is 2^64, one more than the field can hold.
  auto read = qv::cache::read_stored_marker(R"({"set_at":1,"marker":"a","set_at":18446744073709551616})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->marker, "a");
  EXPECT_EQ(read->set_at, std::nullopt);  // the later member wins; past 64 bits is no time
  EXPECT_FALSE(qv::cache::read_stored_marker("not json"));
  // Valid JSON of another type still yields a record, marked as no object, unlike text that does
  // not parse at all.
  EXPECT_FALSE(qv::cache::read_stored_marker("[1]")->is_object);
}

}  // namespace
