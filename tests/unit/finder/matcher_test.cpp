// The fuzzy matcher: which texts match, where, and in which order they rank.

#include "finder/matcher.hpp"

#include <gtest/gtest.h>

namespace qv::finder {
namespace {

TEST(FinderMatcher, MatchesTheQueryAsASubsequenceWithSmartCase) {
  struct Case {
    const char* query;
    const char* text;
    bool matches;
    std::vector<uint32_t> positions;
  };
  const Case cases[] = {
      {"", "anything", true, {}},
      {"abc", "abc", true, {0, 1, 2}},
      {"fa", "feature/auth", true, {0, 8}},  // word starts beat the 'a' of "feature"
      {"auth", "feature/auth", true, {8, 9, 10, 11}},
      {"ath", "feature/auth", true, {8, 10, 11}},
      {"FA", "feature/auth", false, {}},  // an upper-case letter asks for case
      {"Fa", "Feature/auth", true, {0, 8}},
      {"fa", "FEATURE/AUTH", true, {0, 8}},  // lower case matches either case
      {"xyz", "feature", false, {}},
      {"ba", "ab", false, {}},  // order counts
      {"toolong", "tool", false, {}},
      {"é", "café +", true, {3}},  // code points, not bytes
      {"+", "main repo +", true, {10}},
      // Equal scores at two ends: the earliest wins.
      {"foo", "foo/foo", true, {0, 1, 2}},
      {"ab", "ab-ab-ab", true, {0, 1}},
  };
  for (const auto& c : cases) {
    auto m = fuzzy_match(c.query, c.text);
    EXPECT_EQ(m.has_value(), c.matches) << c.query << " in " << c.text;
    if (m && c.matches) {
      EXPECT_EQ(m->positions, c.positions) << c.query << " in " << c.text;
    }
  }
}

TEST(FinderMatcher, ScoresWordStartsAndRunsAboveScatteredLetters) {
  struct Case {
    const char* query;
    const char* better;
    const char* worse;
  };
  const Case cases[] = {
      {"fb", "foo-bar", "afoobar"},        // both letters at word starts
      {"bar", "foo/bar", "bxaxr"},         // one run against gaps
      {"log", "login", "blog"},            // the start of the text
      {"ca", "CamelAbc", "cxxxxxxa"},      // a capital after a lower-case letter
      {"main", "main", "m-a-i-n-x"},       // consecutive beats separated word starts
      {"ab", "ab", "a___________b"},       // a short gap beats a long one
  };
  for (const auto& c : cases) {
    auto better = fuzzy_match(c.query, c.better), worse = fuzzy_match(c.query, c.worse);
    ASSERT_TRUE(better && worse) << c.query;
    EXPECT_GT(better->score, worse->score) << c.query << ": " << c.better << " vs " << c.worse;
  }
}

TEST(FinderMatcher, RanksBestFirstAndKeepsTheItemOrderOnTies) {
  std::vector<std::string> texts{"xmxaxixn", "main", "feature", "remain", "main"};
  auto text_of = [&](size_t i) { return texts[i]; };
  auto ranked = rank("main", texts.size(), text_of);
  ASSERT_TRUE(ranked);
  ASSERT_EQ(ranked->size(), 4u);
  EXPECT_EQ((*ranked)[0].index, 1u);  // "main" and its equal twin, in item order
  EXPECT_EQ((*ranked)[1].index, 4u);
  EXPECT_EQ(ranked->back().index, 0u);  // the scattered one last

  size_t asked = 0;
  auto all = rank("", texts.size(), [&](size_t i) { return ++asked, texts[i]; });
  ASSERT_TRUE(all);  // an empty query keeps everything, in order, reading no text
  ASSERT_EQ(all->size(), texts.size());
  for (uint32_t i = 0; i < all->size(); ++i) EXPECT_EQ((*all)[i].index, i);
  EXPECT_EQ(asked, 0u);
}

// The finder's matcher thread ranks through the same function and gives up a ranking whose
// query changed: the stop is asked after every 256 items.
TEST(FinderMatcher, RankingStopsWhenAskedAndNotBefore) {
  std::vector<std::string> texts(600, "main");
  auto text_of = [&](size_t i) { return texts[i]; };
  size_t asked = 0;
  EXPECT_FALSE(rank("mn", texts.size(), text_of, [&] { return ++asked == 2; }));
  EXPECT_EQ(asked, 2u);
  auto whole = rank("mn", texts.size(), text_of, [] { return false; });
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), texts.size());
}

TEST(FinderMatcher, CaseSensitivityFollowsTheQuery) {
  EXPECT_FALSE(case_sensitive("feature"));
  EXPECT_FALSE(case_sensitive("feat-1/é"));
  EXPECT_TRUE(case_sensitive("Feature"));
}

}  // namespace
}  // namespace qv::finder
