/*
 * Scores how well a typed query fits a text as a subsequence, and orders rows by that score.
 * Matching works on code points: a cheap scan drops texts that cannot match, then a table with one
 * row per query character and one column per text character finds the best placement, and stored
 * back links recover the matched positions. Ranking runs this for each row and keeps only index
 * and score, so positions have to be asked for again by matching the row's text.
 */
#include "finder/matcher.hpp"

#include <algorithm>
#include <limits>

#include "utils/text.hpp"

namespace qv::finder {
namespace {

// Marks a cell that no match reaches. Test for it before adding or subtracting, since kNone less a
// penalty would no longer equal it and would pass for a real score.
constexpr int32_t kNone = std::numeric_limits<int32_t>::min() / 2;

enum class CharClass { Separator, Lower, Upper, Digit, Other };

CharClass classify(char32_t c) {
  if (c >= 'a' && c <= 'z') return CharClass::Lower;
  if (c >= 'A' && c <= 'Z') return CharClass::Upper;
  if (c >= '0' && c <= '9') return CharClass::Digit;
  if (c < 0x80) return CharClass::Separator;  // spaces, punctuation, '/', '-', '_', '.'
  return CharClass::Other;
}

// Rewards letters that start a word. In "fooBar2" the f gets the boundary bonus, B and 2 the camel
// bonus, and the rest 0; a separator itself earns nothing.
int32_t bonus_at(const std::vector<char32_t>& text, size_t j) {
  CharClass here = classify(text[j]);
  if (here == CharClass::Separator) return 0;
  if (j == 0) return kBonusBoundary;
  CharClass before = classify(text[j - 1]);
  if (before == CharClass::Separator) return kBonusBoundary;
  if (before == CharClass::Lower && here == CharClass::Upper) return kBonusCamel;
  if ((before == CharClass::Lower || before == CharClass::Upper) && here == CharClass::Digit) return kBonusCamel;
  return 0;
}

char32_t fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace

// One ASCII capital makes the whole query exact, so "Foo" does not match "foo" while "foo" matches
// "Foo". Capitals outside ASCII neither count here nor fold.
bool case_sensitive(std::string_view query) {
  for (char32_t c : utils::code_points(query))
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

std::optional<Match> fuzzy_match(std::string_view query, std::string_view text_bytes) {
  const std::vector<char32_t> pattern = utils::code_points(query);
  if (pattern.empty()) return Match{};
  const std::vector<char32_t> text = utils::code_points(text_bytes);
  const size_t m = pattern.size(), n = text.size();
  if (m > n) return std::nullopt;
  const bool exact_case = case_sensitive(query);
  auto same = [&](char32_t p, char32_t t) { return exact_case ? p == t : fold(p) == fold(t); };

  // Quick rejection: the pattern as a subsequence at all.
  for (size_t i = 0, j = 0;; ++j) {
    // Tested before the end of the text, so a pattern whose last character is also the text's last
    // still passes.
    if (i == m) break;
    if (j == n) return std::nullopt;
    if (same(pattern[i], text[j])) ++i;
  }

  std::vector<int32_t> bonus(n);
  for (size_t j = 0; j < n; ++j) bonus[j] = bonus_at(text, j);

  // score[i][j]: the best score of pattern[0..i] with pattern[i] at text[j]; from[i][j]: the
  // column of pattern[i-1] in that match; chunk[i][j]: the bonus of the run's first letter,
  // which every letter of a run of consecutive matches gets (at least kBonusConsecutive).
  std::vector<int32_t> score(m * n, kNone), chunk(m * n, 0);
  std::vector<uint32_t> from(m * n, 0);
  for (size_t i = 0; i < m; ++i) {
    int32_t run = kNone;  // best previous-row score reaching j through a gap
    uint32_t run_from = 0;
    for (size_t j = 0; j < n; ++j) {
      // Column j - 2 is the nearest one that leaves a gap, as j - 1 would be consecutive. Skipping
      // one character costs kPenaltyGapStart, skipping three adds two extensions. This must run
      // before the mismatch test below, so that the gap also grows over columns that do not match.
      if (i > 0 && j >= 2) {
        int32_t opened = score[(i - 1) * n + j - 2];
        int32_t extended = run == kNone ? kNone : run - kPenaltyGapExtension;
        if (opened != kNone && opened - kPenaltyGapStart >= extended) {
          run = opened - kPenaltyGapStart;
          run_from = static_cast<uint32_t>(j - 2);
        } else {
          run = extended;
        }
      }
      if (!same(pattern[i], text[j])) continue;
      const size_t at = i * n + j;
      if (i == 0) {
        // The first query character counts its bonus twice, which favours matches that begin at a
        // word start.
        score[at] = kScoreMatch + bonus[j] * 2;
        chunk[at] = bonus[j];
        continue;
      }
      if (j >= 1 && score[at - n - 1] != kNone) {
        int32_t run_bonus = std::max({chunk[at - n - 1], bonus[j], kBonusConsecutive});
        score[at] = score[at - n - 1] + kScoreMatch + run_bonus;
        chunk[at] = std::max(chunk[at - n - 1], bonus[j]);
        from[at] = static_cast<uint32_t>(j - 1);
      }
      // Strictly greater, so on a tie the consecutive match stays. A gap starts a new run, hence
      // chunk restarts from this letter's own bonus.
      if (run != kNone && run + kScoreMatch + bonus[j] > score[at]) {
        score[at] = run + kScoreMatch + bonus[j];
        chunk[at] = bonus[j];
        from[at] = run_from;
      }
    }
  }

  // The best end; the earliest on ties.
  int32_t best = kNone;
  size_t end = 0;
  for (size_t j = 0; j < n; ++j)
    if (score[(m - 1) * n + j] > best) {
      best = score[(m - 1) * n + j];
      end = j;
    }
  if (best == kNone) return std::nullopt;
  Match match;
  match.score = best;
  match.positions.resize(m);
  // Walks back from the best end; from gives the previous character's column, so positions come
  // out in ascending order. Row 0 has no predecessor.
  for (size_t i = m; i-- > 0;) {
    match.positions[i] = static_cast<uint32_t>(end);
    if (i > 0) end = from[i * n + end];
  }
  return match;
}

std::optional<std::vector<Ranked>> rank(std::string_view query, size_t count,
                                        const std::function<std::string(size_t)>& text_of,
                                        const std::function<bool()>& stopped) {
  std::vector<Ranked> out;
  if (query.empty()) {
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back({static_cast<uint32_t>(i), 0});
    return out;
  }
  for (size_t i = 0; i < count; ++i) {
    // Asks once per 256 rows, first at index 255, to keep the check cheap; shorter lists never
    // ask. A stopped run returns none, unlike an empty list, which means nothing matched.
    if ((i & 255) == 255 && stopped && stopped()) return std::nullopt;
    if (auto m = fuzzy_match(query, text_of(i))) out.push_back({static_cast<uint32_t>(i), m->score});
  }
  // Stable, so rows with equal scores keep their source order.
  std::stable_sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
  return out;
}

}  // namespace qv::finder
