// The bodies of the program's template filters against their fixed examples: the same
// input gives the same output on every machine and run.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config_expansion/codename_words.hpp"
#include "config_expansion/filters.hpp"
#include "tmpl/error.hpp"
#include "utils/hash.hpp"

namespace {

using namespace qv::config_expansion;

// Pins the template filters to literal results, so a change in the hash or in the name rules shows
// up as a changed string or number. The short hash comes first because the sanitisers append it to
// their output: "j34" for "feature/auth" turns up again in both the database and the file-name
// form. The codename tests check the word lists first, then the names built from them.
TEST(TemplateFilters, HashesOfTheExamples) {
  EXPECT_EQ(qv::utils::siphash13(std::string("feature/auth") + '\xFF'), 0x803e9689120820ffULL);
  struct Row {
    const char* text;
    const char* hash;
    uint64_t port;
  };
  // Both values are derived from the text alone: "main" must give the suffix "vfz" and the port
  // 12107 in every run.
  for (const auto& r : std::vector<Row>{{"feature/auth", "j34", 15055}, {"main", "vfz", 12107}, {"abc", "pdf", 10989}}) {
    EXPECT_EQ(short_hash(r.text), r.hash) << r.text;
    EXPECT_EQ(hash_port(r.text), r.port) << r.text;
  }
  EXPECT_EQ(short_hash(""), "j7i");
}

TEST(TemplateFilters, Sanitisers) {
  EXPECT_EQ(sanitize_branch_name("feature/auth"), "feature-auth");
  EXPECT_EQ(sanitize_branch_name("Feature.Branch"), "Feature.Branch");
  EXPECT_EQ(sanitize_branch_name("a\\b/c"), "a-b-c");

  struct Row {
    std::string in, out;
  };
  // The suffix hashes the raw input, not the cleaned text. A run of replaced characters becomes
  // one underscore, a leading digit gets one in front, and the empty string stays empty. Sixty x's
  // are cut to 44, which with "_" and three hash characters makes 48.
  for (const auto& r : std::vector<Row>{
           {"feature/auth", "feature_auth_j34"},
           {"Feature/JIRA-123_fix", "feature_jira_123_fix_lsi"},
           {"123-hotfix", "_123_hotfix_8hy"},
           {std::string(60, 'x'), std::string(44, 'x') + "_s4o"},
           {"---", "_" + short_hash("---")},
           {"", ""},
           // A non-ASCII character is one run, however many bytes it has.
           {"caf\xC3\xA9!x", "caf_x_" + short_hash("caf\xC3\xA9!x")},
       })
    EXPECT_EQ(sanitize_db(r.in), r.out) << r.in;
  EXPECT_EQ(sanitize_db(std::string(100, 'a')).size(), 48u);

  // The hash is appended when the text had to change, so "main" passes as it is. "con", a reserved
  // device name on Windows, keeps nothing but the hash part.
  for (const auto& r : std::vector<Row>{
           {"main", "main"},
           {"feature/auth", "feature-auth-j34"},
           {"a.b.", "a.b-l4a"},
           {"con", "-n56"},
           {"", "_empty-j7i"},
           {"x ", "x-" + short_hash("x ")},
       })
    EXPECT_EQ(sanitize_hash_filter(r.in), r.out) << r.in;
}

TEST(TemplateFilters, PathParts) {
  struct Row {
    const char *in, *dir, *base;
  };
  // Trailing slashes and "." parts are ignored, but a final ".." has no base name and still leaves
  // "/a" as its directory.
  for (const auto& r : std::vector<Row>{
           {"/a/b/c", "/a/b", "c"},
           {"/a/b/", "/a", "b"},
           {"/a/..", "/a", ""},
           {"/", "", ""},
           {"", "", ""},
           {"a", "", "a"},
           {"/a", "/", "a"},
           {"a/./b/.", "a", "b"},
       }) {
    EXPECT_EQ(dirname_filter(r.in), r.dir) << r.in;
    EXPECT_EQ(basename_filter(r.in), r.base) << r.in;
  }
}

TEST(TemplateFilters, CodenameWordLists) {
  for (const auto* list : {static_cast<const std::string_view*>(kCodenameAdjectives.data()),
                           static_cast<const std::string_view*>(kCodenameNouns.data())}) {
    // A bare pointer carries no length, so the list is recognised by its address.
    size_t n = list == kCodenameAdjectives.data() ? kCodenameAdjectives.size() : kCodenameNouns.size();
    size_t longest = list == kCodenameAdjectives.data() ? 10 : 12;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(list[i].size() >= 2 && list[i].size() <= longest) << list[i];
      EXPECT_TRUE(std::all_of(list[i].begin(), list[i].end(), [](char c) { return c >= 'a' && c <= 'z'; })) << list[i];
      // Strictly less rules out disorder and duplicates in one comparison; the first word has no
      // predecessor.
      if (i) {
        EXPECT_LT(list[i - 1], list[i]) << "sorted and without repeats at " << i;
      }
    }
  }
  EXPECT_EQ(kCodenameAdjectives.front(), "abiding");
  EXPECT_EQ(kCodenameAdjectives.back(), "zealous");
  EXPECT_EQ(kCodenameNouns.front(), "aardvark");
  EXPECT_EQ(kCodenameNouns.back(), "zorilla");
}

TEST(TemplateFilters, CodenameExamples) {
  EXPECT_EQ(codename_filter("feature/auth", 2).value(), "malleable-opah");
  EXPECT_EQ(codename_filter("feature/auth", 1).value(), "dragonet");
  // The word count also affects the choice: two words end in "opah", three in "sawfish".
  EXPECT_EQ(codename_filter("feature/auth", 3).value(), "malleable-cerebral-sawfish");
  EXPECT_EQ(codename_filter("main", 2).value(), "mellow-kite");

  auto eight = codename_filter("feature/auth", 8).value();
  std::vector<std::string> words;
  // Without a further dash, find gives npos and min clamps it to the size. For "a-b" the words
  // start at 0 and 2, then 4 exceeds the size 3 and ends the loop.
  for (size_t at = 0, dash; at <= eight.size(); at = dash + 1) {
    dash = std::min(eight.find('-', at), eight.size());
    words.push_back(eight.substr(at, dash - at));
  }
  ASSERT_EQ(words.size(), 8u);
  // The eighth word is left out of the uniqueness check.
  EXPECT_EQ(std::set<std::string>(words.begin(), words.begin() + 7).size(), 7u) << eight;

  // The values just outside the accepted range of 1 to 8.
  for (int64_t bad : {0, 9}) {
    auto r = codename_filter("x", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find<qv::tmpl::TemplateError>()->description(),
              "invalid operation: codename word count must be between 1 and 8");
  }
}

}  // namespace
