// The file cache: entries, corrupt entries, sweeps by modification time, counting and
// clearing, and the keys of the git-result kinds.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "cache/git_results.hpp"
#include "cache/records.hpp"
#include "cache/store.hpp"
#include "support/link_targets.hpp"
#include "support/sandbox.hpp"
#include "unit/logging/capture.hpp"

namespace fs = std::filesystem;
namespace cache = qv::cache;

namespace {

// Tests the store of small JSON files kept under qv/cache/<kind> in a repository's directory. Most
// tests plant files on disk, give them chosen times, call a cache function and then look at the
// directory again, so what is left there counts as much as what was returned. The later tests use
// pairs of store and lookup functions whose file names are built from two ids; the strings here
// serve as such ids, two of 40 characters and one of 64 in upper case.
const std::string kA(40, 'a'), kB(40, 'b'), kC(64, 'C');

// Neither path is created by the fixture. Tests that plant files make the kind's directory
// themselves, and the others leave that to the cache's first write.
class CacheStore : public ::testing::Test {
 protected:
  fs::path common() const { return dir.path() / "repo.git"; }
  fs::path kind_dir(std::string_view kind) const { return cache::cache_dir(common(), kind); }
  // Sets a file's modification time to `secs` since the epoch.
  static void set_mtime(const fs::path& p, time_t secs) {
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    // The first time is that of access, the second that of modification, by which the sweep ranks
    // entries. With flags 0 a link would be followed and its target dated.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  qvtest::TempDir dir;
};

TEST_F(CacheStore, MissingKindReadsNothingCountsZeroAndTheFirstWriteCreatesIt) {
  EXPECT_EQ(cache::cache_dir(common(), "is-ancestor"), common() / "qv" / "cache" / "is-ancestor");
  EXPECT_FALSE(cache::read_node_at(kind_dir("is-ancestor") / "x.json"));
  EXPECT_EQ(cache::count_entries(kind_dir("is-ancestor")), 0u);
  EXPECT_EQ(cache::clear_entries(kind_dir("is-ancestor")).value(), 0u);
  cache::sweep(kind_dir("is-ancestor"), 0);
  // Reading, counting, clearing and sweeping must all leave a missing directory missing; the write
  // that follows is what creates it, parents included.
  EXPECT_FALSE(fs::exists(kind_dir("is-ancestor")));
  cache::write_json(common(), "is-ancestor", "x.json", cache::Json(true), 10);
  EXPECT_EQ(qvtest::read_file(kind_dir("is-ancestor") / "x.json"), "true");
  auto stored = cache::read_node_at(kind_dir("is-ancestor") / "x.json");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->kind == qv::json::Node::Kind::Bool && stored->boolean);
  // Written whole through a temporary file that does not stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(kind_dir("is-ancestor")), fs::directory_iterator()), 1);
}

TEST_F(CacheStore, CorruptEntriesReadAsAbsentAndAreLogged) {
  struct Row {
    const char* content;
    bool logged;
  };
  // Empty text, text after the value and a cut-off value are each logged once. Bytes that are not
  // UTF-8 also read as absent, but without a message.
  const Row rows[] = {{"", true}, {"{\"a\":1} trailing", true}, {"{\"a\":", true}, {"\xff\xfe", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.content);
    // A new capture for each row, so that the count below belongs to a single read.
    qvtest::ScopedCapture capture({std::string(cache::kLogTarget)});
    qvtest::write_file(kind_dir("k") / "e.json", row.content);
    EXPECT_FALSE(cache::read_node_at(kind_dir("k") / "e.json"));
    auto messages = capture->messages(cache::kLogTarget);
    EXPECT_EQ(messages.size(), row.logged ? 1u : 0u);
    // A silent row has no message, so messages[0] may be looked at only here.
    if (row.logged) {
      EXPECT_TRUE(messages[0].starts_with("cache: corrupt entry at " + (kind_dir("k") / "e.json").string()));
    }
  }
  // A directory where the entry should be is unreadable: absent, silently.
  fs::create_directories(kind_dir("k") / "d.json");
  EXPECT_FALSE(cache::read_node_at(kind_dir("k") / "d.json"));
  // A value of the wrong shape for its record is corrupt too; the next write replaces it.
  qvtest::write_file(cache::cache_dir(common(), cache::kIsAncestor) / (kA + "-" + kB + ".json"), "\"yes\"");
  // The file is valid JSON but a string, not a boolean. The answer must be "not known", which a
  // caller can tell from a stored false.
  EXPECT_EQ(cache::lookup_is_ancestor(common(), kA, kB), std::nullopt);
  cache::store_is_ancestor(common(), kA, kB, true);
  EXPECT_EQ(cache::lookup_is_ancestor(common(), kA, kB), std::optional<bool>(true));
}

TEST_F(CacheStore, SweepDeletesTheOldestBeyondTheCap) {
  fs::path d = kind_dir("k");
  // Times 1000, 1001 and 1002 make 0.json the oldest beyond doubt.
  for (int i = 0; i < 3; ++i) {
    qvtest::write_file(d / (std::to_string(i) + ".json"), "1");
    set_mtime(d / (std::to_string(i) + ".json"), 1000 + i);
  }
  qvtest::write_file(d / "notes.txt", "x");  // not an entry
  cache::sweep(d, 3);
  EXPECT_EQ(cache::count_entries(d), 3u);  // at the cap: untouched
  // Starts after the sweep that had nothing to do, so the one message expected below comes from
  // the write.
  qvtest::ScopedCapture capture({std::string(cache::kLogTarget)});
  // The fourth entry exceeds the cap of 3, and the write itself sweeps: 0.json goes, the new file
  // stays. notes.txt is older than 3.json too, but is neither counted nor deleted.
  cache::write_json(common(), "k", "3.json", cache::Json(1), 3);
  EXPECT_FALSE(fs::exists(d / "0.json"));
  EXPECT_TRUE(fs::exists(d / "3.json"));
  EXPECT_TRUE(fs::exists(d / "notes.txt"));
  EXPECT_EQ(capture->messages(cache::kLogTarget), std::vector<std::string>{"cache: swept 1 entries from " + d.string()});
}

TEST_F(CacheStore, WritesPastTheCapKeepTheDirectoryAtItAndEntriesAddedBesideAreCountedAtTheNextSweep) {
  fs::path d = kind_dir("k");
  // Five writes under a cap of 2 leave two files, and so must the batch of two that follows.
  for (int i = 0; i < 5; ++i) cache::write_json(common(), "k", std::to_string(i) + ".json", cache::Json(i), 2);
  EXPECT_EQ(cache::count_entries(d), 2u);
  cache::write_many(common(), "k", {{"5.json", cache::Json(5)}, {"6.json", cache::Json(6)}}, 2);
  EXPECT_EQ(cache::count_entries(d), 2u);
  // Entries another writer adds are listed when this process's own writes pass the cap.
  for (int i = 0; i < 3; ++i) qvtest::write_file(d / ("other" + std::to_string(i) + ".json"), "1");
  // All five files present get the same old time, so 7.json is the newest once written. That makes
  // six entries, of which four must go.
  for (const auto& e : fs::directory_iterator(d)) set_mtime(e.path(), 1000);
  cache::write_json(common(), "k", "7.json", cache::Json(7), 2);
  EXPECT_EQ(cache::count_entries(d), 2u);
  EXPECT_TRUE(fs::exists(d / "7.json"));
}

TEST_F(CacheStore, CountAndClearUseTheExtensionRule) {
  fs::path d = kind_dir("k");
  // Just a.json and b.json count. In std::filesystem ".json" is a name without an extension,
  // "c.json.tmp" has the extension .tmp, and the comparison minds case, so "d.JSON" is out.
  for (const char* name : {"a.json", "b.json", ".json", "c.json.tmp", "d.JSON"}) qvtest::write_file(d / name, "1");
  EXPECT_EQ(cache::count_entries(d), 2u);
  EXPECT_EQ(cache::clear_entries(d).value(), 2u);
  EXPECT_TRUE(fs::exists(d / ".json"));
  // Already cleared above: a file that is not there gives false, not an error. The next line shows
  // that removing by path does not apply the extension rule.
  EXPECT_EQ(cache::remove_entry(d / "a.json").value(), false);
  EXPECT_EQ(cache::remove_entry(d / ".json").value(), true);
  // fs::remove would delete an empty directory, so the error shows that remove_entry refuses one.
  fs::create_directories(d / "dir.json");
  auto refused = cache::remove_entry(d / "dir.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "failed to remove " + (d / "dir.json").string());
}

TEST_F(CacheStore, ALinkedCacheDirectoryIsEmptyAndItsTargetIsNeverTouched) {
  fs::path outside = dir.path() / "outside";
  // With a cap of 0, a sweep that followed the link would delete all three.
  for (int i = 0; i < 3; ++i) qvtest::write_file(outside / (std::to_string(i) + ".json"), "1");
  // The kind's directory a link, then the cache directory above it a link.
  fs::create_directories(common() / "qv" / "cache");
  fs::create_directory_symlink(outside, kind_dir("k"));
  EXPECT_EQ(cache::count_entries(kind_dir("k")), 0u);
  EXPECT_EQ(cache::clear_entries(kind_dir("k")).value(), 0u);
  cache::sweep(kind_dir("k"), 0);
  // fs::remove takes away the link and not its target. The cache directory is then empty, which
  // the next removal needs, since fs::remove fails on a directory with content.
  fs::remove(kind_dir("k"));
  fs::remove(common() / "qv" / "cache");
  // Seen through the link above it, kind_dir("k") is now a real directory with one entry. A check
  // of the last path component alone would count 1 here.
  fs::create_directories(outside / "k");
  qvtest::write_file(outside / "k" / "x.json", "1");
  fs::create_directory_symlink(outside, common() / "qv" / "cache");
  EXPECT_EQ(cache::count_entries(kind_dir("k")), 0u);
  EXPECT_EQ(cache::clear_entries(kind_dir("k")).value(), 0u);
  cache::sweep(kind_dir("k"), 0);
  EXPECT_EQ(cache::clear_git_result_entries(common()).value(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(outside / (std::to_string(i) + ".json"))) << i;
  EXPECT_TRUE(fs::exists(outside / "k" / "x.json"));
}

// An entry whose place holds a link is written as a file of its own, one at a time or many at
// once; whatever the link leads to stays as it was.
TEST_F(CacheStore, AnEntryThatIsALinkIsReplacedNeverWrittenThrough) {
  // Each target is tried through both write functions, with names of its own for each pair, so no
  // round meets the leftovers of another. A target whose make() returns false is skipped.
  for (const auto& t : qvtest::link_targets()) {
    for (bool many : {false, true}) {
      SCOPED_TRACE(t.name + (many ? " (many)" : ""));
      fs::path behind = dir.path() / ("behind-" + t.name + (many ? "-many" : ""));
      if (!t.make(behind)) continue;
      fs::path entry = kind_dir(many ? "many" : "one") / (t.name + ".json");
      fs::create_directories(entry.parent_path());
      fs::create_symlink(behind, entry);
      if (many) {
        cache::write_many(common(), "many", {{t.name + ".json", cache::Json(1)}, {"other.json", cache::Json(2)}}, 10);
      } else {
        cache::write_json(common(), "one", t.name + ".json", cache::Json(1), 10);
      }
      // Three things must hold together: the entry is no longer a link, it has the new value, and
      // what the link led to is unchanged.
      EXPECT_FALSE(fs::is_symlink(entry));
      EXPECT_EQ(qvtest::read_file(entry), "1");
      EXPECT_TRUE(t.intact(behind));
    }
  }
}

TEST_F(CacheStore, GitResultKeysAreObjectIdsOnly) {
  EXPECT_EQ(cache::ordered_key(kA, kB), kA + "-" + kB + ".json");
  // The arguments are swapped, yet the name is the same as above: an unordered key gives one file
  // for both orders. The ordered key keeps the order given.
  EXPECT_EQ(cache::unordered_key(kB, kA), kA + "-" + kB + ".json");
  // 64 characters, upper case and two ids joined by "+" are accepted too.
  EXPECT_EQ(cache::ordered_key(kC, kA + "+" + kB), kC + "-" + kA + "+" + kB + ".json");
  // One wrong thing at a time: names and path pieces, 39 characters, a "+" with nothing after it,
  // the right length but not hexadecimal, and a slash between two good ids. No key means no file
  // name, so such text cannot lead out of the directory.
  for (const std::string& bad : std::vector<std::string>{"main", "../x", kA.substr(1), kA + "+", std::string(40, 'g'), kA + "/" + kB})
    EXPECT_EQ(cache::ordered_key(bad, kA), std::nullopt) << bad;
  // Requests by name are misses and are not stored.
  cache::store_is_ancestor(common(), "main", kA, true);
  EXPECT_EQ(cache::count_git_result_entries(common()), 0u);
}

TEST_F(CacheStore, GitResultValuesRoundTripAndBothOrdersOfSymmetricKinds) {
  // Stored as B, A and looked up as A, B: the answer does not depend on the order, so one entry
  // serves both.
  cache::store_merge_conflicts(common(), kB, kA, true);
  EXPECT_EQ(cache::lookup_merge_conflicts(common(), kA, kB), std::optional<bool>(true));
  // "No merge base" is an answer worth storing. The lookup returns a filled outer optional with an
  // empty inner one; an empty outer one would mean that nothing is stored.
  cache::store_merge_base(common(), kB, kA, std::nullopt);
  EXPECT_EQ(cache::lookup_merge_base(common(), kA, kB), std::make_optional(std::optional<std::string>()));
  cache::store_is_ancestor(common(), kA, kB, true);
  EXPECT_EQ(cache::lookup_is_ancestor(common(), kB, kA), std::nullopt);  // ordered
  cache::store_ahead_behind(common(), kA, kB, {3, 12});
  EXPECT_EQ(cache::lookup_ahead_behind(common(), kA, kB), (std::optional<cache::AheadBehind>({3, 12})));
  EXPECT_EQ(qvtest::read_file(cache::cache_dir(common(), cache::kAheadBehind) / (kA + "-" + kB + ".json")), "[3,12]");
  cache::store_diff_stats(common(), kA, kB, {5, 2});
  EXPECT_EQ(cache::lookup_diff_stats(common(), kA, kB), (std::optional<cache::LineDiff>({5, 2})));
  cache::store_merge_add_probe(common(), kA, kB, {false, false});
  EXPECT_EQ(cache::lookup_merge_add_probe(common(), kA, kB), (std::optional<cache::MergeProbeResult>({false, false})));
  cache::store_has_added_changes(common(), kA, kB, false);
  // Seven stores, each of a different kind. The lookup that missed added nothing.
  EXPECT_EQ(cache::count_git_result_entries(common()), 7u);
  // A missing kind is 0 removed; the others are cleared.
  fs::remove_all(cache::cache_dir(common(), cache::kMergeBase));
  // The seven entries less the one whose directory was removed make 6.
  EXPECT_EQ(cache::clear_git_result_entries(common()).value(), 6u);
  EXPECT_EQ(cache::count_git_result_entries(common()), 0u);
}

}  // namespace

TEST(CacheRecords, LineDiffJsonForm) {
  // The stored form, written compactly by the store.
  EXPECT_EQ(qv::cache::encode(qv::cache::LineDiff{12, 0}).dump(), R"({"added":12,"deleted":0})");
  // The largest 64-bit value must come out digit for digit; passing through a double would round
  // it.
  EXPECT_EQ(qv::cache::encode(qv::cache::LineDiff{UINT64_MAX, 3}).dump(), R"({"added":18446744073709551615,"deleted":3})");
}
