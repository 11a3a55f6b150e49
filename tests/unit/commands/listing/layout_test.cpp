// Column placement: priorities, the skip after a drop, Summary growth and eviction, the
// display order and the hidden list.

#include "commands/listing/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "styling/line.hpp"

namespace {

using namespace qv::commands::listing::layout;

// The built-in candidate of a kind with its ideal width.
Candidate builtin(ColumnKind kind, size_t ideal, bool has_data = true) {
  // The kind's own header and priority come from the built-in table; only the two values that
  // depend on the rows are set here.
  Candidate c = builtin_candidate(kind);
  c.ideal_width = ideal;
  c.has_data = has_data;
  return c;
}

// The default candidates without --full: no Summary, no CI, no URL.
std::vector<Candidate> default_candidates(size_t branch, size_t path, size_t commit, bool path_has_data,
                                          bool upstream_has_data = true) {
  // The positions matter: full_candidates and the selection test insert by index, and Upstream is
  // at 6.
  return {builtin(ColumnKind::Gutter, 2),         builtin(ColumnKind::Branch, branch),
          builtin(ColumnKind::Status, 8),         builtin(ColumnKind::WorkingDiff, 9),
          builtin(ColumnKind::AheadBehind, 7),    builtin(ColumnKind::BranchDiff, 9),
          builtin(ColumnKind::Upstream, 7, upstream_has_data), builtin(ColumnKind::Path, path, path_has_data),
          builtin(ColumnKind::Commit, commit),    builtin(ColumnKind::Time, 4),
          builtin(ColumnKind::Message, 10)};
}

// The second index counts the first insertion. Summary goes in at 6 and pushes Upstream to 7, so
// CI at 8 lands between Upstream and Path.
std::vector<Candidate> full_candidates(size_t branch, size_t path, size_t commit, size_t ci, bool path_has_data) {
  auto c = default_candidates(branch, path, commit, path_has_data);
  c.insert(c.begin() + 6, builtin(ColumnKind::Summary, 10));
  c.insert(c.begin() + 8, builtin(ColumnKind::CiStatus, ci));
  return c;
}

// The part of a placed column that the tests compare. The defaulted equality is what lets
// EXPECT_EQ work on whole vectors of it.
struct Placed {
  std::string header;
  size_t start;
  size_t width;
  bool operator==(const Placed&) const = default;
};

// Keeps the order of the layout's columns, so comparing the result checks the display order along
// with the positions.
std::vector<Placed> placed(const ListLayout& l) {
  std::vector<Placed> out;
  for (const auto& c : l.columns) out.push_back({c.header, c.start, c.width});
  return out;
}

// The first column after the gutter starts right at cell 2, and later ones leave a gap of two
// cells: Branch ends at 2 + 11 = 13, so Status starts at 15. In the 40-cell case 6 cells are left
// after the first diff column. The next column needs 7 + 2 and is dropped, but Age needs 4 + 2 and
// fills the line exactly.
TEST(ListLayout, WidthExamples) {
  struct Case {
    const char* name;
    std::vector<Candidate> candidates;
    // Cells for the whole line, with the gutter and the gaps included. In the 80-cell case Path
    // ends at 74; Commit would need 9 more and is dropped, while Age needs 6 and ends at 80.
    size_t budget;
    std::vector<Placed> columns;
    // Headers in display order, not in the order in which the columns were lost: the --full case
    // evicts Age and Commit but lists Commit first.
    std::vector<std::string> hidden;
    // 0 when the column is not placed. In the 99-cell --full case Summary first has its reserve of
    // 10 and the 3 cells left over. Evicting Age (4 + 2) and Commit (7 + 2) adds 15, which makes
    // 28.
    size_t summary_width;
    // 0 when the column is not placed. In the plain 99-cell case the columns up to Age end at 78.
    // Message starts at 80 after its gap and runs to the end of the line, which gives its reserve
    // of 10 plus 9 more cells.
    size_t message_width;
  };
  const std::vector<Case> cases = {
      {"40 cells: Age still fits after the drop, Path without data is skipped",
       default_candidates(11, 20, 7, false),
       40,
       {{"", 0, 2}, {"Branch", 2, 11}, {"Status", 15, 8}, {"@±", 25, 9}, {"Age", 36, 4}},
       {"^↕", "^…±", "Remote⇅", "Path", "Commit", "Message"},
       0,
       0},
      {"99 cells: Message takes its reserve and what is left",
       default_candidates(11, 20, 7, false),
       99,
       {{"", 0, 2},
        {"Branch", 2, 11},
        {"Status", 15, 8},
        {"@±", 25, 9},
        {"^↕", 36, 7},
        {"^…±", 45, 9},
        {"Remote⇅", 56, 7},
        {"Commit", 65, 7},
        {"Age", 74, 4},
        {"Message", 80, 19}},
       {"Path"},
       0,
       19},
      {"99 cells with --full: Summary evicts Age and Commit and ends at 28",
       full_candidates(11, 20, 7, 4, false),
       99,
       {{"", 0, 2},
        {"Branch", 2, 11},
        {"Status", 15, 8},
        {"@±", 25, 9},
        {"^↕", 36, 7},
        {"^…±", 45, 9},
        {"Summary", 56, 28},
        {"Remote⇅", 86, 7},
        {"CI", 95, 4}},
       {"Path", "Commit", "Age", "Message"},
       28,
       0},
      {"no width: everything, Summary 70 and Message 100",
       full_candidates(11, 20, 7, 5, false),
       kUnlimitedWidth,
       {{"", 0, 2},
        {"Branch", 2, 11},
        {"Status", 15, 8},
        {"@±", 25, 9},
        {"^↕", 36, 7},
        {"^…±", 45, 9},
        {"Summary", 56, 70},
        {"Remote⇅", 128, 7},
        {"CI", 137, 5},
        {"Path", 144, 20},
        {"Commit", 166, 7},
        {"Age", 175, 4},
        {"Message", 181, 100}},
       {},
       70,
       100},
      {"narrow: Branch shrinks to what is left after the gutter",
       default_candidates(20, 4, 7, false),
       10,
       {{"", 0, 2}, {"Branch", 2, 8}},
       {"Status", "@±", "^↕", "^…±", "Remote⇅", "Path", "Commit", "Age", "Message"},
       0,
       0},
      {"narrow: Branch never below its header's 6 cells; Age still fits behind the gutter",
       default_candidates(20, 4, 7, false),
       7,
       {{"", 0, 2}, {"Age", 2, 4}},
       {"Branch", "Status", "@±", "^↕", "^…±", "Remote⇅", "Path", "Commit", "Message"},
       0,
       0},
      {"a path with data keeps its own priority 7",
       default_candidates(11, 9, 7, true),
       80,
       {{"", 0, 2},
        {"Branch", 2, 11},
        {"Status", 15, 8},
        {"@±", 25, 9},
        {"^↕", 36, 7},
        {"^…±", 45, 9},
        {"Remote⇅", 56, 7},
        {"Path", 65, 9},
        {"Age", 76, 4}},
       {"Commit", "Message"},
       0,
       0},
      {"no primary remote: Remote⇅ goes behind every column with data",
       default_candidates(11, 9, 7, false, false),
       70,
       {{"", 0, 2},
        {"Branch", 2, 11},
        {"Status", 15, 8},
        {"@±", 25, 9},
        {"^↕", 36, 7},
        {"^…±", 45, 9},
        {"Commit", 56, 7},
        {"Age", 65, 4}},
       {"Remote⇅", "Path", "Message"},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a selection the columns come out in the built-in display order.
    const ListLayout l = place_columns(c.candidates, c.budget, std::nullopt);
    EXPECT_EQ(placed(l), c.columns);
    EXPECT_EQ(l.hidden, c.hidden);
    EXPECT_EQ(l.summary_width, c.summary_width);
    EXPECT_EQ(l.message_width, c.message_width);
  }
}

TEST(ListLayout, SummaryEvictsDemotedColumnsUntilSeventy) {
  // Summary placed with room only for its reserve: a demoted column (priority 21) may still
  // be evicted while the Summary is narrower than 70; columns of 11-14 only below 50.
  std::vector<Candidate> c = {builtin(ColumnKind::Gutter, 2), builtin(ColumnKind::Branch, 6),
                              builtin(ColumnKind::Summary, 10), builtin(ColumnKind::Commit, 30),
                              builtin(ColumnKind::Path, 30, false)};
  // 2 + 6 + 12 + 32 + 32 = 84: everything is placed with nothing left.
  ListLayout l = place_columns(c, 84, std::nullopt);
  // Path (21) goes first: 10 + 32 = 42 < 50, so Commit (11) goes too: 42 + 32 = 74 -> 70.
  EXPECT_EQ(placed(l), (std::vector<Placed>{{"", 0, 2}, {"Branch", 2, 6}, {"Summary", 10, 70}}));
  // The two evictions would allow 74, but the Summary stops at 70, so it ends at cell 80 and four
  // cells of the budget stay empty. The candidates were given with Commit before Path; the hidden
  // list has them in display order.
  EXPECT_EQ(l.hidden, (std::vector<std::string>{"Path", "Commit"}));

  // A Summary that reached 50 keeps the columns of priority 11 to 14.
  c[3].ideal_width = 2;  // Commit
  // Both widths are changed in place, by index into the candidates above. Commit's 2 is narrower
  // than its own header and is still used as given, because the ideal width is taken from the
  // caller.
  c[4].ideal_width = 38;  // Path
  // 2 + 6 + 12 + 4 + 40 = 64: Path's 40 bring the Summary to 50; Commit stays.
  l = place_columns(c, 64, std::nullopt);
  // Summary spans 10 to 60, and after the gap Commit takes cells 62 and 63, so the budget of 64 is
  // used up exactly.
  EXPECT_EQ(placed(l), (std::vector<Placed>{{"", 0, 2}, {"Branch", 2, 6}, {"Summary", 10, 50}, {"Commit", 62, 2}}));
  EXPECT_EQ(l.hidden, (std::vector<std::string>{"Path"}));
}

TEST(ListLayout, SelectionOrdersTheDisplay) {
  auto c = default_candidates(11, 4, 7, false);
  // Inserting at 6 makes c[6] the CI column, which the choice below picks by index.
  c.insert(c.begin() + 6, builtin(ColumnKind::CiStatus, 5));
  // Only the selected columns are candidates (the caller filters); the gutter comes first.
  std::vector<Candidate> chosen = {c[0], c[1], c[6]};
  // The selection lists CI before Branch while the candidates have them the other way round, and
  // the selection decides. The gutter is not named in it and still comes first. CI covers 2 to 7,
  // so Branch starts at 9 after the gap.
  const ListLayout l = place_columns(chosen, 80, std::vector<ColumnKind>{ColumnKind::CiStatus, ColumnKind::Branch});
  EXPECT_EQ(placed(l), (std::vector<Placed>{{"", 0, 2}, {"CI", 2, 5}, {"Branch", 9, 11}}));
}

TEST(ListLayout, CustomColumnsSitBetweenUrlAndCommit) {
  std::vector<Candidate> c = {builtin(ColumnKind::Gutter, 2), builtin(ColumnKind::Branch, 6),
                              builtin(ColumnKind::Url, 6), builtin(ColumnKind::Commit, 7)};
  // The custom columns are appended after Commit, so their place in the expected result comes from
  // the display order and not from the input order. Between themselves they follow their index.
  for (uint8_t i : {0, 1}) {
    Candidate custom;
    custom.spec = {false, ColumnKind::custom(i), 9};
    custom.header = i == 0 ? "Ticket" : "Owner";
    custom.ideal_width = 6;
    c.push_back(custom);
  }
  // With no limit on the width nothing is dropped, which leaves the order as the only thing under
  // test.
  const ListLayout l = place_columns(c, kUnlimitedWidth, std::nullopt);
  std::vector<std::string> headers;
  for (const auto& col : l.columns) headers.push_back(col.header);
  EXPECT_EQ(headers, (std::vector<std::string>{"", "Branch", "URL", "Ticket", "Owner", "Commit"}));
}

TEST(ListLayout, ColumnSelection) {
  // The result keeps the order of the names. A custom header resolves to its position in the
  // second list, so "Ticket" becomes custom(0).
  auto ok = resolve_column_selection({"ci", "branch", "Ticket"}, {"Ticket"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<ColumnKind>{ColumnKind::CiStatus, ColumnKind::Branch, ColumnKind::custom(0)}));

  // Built-in names win over a custom header of the same text.
  auto shadowed = resolve_column_selection({"branch"}, {"branch"});
  ASSERT_TRUE(shadowed);
  EXPECT_EQ(*shadowed, std::vector<ColumnKind>{ColumnKind::Branch});

  // Names are matched by exact case, which is why "Branch" is unknown although "branch" is valid.
  // Custom headers, where there are any, are listed after the built-in names. A control character
  // in a name is shown escaped, so a tab appears as a backslash and a t.
  struct Bad {
    std::vector<std::string> names;
    std::vector<std::string> custom;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {{"foo"},
       {},
       "Unknown column \"foo\" in [list] columns. Valid columns: branch, status, working-diff, ahead-behind, "
       "branch-diff, summary, upstream, ci, path, url, commit, age, message"},
      {{"Branch"},
       {"Ticket", "Owner"},
       "Unknown column \"Branch\" in [list] columns. Valid columns: branch, status, working-diff, ahead-behind, "
       "branch-diff, summary, upstream, ci, path, url, commit, age, message; custom columns: Ticket, Owner"},
      {{"ci", "ci"}, {}, "Duplicate column \"ci\" in [list] columns"},
      {{"a\tb"}, {}, "Unknown column \"a\\tb\" in [list] columns."},
  };
  for (const auto& b : bad) {
    auto r = resolve_column_selection(b.names, b.custom);
    ASSERT_FALSE(r);
    // Only the beginning is compared, up to the length of the expected text. That lets the tab
    // case stop before the list of valid columns.
    EXPECT_EQ(r.error().message().substr(0, b.message.size()), b.message);
  }
}

TEST(ListLayout, ComputedWidths) {
  // Without a number the width is 5. With one it is the count of digits plus one cell: 412 gives
  // 4, 123456 gives 7 and 0 gives 2.
  EXPECT_EQ(ci_column_width(std::nullopt), 5u);
  EXPECT_EQ(ci_column_width(412), 4u);
  EXPECT_EQ(ci_column_width(123456), 7u);
  EXPECT_EQ(ci_column_width(0), 2u);

  struct Url {
    const char* tmpl;
    HyperlinkMode mode;
    size_t width;
  };
  const std::vector<Url> urls = {
      {"http://localhost:{{ branch | hash_port }}", HyperlinkMode::Terminal, 6},
      {"http://localhost:{{ branch | hash_port }}", HyperlinkMode::None, 22},
      {"http://localhost:3000/{{ branch }}", HyperlinkMode::Picker, 6},  // the template has a port
      {"http://localhost:3000/{{ branch }}", HyperlinkMode::None, 32},
      {"http://localhost:3000", HyperlinkMode::Picker, 6},
      {"http://{{ branch }}.test", HyperlinkMode::Terminal, 22},
      {"x", HyperlinkMode::None, 3},
  };
  for (const auto& u : urls) {
    SCOPED_TRACE(u.tmpl);
    EXPECT_EQ(url_column_width(u.tmpl, u.mode), u.width);
  }

  // The placement cases above use these same totals, 9 and 7, as the ideal widths of their diff
  // columns.
  EXPECT_EQ(diff_format(ColumnKind::WorkingDiff).total_width, 9u);
  EXPECT_EQ(diff_format(ColumnKind::Upstream).total_width, 7u);
  // effects is a set of bits, so the flag is tested with a mask and other effects may be set
  // beside it.
  EXPECT_TRUE(diff_format(ColumnKind::AheadBehind).negative_style.effects & qv::styling::kDim);
  EXPECT_FALSE(diff_format(ColumnKind::BranchDiff).negative_style.effects & qv::styling::kDim);
  // The debug text is the name of the kind, not the header, which for this column is "Age".
  EXPECT_EQ(ColumnKind(ColumnKind::Time).debug_text(), "Time");
  EXPECT_EQ(ColumnKind::custom(3).debug_text(), "Custom(3)");
}

}  // namespace
