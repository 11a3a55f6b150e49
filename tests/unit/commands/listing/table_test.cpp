// The list table byte for byte: header and rows laid out at several widths, with colour on
// (the texts as built) and off (as a pipe receives them); the cells of single rows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/listing/layout.hpp"
#include "commands/listing/model/item.hpp"
#include "commands/listing/progressive_table.hpp"
#include "commands/listing/render.hpp"
#include "git/branch_ref.hpp"
#include "styling/ansi.hpp"
#include "utils/test_variables.hpp"

namespace {

using namespace qv::commands::listing;
using layout::ColumnKind;
using layout::HyperlinkMode;
using model::ListItem;
using model::TaskKind;
using model::TaskSet;

// Builds list rows whose facts are set by hand, lays them out, renders them and compares the
// result with literal lines. Most expectations go from rows through compute_layout to the header
// and row renderers; the single-row test places its columns by hand instead, so that cell
// positions do not depend on the rows. Ages are measured against one fixed instant, which the
// fixture puts into the environment before each test body runs. A row's status symbols are worked
// out from its other facts, so they are refreshed only after those facts are in place.
constexpr int64_t kNow = 1'700'000'000;

std::string sha(char c) { return std::string(40, c); }

// Makes a worktree row that has its identity but none of the facts that tasks report. Used as it
// is, it is a skeleton whose task cells show the placeholder; clean_worktree_facts then fills in
// the worktree part.
ListItem worktree(const std::string& path, std::optional<std::string> branch, char head, bool main, bool current) {
  qv::git::WorktreeInfo info;
  info.path = path;
  info.head = sha(head);
  info.branch = branch;
  // Detached follows from the missing branch, so the two can never contradict each other in a test
  // row.
  info.detached = !branch;
  auto ref = qv::git::BranchRef::from_worktree(info);
  // Both paths stay empty unless asked for, and otherwise equal the row's own path; that is how a
  // row becomes the main or the current worktree.
  std::optional<std::filesystem::path> main_path, current_path;
  if (main) main_path = path;
  if (current) current_path = path;
  ListItem item = model::worktree_item(info, ref, main_path, current_path, false, {});
  // Shown in place of a name when there is no branch: the detached row made with 'c' prints
  // ccccccc in its Branch cell.
  item.short_commit = std::string(7, head);
  return item;
}

// Records a known "nothing to report" for each worktree fact, which is different from a fact not
// yet reported: a zero diff prints as a blank cell, an unset one as the placeholder. The pointer
// is used without a check, so pass worktree rows only; a caller that wants changes overwrites
// single facts afterwards.
void clean_worktree_facts(ListItem& item) {
  auto* wt = item.worktree();
  wt->working_diff = qv::cache::LineDiff{0, 0};
  wt->working_tree = model::WorkingTreeFlags{};
  wt->conflicted = false;
  wt->operation = model::Fact<model::GitOperation>::absent();
  wt->working_tree_conflicts = model::Fact<bool>::of(false);
}

// Every task reported, with the facts the default (non-full) task set computes.
std::vector<ListItem> finished_rows() {
  std::vector<ListItem> rows;

  // Both main and current, and level with everything: the gutter shows "@", and the zero counts
  // leave the diff and ahead/behind cells blank.
  ListItem main = worktree("/w/repo", "main", 'a', true, true);
  clean_worktree_facts(main);
  main.ahead_behind = {{0, 0}};
  main.branch_diff = qv::cache::LineDiff{0, 0};
  // Zero ahead and zero behind an existing upstream prints "|" under Remote⇅, whereas
  // UpstreamStatus::none() on the rows below leaves that cell blank.
  main.upstream = model::UpstreamStatus{"origin", "origin/main", 0, 0};
  main.marker = model::Fact<std::string>::absent();
  // Ages come out in one rounded unit: two days back gives 2d here, and the rows below give 3h for
  // three hours, now for 40 seconds and 3mo for 90 days.
  main.commit_details = model::CommitDetails{"Initial commit", kNow - 2 * 86400};
  rows.push_back(std::move(main));

  ListItem feature = worktree("/w/repo.feature-login", "feature/login", 'b', false, false);
  clean_worktree_facts(feature);
  // Overwrites the zero diff set just above. 1234 added lines are shortened to +1K to stay inside
  // the column, while the 5 removed print in full.
  feature.worktree()->working_diff = qv::cache::LineDiff{1234, 5};
  // The second flag gives "!" and the third "?" in the Status cell.
  feature.worktree()->working_tree = model::WorkingTreeFlags{false, true, true, false, false};
  // Both sides are non-zero, so Status shows "↕"; the counts print as ↑3 and, with 150 shortened
  // to hundreds, ↓1C.
  feature.ahead_behind = {{3, 150}};
  feature.branch_diff = qv::cache::LineDiff{40, 2};
  feature.upstream = model::UpstreamStatus{"origin", "origin/feature/login", 2, 0};
  // The emoji is two cells wide, so this row catches padding that counts characters or bytes
  // instead of display cells.
  feature.marker = model::Fact<std::string>::of("🤖");
  feature.commit_details = model::CommitDetails{"Add login form", kNow - 3 * 3600};
  rows.push_back(std::move(feature));

  // With no branch the short commit stands in the Branch column, dimmed and yellow in the coloured
  // table.
  ListItem detached = worktree("/w/repo.detached", std::nullopt, 'c', false, false);
  clean_worktree_facts(detached);
  detached.ahead_behind = {{1, 0}};
  detached.branch_diff = qv::cache::LineDiff{7, 0};
  detached.upstream = model::UpstreamStatus::none();
  detached.marker = model::Fact<std::string>::absent();
  detached.commit_details = model::CommitDetails{"wip", kNow - 40};
  rows.push_back(std::move(detached));

  // A branch without a worktree: it does not go through clean_worktree_facts, its gutter is "/",
  // and its working diff and Path stay blank. It is also the one row here with is_ancestor set;
  // its Status ends in "⊂" and its cells are drawn dimmed.
  ListItem old = ListItem::local_branch("old-branch", sha('d'));
  old.short_commit = "ddddddd";
  old.ahead_behind = {{0, 5}};
  old.branch_diff = qv::cache::LineDiff{0, 0};
  old.upstream = model::UpstreamStatus::none();
  old.marker = model::Fact<std::string>::absent();
  old.is_ancestor = true;
  old.committed_trees_match = false;
  old.has_file_changes = true;
  old.would_merge_add = true;
  old.patch_id_match = false;
  old.is_orphan = false;
  old.has_merge_tree_conflicts = false;
  old.commit_details = model::CommitDetails{"Old work", kNow - 90 * 86400};
  rows.push_back(std::move(old));

  for (auto& r : rows) {
    // Only old-branch has set is_orphan by now; the other rows get a known false here, before
    // their symbols are worked out.
    if (!r.is_orphan) r.is_orphan = false;
    // Must come after every fact above, because the symbols are derived from them. A fact changed
    // later needs another refresh before it can show in Status.
    r.refresh_status_symbols(true);
  }
  return rows;
}

// CiStatus is left out, so no CI column can appear in the tables built from this set;
// LayoutFromRows adds it where it wants one.
TaskSet default_tasks() {
  return {TaskKind::WorkingTreeDiff,      TaskKind::GitOperation,        TaskKind::AheadBehind,
          TaskKind::MergeTreeConflicts,   TaskKind::WorkingTreeConflicts, TaskKind::CommittedTreesMatch,
          TaskKind::HasFileChanges,       TaskKind::WouldMergeAdd,       TaskKind::IsAncestor,
          TaskKind::Upstream,             TaskKind::UserMarker,          TaskKind::BranchDiff};
}

// Leaves out custom columns, a selection, a pull request number and a URL template, so the columns
// follow from the tasks, the rows and the width alone. Paths are shown relative to /w/repo: the
// main row prints "." and its sibling ../repo.feature-login.
layout::ListLayout layout_for(const std::vector<ListItem>& rows, size_t width) {
  static const std::vector<custom_columns::CustomColumn> no_custom;
  const TaskSet tasks = default_tasks();
  return layout::compute_layout({.items = rows,
                                 .tasks = tasks,
                                 .width = width,
                                 .hyperlink_mode = HyperlinkMode::Terminal,
                                 .path_base = "/w/repo",
                                 .custom = no_custom,
                                 .selection = std::nullopt,
                                 .max_pr_number = std::nullopt,
                                 .url_template = std::nullopt,
                                 .has_primary_remote = true});
}

// The header is always element 0 and the rows follow in order; the progressive test relies on this
// when it splits the two. The "·" placeholder should not turn up for finished rows, since all
// their facts are known.
std::vector<std::string> table(const std::vector<ListItem>& rows, size_t width) {
  const auto l = layout_for(rows, width);
  std::vector<std::string> out = {render::render_header_string(l)};
  for (const auto& r : rows) out.push_back(render::render_item_string(l, r, "·"));
  return out;
}

// Removes only the escape sequences, so what is left shows the alignment of the same strings that
// the coloured test compares byte for byte.
std::vector<std::string> stripped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(qv::styling::ansi::strip(l));
  return out;
}

