// The numstat parser, glob escaping of exclusion prefixes, and trash entry names.

#include <gtest/gtest.h>

#include "git/remove.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/temp_index.hpp"
#include "path/canonical.hpp"

using qv::git::NumstatEntry;
namespace wt = qv::git::working_tree;
using namespace std::string_literals;

// Records end in NUL. An empty path after the second tab marks a rename, whose old and new names
// follow as two further NUL-ended fields. Binary files print dashes, which count as zero.
TEST(Numstat, RecordsPlainRenamedAndBinary) {
  std::string out = "3\t1\tsrc/a.c\0"s + "0\t0\t\0old name\0new name\0"s + "-\t-\timg.png\0"s + "+2\t0\tb\0"s;
  auto entries = wt::parse_numstat_z(out);
  ASSERT_TRUE(entries) << entries.error().full_message();
  EXPECT_EQ(*entries, (std::vector<NumstatEntry>{{"src/a.c", std::nullopt, 3, 1},
                                                 {"new name", "old name", 0, 0},
                                                 {"img.png", std::nullopt, 0, 0},
                                                 {"b", std::nullopt, 2, 0}}));
  EXPECT_TRUE(wt::parse_numstat_z("").value().empty());
  // Paths stay the bytes git printed.
  EXPECT_EQ(wt::parse_numstat_z("1\t0\t\xff\x01\0"s).value().at(0).path, "\xff\x01");
}

// The first input starts with a good record and still yields only an error, so callers never get a
// partial list.
TEST(Numstat, MalformedRecordsFailWhole) {
  struct Case {
    std::string input;
    std::string first_link;
  };
  const std::vector<Case> cases = {
      {"1\t2\ta\0x\t2\tb\0"s, "Malformed git diff --numstat count"},
      {"1\t2"s, "Malformed git diff --numstat -z output"},
      {"1\t2\tpath-without-nul"s, "Malformed git diff --numstat -z output"},
      {"1\t2\t\0old\0"s, "Malformed git diff --numstat -z output"},
      {"12"s, "Malformed git diff --numstat -z output"},
  };
  for (const auto& c : cases) {
    auto r = wt::parse_numstat_z(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message(), c.first_link) << c.input;
  }
}

// The largest accepted count is 2^64 - 1; one more is an error, not a wrapped value.
TEST(Numstat, CountFields) {
  EXPECT_EQ(wt::parse_numstat_count("-").value(), 0u);
  EXPECT_EQ(wt::parse_numstat_count("+7").value(), 7u);
  EXPECT_EQ(wt::parse_numstat_count("18446744073709551615").value(), UINT64_MAX);
  for (std::string bad : {"", "+", "1a", "-1", " 1", "18446744073709551616", "\xff"}) {
    auto r = wt::parse_numstat_count(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "Malformed git diff --numstat count") << bad;
    // Depth two means the outer message wraps the underlying number error.
    EXPECT_EQ(r.error().depth(), 2u) << "the cause is kept: " << bad;
  }
}

// The backslash is escaped along with the glob characters, since a bare one would change the
// meaning of the character after it.
TEST(TempIndexPathspecs, GlobCharactersAreEscaped) {
  EXPECT_EQ(wt::escape_glob("plain/dir"), "plain/dir");
  EXPECT_EQ(wt::escape_glob("a[1]*?\\b"), "a\\[1\\]\\*\\?\\\\b");
}

// The name is cut at its last dash and the rest must be an unsigned 64-bit number, a plus sign
// allowed. "feature--1" therefore passes with 1, and "-0" passes with nothing before the dash.
TEST(TrashEntries, OnlyNamesEndingInEpochSecondsAreEntries) {
  using qv::git::remove::is_trash_entry_name;
  for (std::string yes : {"feature-1700000000", "a-b-c-12", "x-+5", "-0", "name-18446744073709551615", "feature--1"})
    EXPECT_TRUE(is_trash_entry_name(yes)) << yes;
  for (std::string no : {"lock", "feature", "feature-", "feature-+", "feature-12a", "feature-1 ",
                         "feature-18446744073709551616", "f\xff-12"})
    EXPECT_FALSE(is_trash_entry_name(no)) << no;
}

// Missing components do not prevent a match, ".." is resolved, and a shared text prefix such as
// "/tmp/a" in "/tmp/ab" is not enough.
TEST(SamePath, ComparesCanonicalFormsComponentByComponent) {
  using qv::path::same_path;
  EXPECT_TRUE(same_path("/tmp", "/tmp/"));
  EXPECT_TRUE(same_path("/tmp//missing/x", "/tmp/missing/x/"));
  EXPECT_TRUE(same_path("/tmp/a/../b", "/tmp/b"));
  EXPECT_FALSE(same_path("/tmp/A", "/tmp/a"));
  EXPECT_FALSE(same_path("/tmp/ab", "/tmp/a"));
}
