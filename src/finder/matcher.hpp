#pragma once
// The fuzzy matcher: the query's characters in order anywhere in the text, scored so that
// matches at word starts and in runs come first.
//
// Smart case: a query without upper-case letters matches without regard to case. Ties keep
// the items' order. Positions are code-point indices into the text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::finder {

struct Match {
  int32_t score = 0;
  std::vector<uint32_t> positions;  // ascending
};

// Scores in points: each matched character, and the bonuses and penalties around it.
inline constexpr int32_t kScoreMatch = 16;
inline constexpr int32_t kBonusBoundary = 8;   // after a separator or at the start
inline constexpr int32_t kBonusCamel = 7;      // a capital after a lower-case letter, a digit after a letter
inline constexpr int32_t kBonusConsecutive = 4;
inline constexpr int32_t kPenaltyGapStart = 3;
inline constexpr int32_t kPenaltyGapExtension = 1;

// The best match of the query in the text; none when the text lacks the query's characters in
// order. An empty query matches everything with score 0.
std::optional<Match> fuzzy_match(std::string_view query, std::string_view text);

// Whether the query asks for case to be matched (it holds an upper-case letter).
bool case_sensitive(std::string_view query);

struct Ranked {
  uint32_t index;  // into the texts given
  int32_t score;
};

// The items that match, best first, ties in the items' order; `text_of(i)` is item i's text.
// An empty query keeps every item, in order, without asking for a text. `stopped`, asked
// every 256 items, ends the ranking early (the query changed meanwhile): none then.
std::optional<std::vector<Ranked>> rank(std::string_view query, size_t count,
                                        const std::function<std::string(size_t)>& text_of,
                                        const std::function<bool()>& stopped = {});

}  // namespace qv::finder