class ListTable : public ::testing::Test {
 protected:
  // The variable has to be set before the reread, which is what makes the code under test pick up
  // the fixed time. Without it the expected ages would drift with the real clock.
  void SetUp() override {
    setenv("QUORVEL_TEST_EPOCH", std::to_string(kNow).c_str(), 1);
    qv::utils::reread_test_variables();
  }
};

TEST_F(ListTable, PlainAtWidths) {
  const auto rows = finished_rows();
  struct Case {
    size_t width;
    std::vector<std::string> lines;
  };
  // The widths follow from the columns. Gutter, Branch, Status and @± end at cell 36, and ^↕ would
  // need 45, so 40 stops there. With ^↕ and ^…± the row is 56 wide; Path takes it to 79, which
  // fits 80, but Remote⇅ would need nine more and is left out although it stands further left. All
  // columns together take 119, so 120 and 200 give the same table and spare width is not spread
  // out.
  const std::vector<Case> cases = {
      {40,
       {
        "  Branch         Status       @±",
        "@ main               ^|",
        "+ feature/login   !? ↕⇡🤖   +1K   -5",
        "+ ccccccc           ⊘↑",
        "/ old-branch        /⊂",
       }},
      {80,
       {
        "  Branch         Status       @±        ^↕        ^…±     Path",
        "@ main               ^|                                   .",
        "+ feature/login   !? ↕⇡🤖   +1K   -5   ↑3 ↓1C   +40   -2  ../repo.feature-login",
        "+ ccccccc           ⊘↑                 ↑1        +7       ../repo.detached",
        "/ old-branch        /⊂                     ↓5",
       }},
      {120,
       {
        "  Branch         Status       @±        ^↕        ^…±     Remote⇅  Path                   Commit    Age  Message",
        "@ main               ^|                                      |     .                      aaaaaaa    2d  Initial commit",
        "+ feature/login   !? ↕⇡🤖   +1K   -5   ↑3 ↓1C   +40   -2   ⇡2      ../repo.feature-login  bbbbbbb    3h  Add login form",
        "+ ccccccc           ⊘↑                 ↑1        +7                ../repo.detached       ccccccc   now  wip",
        "/ old-branch        /⊂                     ↓5                                             ddddddd   3mo  Old work",
       }},
      {200,
       {
        "  Branch         Status       @±        ^↕        ^…±     Remote⇅  Path                   Commit    Age  Message",
        "@ main               ^|                                      |     .                      aaaaaaa    2d  Initial commit",
        "+ feature/login   !? ↕⇡🤖   +1K   -5   ↑3 ↓1C   +40   -2   ⇡2      ../repo.feature-login  bbbbbbb    3h  Add login form",
        "+ ccccccc           ⊘↑                 ↑1        +7                ../repo.detached       ccccccc   now  wip",
        "/ old-branch        /⊂                     ↓5                                             ddddddd   3mo  Old work",
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const auto lines = stripped(table(rows, c.width));
    // Width is measured in display cells, not with size(): the arrows take several bytes for one
    // cell and the emoji takes two cells.
    for (const auto& l : lines) EXPECT_LE(qv::styling::line::display_width(l), c.width) << l;
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(ListTable, ColouredAtWidths) {
  const auto rows = finished_rows();
  struct Case {
    size_t width;
    std::vector<std::string> lines;
  };
  // The same layouts as in the plain test, with the styling spelled out. Some differences are easy
  // to lose in an edit: +1K is bold as well as green while ↓1C is plain red, and Status symbols
  // end with 22 or 39, which undo one attribute, where other cells end with a full reset. Lines
  // stop after their last visible cell and are not padded to the width.
  const std::vector<Case> cases = {
      {40,
       {
        "  \x1b[1mBranch\x1b[0m         \x1b[1mStatus\x1b[0m       \x1b[1m@±\x1b[0m",
        "@ main               \x1b[2m^\x1b[22m\x1b[2m|\x1b[22m",
        "+ feature/login   \x1b[36m!\x1b[39m\x1b[36m?\x1b[39m \x1b[2m↕\x1b[22m\x1b[2m⇡\x1b[22m🤖   \x1b[1m\x1b[32m+1K\x1b[0m   \x1b[31m-5\x1b[0m",
        "+ \x1b[2m\x1b[33mccccccc\x1b[0m           \x1b[33m⊘\x1b[39m\x1b[2m↑\x1b[22m",
        "\x1b[2m/ \x1b[0m\x1b[2mold-branch\x1b[0m        \x1b[2m/\x1b[22m\x1b[2m⊂\x1b[22m",
       }},
      {80,
       {
        "  \x1b[1mBranch\x1b[0m         \x1b[1mStatus\x1b[0m       \x1b[1m@±\x1b[0m        \x1b[1m^↕\x1b[0m        \x1b[1m^…±\x1b[0m     \x1b[1mPath\x1b[0m",
        "@ main               \x1b[2m^\x1b[22m\x1b[2m|\x1b[22m                                   .",
        "+ feature/login   \x1b[36m!\x1b[39m\x1b[36m?\x1b[39m \x1b[2m↕\x1b[22m\x1b[2m⇡\x1b[22m🤖   \x1b[1m\x1b[32m+1K\x1b[0m   \x1b[31m-5\x1b[0m   \x1b[32m↑3\x1b[0m \x1b[31m↓1C\x1b[0m   \x1b[32m+40\x1b[0m   \x1b[31m-2\x1b[0m  ../repo.feature-login",
        "+ \x1b[2m\x1b[33mccccccc\x1b[0m           \x1b[33m⊘\x1b[39m\x1b[2m↑\x1b[22m                 \x1b[32m↑1\x1b[0m        \x1b[32m+7\x1b[0m       ../repo.detached",
        "\x1b[2m/ \x1b[0m\x1b[2mold-branch\x1b[0m        \x1b[2m/\x1b[22m\x1b[2m⊂\x1b[22m                     \x1b[2m\x1b[31m↓5\x1b[0m",
       }},
      {120,
       {
        "  \x1b[1mBranch\x1b[0m         \x1b[1mStatus\x1b[0m       \x1b[1m@±\x1b[0m        \x1b[1m^↕\x1b[0m        \x1b[1m^…±\x1b[0m     \x1b[1mRemote⇅\x1b[0m  \x1b[1mPath\x1b[0m                   \x1b[1mCommit\x1b[0m    \x1b[1mAge\x1b[0m  \x1b[1mMessage\x1b[0m",
        "@ main               \x1b[2m^\x1b[22m\x1b[2m|\x1b[22m                                      \x1b[2m|\x1b[0m     .                      \x1b[2maaaaaaa\x1b[0m    \x1b[2m2d\x1b[0m  \x1b[2mInitial commit\x1b[0m",
        "+ feature/login   \x1b[36m!\x1b[39m\x1b[36m?\x1b[39m \x1b[2m↕\x1b[22m\x1b[2m⇡\x1b[22m🤖   \x1b[1m\x1b[32m+1K\x1b[0m   \x1b[31m-5\x1b[0m   \x1b[32m↑3\x1b[0m \x1b[31m↓1C\x1b[0m   \x1b[32m+40\x1b[0m   \x1b[31m-2\x1b[0m   \x1b[32m⇡2\x1b[0m      ../repo.feature-login  \x1b[2mbbbbbbb\x1b[0m    \x1b[2m3h\x1b[0m  \x1b[2mAdd login form\x1b[0m",
        "+ \x1b[2m\x1b[33mccccccc\x1b[0m           \x1b[33m⊘\x1b[39m\x1b[2m↑\x1b[22m                 \x1b[32m↑1\x1b[0m        \x1b[32m+7\x1b[0m                ../repo.detached       \x1b[2mccccccc\x1b[0m   \x1b[2mnow\x1b[0m  \x1b[2mwip\x1b[0m",
        "\x1b[2m/ \x1b[0m\x1b[2mold-branch\x1b[0m        \x1b[2m/\x1b[22m\x1b[2m⊂\x1b[22m                     \x1b[2m\x1b[31m↓5\x1b[0m                                             \x1b[2mddddddd\x1b[0m   \x1b[2m3mo\x1b[0m  \x1b[2mOld work\x1b[0m",
       }},
      {200,
       {
        "  \x1b[1mBranch\x1b[0m         \x1b[1mStatus\x1b[0m       \x1b[1m@±\x1b[0m        \x1b[1m^↕\x1b[0m        \x1b[1m^…±\x1b[0m     \x1b[1mRemote⇅\x1b[0m  \x1b[1mPath\x1b[0m                   \x1b[1mCommit\x1b[0m    \x1b[1mAge\x1b[0m  \x1b[1mMessage\x1b[0m",
        "@ main               \x1b[2m^\x1b[22m\x1b[2m|\x1b[22m                                      \x1b[2m|\x1b[0m     .                      \x1b[2maaaaaaa\x1b[0m    \x1b[2m2d\x1b[0m  \x1b[2mInitial commit\x1b[0m",
        "+ feature/login   \x1b[36m!\x1b[39m\x1b[36m?\x1b[39m \x1b[2m↕\x1b[22m\x1b[2m⇡\x1b[22m🤖   \x1b[1m\x1b[32m+1K\x1b[0m   \x1b[31m-5\x1b[0m   \x1b[32m↑3\x1b[0m \x1b[31m↓1C\x1b[0m   \x1b[32m+40\x1b[0m   \x1b[31m-2\x1b[0m   \x1b[32m⇡2\x1b[0m      ../repo.feature-login  \x1b[2mbbbbbbb\x1b[0m    \x1b[2m3h\x1b[0m  \x1b[2mAdd login form\x1b[0m",
        "+ \x1b[2m\x1b[33mccccccc\x1b[0m           \x1b[33m⊘\x1b[39m\x1b[2m↑\x1b[22m                 \x1b[32m↑1\x1b[0m        \x1b[32m+7\x1b[0m                ../repo.detached       \x1b[2mccccccc\x1b[0m   \x1b[2mnow\x1b[0m  \x1b[2mwip\x1b[0m",
        "\x1b[2m/ \x1b[0m\x1b[2mold-branch\x1b[0m        \x1b[2m/\x1b[22m\x1b[2m⊂\x1b[22m                     \x1b[2m\x1b[31m↓5\x1b[0m                                             \x1b[2mddddddd\x1b[0m   \x1b[2m3mo\x1b[0m  \x1b[2mOld work\x1b[0m",
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(table(rows, c.width), c.lines);
  }
}

// One column of each kind, laid out by hand, for cells of single rows.
layout::ListLayout hand_layout(std::vector<std::pair<ColumnKind, size_t>> columns) {
  // Skips the choice of columns by rows and tasks: whatever the caller lists becomes a candidate,
  // in the order given.
  std::vector<layout::Candidate> candidates;
  for (auto [kind, width] : columns) {
    layout::Candidate c;
    // A custom column has no built-in candidate to start from, so its header is supplied here.
    if (kind.tag == ColumnKind::Custom)
      c.header = "Ticket";
    else
      c = layout::builtin_candidate(kind);
    c.spec = {false, kind, 0};
    // Replaces the width that came with the built-in candidate, so each test states the exact size
    // of its cells.
    c.ideal_width = width;
    candidates.push_back(c);
  }
  // Unlimited width means no column is dropped for lack of room. Path base and hyperlink mode are
  // then set by hand, as this route bypasses compute_layout.
  auto l = layout::place_columns(candidates, layout::kUnlimitedWidth, std::nullopt);
  l.path_base = "/w/repo";
  l.hyperlink_mode = HyperlinkMode::Terminal;
  return l;
}

TEST_F(ListTable, SingleRowCells) {
  // The gutter touches Branch and every later column is preceded by a gap of two, so the cells
  // start at 0, 2, 36, 46, 57, 66, 74, 82 and 88. The expected strings below can be checked
  // against these offsets.
  const auto l = hand_layout({{ColumnKind::Gutter, 2},
                              {ColumnKind::Branch, 32},
                              {ColumnKind::Status, 8},
                              {ColumnKind::WorkingDiff, 9},
                              {ColumnKind::Upstream, 7},
                              {ColumnKind::Url, 6},
                              {ColumnKind::custom(0), 6},
                              {ColumnKind::Time, 4},
                              {ColumnKind::Message, 10}});
  EXPECT_EQ(qv::styling::ansi::strip(render::render_header_string(l)),
            "  Branch                            Status       @±      Remote⇅  URL     Ticket   Age  Message");

  // A skeleton row: placeholders in every task-driven cell, identity columns from data.
  ListItem skeleton = worktree("/w/repo.x", std::string(40, 'n'), 'e', false, false);
  skeleton.short_commit = "eeeeeee";
  // Cell 0 belongs to ColumnKind::custom(0) in the layout above.
  skeleton.custom_cells = {"QV-1"};
  skeleton.url = "http://localhost:12345";
  // The 40-character branch is cut to 31 characters and an ellipsis to fill its 32 cells. The URL
  // is already on the row, so its port is printed, while facts still to come show "·".
  EXPECT_EQ(qv::styling::ansi::strip(render::render_item_string(l, skeleton, "·")),
            "+ " + std::string(31, 'n') + "…  ·  ····       ·         ·     :12345  QV-1       ·  ·");
  // render_row draws the skeleton form: unlike the call above, it puts the placeholder in the
  // gutter and in the URL cell even though the row has data for both, and a single one in Status.
  EXPECT_EQ(qv::styling::ansi::strip(render::line_string(render::render_row(l, skeleton, "·"))),
            "· " + std::string(31, 'n') + "…  ·             ·         ·     ·       QV-1       ·  ·");
  // Until the reveal the placeholder is a blank: the same geometry, nothing drawn.
  EXPECT_EQ(qv::styling::ansi::strip(render::line_string(render::render_row(l, skeleton, " "))),
            "  " + std::string(31, 'n') + "…                                        QV-1");

  // A prunable worktree never gets its facts: blanks, not "·".
  ListItem prunable = worktree("/w/gone", "gone", 'f', false, false);
  prunable.worktree()->prunable = "gitdir file points to non-existent location";
  // Everything after Branch is blank, so the line ends with the name and carries no trailing
  // spaces.
  EXPECT_EQ(qv::styling::ansi::strip(render::render_item_string(l, prunable, "·")), "+ gone");

  // A head commit dated in the future overflows the 4-cell Age column; Message follows
  // right behind it, taking the gap. Control characters of the subject are escaped.
  ListItem future = worktree("/w/repo.f", "f", 'f', false, false);
  clean_worktree_facts(future);
  future.upstream = model::UpstreamStatus{"origin", "origin/f", 0, 0};
  future.commit_details = model::CommitDetails{"line\nbreak\x1b[2J", kNow + 3600};
  // Age starts at cell 82 and "future" is six cells long, so it ends at 88, exactly where Message
  // begins. The symbols were never refreshed for this row, so Status still shows its placeholders
  // although the worktree facts are known. The escaped subject is 20 characters long and is not
  // cut to the column's 10.
  EXPECT_EQ(qv::styling::ansi::strip(render::render_item_string(l, future, "·")),
            "+ f                                 ·  ····                 |                     futureline\\nbreak\\u{1b}[2J");

  // The main worktree that is also the current one shows "@"; a remote branch row "|".
  ListItem main = worktree("/w/repo", "main", 'a', true, true);
  EXPECT_EQ(render::render_item_string(l, main, " ").substr(0, 6), "@ main");
  ListItem remote = ListItem::from_remote_branch("origin", "topic", sha('9'));
  // substr counts bytes: 4 for the dim code, 2 for the gutter, 4 for the reset and 12 for
  // origin/topic make 22. Only the gutter is dimmed, not the name.
  EXPECT_EQ(render::render_item_string(l, remote, " ").substr(0, 22), "\x1b[2m| \x1b[0morigin/topic");
}

TEST_F(ListTable, ProgressiveMatchesPrintedTableAtEveryWidth) {
  // The lines the live table stores for the final rows are the printed lines, cut to the
  // width only when wider.
  const auto rows = finished_rows();
  for (size_t width : {40, 80, 120, 200}) {
    const auto lines = table(rows, width);
    // The live table takes header and body separately, so the printed lines are split here and
    // compared as one list again below.
    std::vector<std::string> body(lines.begin() + 1, lines.end());
    qv::commands::listing::progressive_table::TableOutput sink;
    // Output is discarded and always reported as successful, since only the stored lines matter
    // here.
    sink.write = [](std::string_view) { return qv::Result<void>{}; };
    sink.flush = [] { return qv::Result<void>{}; };
    qv::commands::listing::progressive_table::ProgressiveTable live(lines[0], body, "", width, 24, sink);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(live.lines()[i], lines[i]) << width;
  }
}

TEST_F(ListTable, LayoutFromRows) {
  std::vector<ListItem> rows;
  rows.push_back(worktree("/w/repo", "main", 'a', true, true));
  rows.push_back(worktree("/w/repo.long", std::string(50, 'x'), 'b', false, false));
  // One cell for each custom column, in the same order. The first is empty on every row, which is
  // what keeps the "Empty" column out of the layouts below.
  for (auto& r : rows) r.custom_cells = {"", "T-1"};
  const std::vector<custom_columns::CustomColumn> custom = {{"Empty", "{{ vars.none }}", 40, 9},
                                                            {"Ticket", "{{ vars.t }}", 40, 9}};
  const TaskSet tasks = default_tasks();
  // Captures rows by reference, so a row added later in the test is seen by the next call.
  auto lay = [&](std::optional<std::vector<ColumnKind>> selection, const TaskSet& t, size_t width) {
    return layout::compute_layout({.items = rows,
                                   .tasks = t,
                                   .width = width,
                                   .hyperlink_mode = HyperlinkMode::None,
                                   .path_base = "/w/repo",
                                   .custom = custom,
                                   .selection = std::move(selection),
                                   .max_pr_number = 412,
                                   .url_template = std::nullopt,
                                   .has_primary_remote = true});
  };
  // Pairs each header with its width in display order; the gutter appears as an empty header of
  // width 2.
  auto headers = [](const layout::ListLayout& l) {
    std::vector<std::pair<std::string, size_t>> out;
    for (const auto& c : l.columns) out.emplace_back(c.header, c.width);
    return out;
  };

  // Unlimited: the long branch gets 32 cells; Path has no data but everything fits; the
  // custom column that is empty on every row is neither shown nor hidden.
  const auto wide = lay(std::nullopt, tasks, layout::kUnlimitedWidth);
  // The 50-character branch is capped at 32. Path is 12 wide for ../repo.long, and Ticket is 6
  // because its header is longer than the value T-1.
  EXPECT_EQ(headers(wide), (std::vector<std::pair<std::string, size_t>>{{"", 2},
                                                                        {"Branch", 32},
                                                                        {"Status", 8},
                                                                        {"@±", 9},
                                                                        {"^↕", 7},
                                                                        {"^…±", 9},
                                                                        {"Remote⇅", 7},
                                                                        {"Path", 12},
                                                                        {"Ticket", 6},
                                                                        {"Commit", 7},
                                                                        {"Age", 4},
                                                                        {"Message", 100}}));
  EXPECT_TRUE(wide.hidden.empty());

  // Narrow: Remote⇅ finds no room, and Path (no data, demoted) is then skipped.
  const auto narrow = lay(std::nullopt, tasks, 80);
  // The columns up to ^…± take 75 of the 80 cells. With its gap, Remote⇅ needs 9 more and even Age
  // needs 6, so everything after ^…± is hidden.
  EXPECT_EQ(narrow.hidden, (std::vector<std::string>{"Remote⇅", "Path", "Ticket", "Commit", "Age", "Message"}));

  // A selection orders the display whatever the priorities, the gutter first; CI needs its
  // task to be a candidate at all.
  TaskSet with_ci = tasks;
  with_ci.insert(TaskKind::CiStatus);
  const auto chosen = lay(std::vector<ColumnKind>{ColumnKind::CiStatus, ColumnKind::Branch}, with_ci, 120);
  // CI is 4 wide, the length of #412, the highest pull request number passed to the layout.
  EXPECT_EQ(headers(chosen), (std::vector<std::pair<std::string, size_t>>{{"", 2}, {"CI", 4}, {"Branch", 32}}));
  const auto no_ci = lay(std::vector<ColumnKind>{ColumnKind::CiStatus, ColumnKind::Branch}, tasks, 120);
  EXPECT_EQ(headers(no_ci), (std::vector<std::pair<std::string, size_t>>{{"", 2}, {"Branch", 32}}));

  // A detached worktree brings Path back to its own priority.
  rows.push_back(worktree("/w/repo.detached", std::nullopt, 'c', false, false));
  // The new row needs its two custom cells as well; both are empty, so Ticket keeps its width.
  rows.back().custom_cells = {"", ""};
  const auto back = lay(std::nullopt, tasks, 100);
  // From the same 75 cells, Path (16 plus the gap) reaches 93 and Age reaches 99. Remote⇅, Ticket
  // and Commit each need more than the 7 cells left after Path, and Message has a single cell
  // left.
  EXPECT_EQ(back.hidden, (std::vector<std::string>{"Remote⇅", "Ticket", "Commit", "Message"}));
  // Index 6 directly follows gutter, Branch, Status and the three diff and count columns, because
  // Remote⇅ is hidden. 16 is the length of ../repo.detached.
  EXPECT_EQ(headers(back)[6], (std::pair<std::string, size_t>{"Path", 16}));
}

}  // namespace
