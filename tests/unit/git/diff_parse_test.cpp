// Parsers of commit and diff facts, and the order of the integration checks.

#include <gtest/gtest.h>

#include "git/parse.hpp"
#include "git/repository/integration.hpp"
#include "git/repository/working_tree.hpp"

namespace {

using qv::git::parse::ShortstatCounts;

// Each row gives the parser one summary line and the counts it must return. A part that is missing
// counts as zero, so "2 files changed, 3 deletions(-)" gives {2, 0, 3}. A plus sign before a
// number is accepted, even with a space after it.
TEST(Shortstat, Lines) {
  struct Row {
    const char* text;
    // Empty means there was no text to read, which differs from zero counts: blank input gives
    // nullopt, while words without numbers give {0, 0, 0}.
    std::optional<ShortstatCounts> counts;
  };
  const Row rows[] = {
      {" 3 files changed, 10 insertions(+), 2 deletions(-)\n", ShortstatCounts{3, 10, 2}},
      {"1 file changed, 1 insertion(+)", ShortstatCounts{1, 1, 0}},
      {"2 files changed, 3 deletions(-)", ShortstatCounts{2, 0, 3}},
      {"1 file changed, 5 deletions(-)", ShortstatCounts{1, 0, 5}},
      {"+4 files changed, + 7 insertions(+)", ShortstatCounts{4, 7, 0}},
      {"files changed, lots insertions(+)", ShortstatCounts{0, 0, 0}},
      {"", std::nullopt},
      {"  \n", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(qv::git::parse::parse_shortstat_counts(r.text), r.counts) << r.text;
}

TEST(SubjectBodyPairs, SplitsAtNulAndRejectsOddCounts) {
  using P = std::pair<std::string, std::string>;
  // No output means no commits, so the result is a success holding an empty list.
  EXPECT_TRUE(qv::git::working_tree::parse_subject_body_pairs("").value().empty());
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, where a plain literal would end at the first one. Each
  // field ends with a NUL, so this text holds four fields and makes two pairs; the body keeps its
  // newline, and an empty body still counts.
  EXPECT_EQ(qv::git::working_tree::parse_subject_body_pairs("a\0body\n\0b\0"s).value(),
            (std::vector<P>{{"a", "body\n"}, {"b", ""}}));
  // Without a closing NUL the last piece still counts as a field: a, b and c make three, which
  // cannot be paired.
  auto odd = qv::git::working_tree::parse_subject_body_pairs("a\0b\0c"s);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "Malformed git log output: expected NUL-separated subject/body pairs, got 3 field(s)");
}

TEST(IntegrationSignals, TheFirstCheckThatHoldsWinsAndUnknownNeverCounts) {
  using qv::git::IntegrationReason;
  using S = qv::git::IntegrationSignals;
  struct Row {
    // The third and fifth signals hold when false, the others when true. In the first row all six
    // hold, and the first one decides.
    S signals;
    std::optional<IntegrationReason> reason;
  };
  const Row rows[] = {
      {S{true, true, false, true, false, true}, IntegrationReason::SameCommit},
      {S{false, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, IntegrationReason::Ancestor},
      {S{false, false, false, true, false, true}, IntegrationReason::NoAddedChanges},
      {S{false, false, true, true, std::nullopt, std::nullopt}, IntegrationReason::TreesMatch},
      {S{false, false, true, false, false, std::nullopt}, IntegrationReason::MergeAddsNothing},
      {S{false, false, true, false, true, true}, IntegrationReason::PatchIdMatch},
      {S{false, false, true, false, true, false}, std::nullopt},
      {S{}, std::nullopt},
  };
  // An empty reason means no check held, as for S{} with all its signals unknown.
  for (const auto& r : rows) EXPECT_EQ(r.signals.reason(), r.reason);
  std::vector<std::string_view> names;
  // The reasons are listed in the order of the checks, and their names are compared as exact text.
  for (auto reason : {IntegrationReason::SameCommit, IntegrationReason::Ancestor, IntegrationReason::NoAddedChanges,
                      IntegrationReason::TreesMatch, IntegrationReason::MergeAddsNothing, IntegrationReason::PatchIdMatch})
    names.push_back(qv::git::reason_name(reason));
  EXPECT_EQ(names, (std::vector<std::string_view>{"same-commit", "ancestor", "no-added-changes", "trees-match",
                                                   "merge-adds-nothing", "patch-id-match"}));
}

}  // namespace
