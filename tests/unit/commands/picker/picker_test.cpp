// The picker's pure parts: its geometry, the switch target of its closing, the rows' facts
// and what they show.

#include <gtest/gtest.h>

#include "commands/picker/items.hpp"
#include "commands/picker/layout.hpp"
#include "commands/picker/progressive_handler.hpp"
#include "commands/picker/selection.hpp"
#include "git/branch_ref.hpp"

namespace qv::commands::picker {
namespace {

using listing::model::ListItem;
using listing::model::WorktreeData;
using styling::Color;
using styling::Style;

TEST(PickerLayout, FollowsTheTerminalsShape) {
  struct Case {
    // Columns first, then rows; nullopt stands for no console.
    std::optional<std::pair<size_t, size_t>> console;
    size_t estimate;
    bool shown;
    std::string window;
    size_t preview_width, preview_height, scroll_step;
  };
  // The numbers fit a finder using nine tenths of the rows, rounded down. With 60 rows that is 54;
  // three list rows and four more lines leave 54 - 7 = 47 for a pane below. At 100 × 40 the pane
  // goes right with half the columns, 50, and the text is one narrower, 49. The scroll step is
  // half the finder's height but at least 5: 14 rows give 12 / 2 = 6, while 10 rows give 9 / 2 =
  // 4, raised to 5.
  const Case cases[] = {
      {std::pair<size_t, size_t>{100, 60}, 3, true, "down:47", 99, 47, 27},  // narrower than twice the height
      {std::pair<size_t, size_t>{100, 40}, 3, true, "right:50", 49, 36, 18},
      {std::pair<size_t, size_t>{200, 50}, 3, true, "right:100", 99, 45, 22},
      // One row: the pane leaves the list that row and its four lines, and opens shown.
      {std::pair<size_t, size_t>{100, 60}, 1, true, "down:49", 99, 49, 27},
      // Below 80 columns: the Part's five lines, shown on open.
      {std::pair<size_t, size_t>{60, 10}, 3, true, "down:5", 59, 5, 5},
      {std::pair<size_t, size_t>{60, 10}, 40, true, "down:5", 59, 5, 5},
      {std::pair<size_t, size_t>{40, 10}, 3, true, "down:5", 39, 5, 5},
      {std::pair<size_t, size_t>{60, 14}, 3, true, "down:5", 59, 5, 6},
      {std::pair<size_t, size_t>{60, 13}, 3, true, "down:5", 59, 5, 5},
      {std::pair<size_t, size_t>{100, 60}, 100, true, "down:27", 99, 27, 27},  // the estimate stops at the cap
      {std::nullopt, 3, true, "right:40", 39, 21, 10},  // no console: 80 × 24
      {std::pair<size_t, size_t>{100, 40}, 3, false, "right:50:hidden", 49, 36, 18},
      {std::pair<size_t, size_t>{1, 1}, 0, true, "down:0", 0, 0, 5},  // subtractions stop at 0
  };
  for (const auto& c : cases) {
    PickerLayout l = picker_layout(c.console, c.estimate, c.shown);
    // Several cases share a console, so the name in a failure may fit more than one of them; the
    // expected value tells them apart.
    std::string name = c.console ? std::to_string(c.console->first) + "x" + std::to_string(c.console->second) : "none";
    EXPECT_EQ(l.window, c.window) << name;
    EXPECT_EQ(l.preview_width, c.preview_width) << name;
    EXPECT_EQ(l.preview_height, c.preview_height) << name;
    EXPECT_EQ(l.scroll_step, c.scroll_step) << name;
  }
  EXPECT_EQ(picker_layout(std::pair<size_t, size_t>{60, 10}, 3, true).cap, 3u);
  // The cap fills the upper half of the finder: 23 rows and the list's four lines make 27 of 54,
  // which is why an estimate of 100 still leaves the pane 27 lines.
  EXPECT_EQ(picker_layout(std::pair<size_t, size_t>{100, 60}, 3, true).cap, 23u);
  // For a pane below, the first size counts no list rows yet: 54 - 4 = 50 lines, not the 47 of the
  // layout. A pane on the right keeps the layout's 45.
  EXPECT_EQ(first_preview_size(picker_layout(std::pair<size_t, size_t>{100, 60}, 3, true)), (std::pair<size_t, size_t>{99, 50}));
  EXPECT_EQ(first_preview_size(picker_layout(std::pair<size_t, size_t>{200, 50}, 3, true)), (std::pair<size_t, size_t>{99, 45}));
}

TEST(PickerLayout, RowWidthIsTheKnownWidthMinusTwo) {
  using Source = styling::TerminalSize::Source;
  // An unknown width stays unknown and does not become 0, which would mean a row without room.
  EXPECT_EQ(row_width(std::nullopt), std::nullopt);
  EXPECT_EQ(row_width(styling::TerminalSize{Source::Columns, 120, std::nullopt}), 118u);
  // One column minus two stops at 0; plain size_t subtraction would wrap round to a huge width.
  EXPECT_EQ(row_width(styling::TerminalSize{Source::Console, 1, 5}), 0u);
}

TEST(PickerSelection, ChoosesTheSwitchTarget) {
  struct Case {
    bool create;
    std::optional<std::string> selected;
    std::string query;
    std::string want;  // the target, or the error's text
    bool ok;
  };
  // When creating, the trimmed query is the target and a blank one is an error. When switching,
  // the selected text is trimmed and loses its "worktree-path:" prefix, unless nothing follows it;
  // other texts pass as they are. With no selection the error quotes the trimmed query, or says
  // that nothing was selected if the query is empty.
  const Case cases[] = {
      {true, "worktree-path:/r/a", "  new-name  ", "new-name", true},  // the row is ignored
      {true, std::nullopt, "   ", "Cannot create worktree: no branch name entered", false},
      {false, "worktree-path:/r/repo.feature", "fea", "/r/repo.feature", true},
      {false, " worktree-path:/r/x ", "", "/r/x", true},
      {false, "worktree-path:", "", "worktree-path:", true},  // nothing after the prefix
      {false, "feature/auth", "", "feature/auth", true},
      {false, "pr:12", "", "pr:12", true},
      {false, std::nullopt, " zzz ", "No worktree matches 'zzz' — use alt-c to create a new worktree", false},
      {false, std::nullopt, "", "No worktree selected", false},
  };
  for (const auto& c : cases) {
    auto target = switch_target(c.create, c.selected, c.query);
    // Must be fatal: the next line dereferences the target on success and reads the error
    // otherwise, so a wrong state may not reach it.
    ASSERT_EQ(target.ok(), c.ok) << c.want;
    EXPECT_EQ(c.ok ? *target : target.error().full_message(), c.want);
  }
}

// A missing branch makes the worktree detached. That flag is set in both the git record and the
// list data, which have to agree; current and main exist in the list data alone.
ListItem worktree_row(const std::string& path, std::optional<std::string> branch, bool current, bool main) {
  git::WorktreeInfo info;
  info.path = path;
  info.head = "1111111111111111111111111111111111111111";
  info.branch = branch;
  info.detached = !branch;
  WorktreeData data;
  data.is_current = current;
  data.is_main = main;
  data.detached = !branch;
  return ListItem(git::BranchRef::from_worktree(info), data);
}

TEST(PickerRows, TakeTheirLabelSearchTextOutputAndGutterFromTheListRow) {
  struct Case {
    ListItem item;
    std::string search, label, output, gutter;
  };
  // Worktrees below this root are searched by their path relative to it, such as "repo";
  // "/elsewhere/wt" lies outside and keeps its full path.
  const std::filesystem::path root = "/work";
  // The first two cases differ in the current flag alone and show that "@" wins over the main
  // worktree's "^". The output of a worktree row carries the prefix that switch_target takes off
  // again, while a branch row gives its bare name.
  const Case cases[] = {
      {worktree_row("/work/repo", "main", true, true), "main repo", "main", "worktree-path:/work/repo", "@"},
      {worktree_row("/work/repo", "main", false, true), "main repo", "main", "worktree-path:/work/repo", "^"},
      {worktree_row("/work/repo.feature-auth", "feature/auth", false, false), "feature/auth repo.feature-auth",
       "feature/auth", "worktree-path:/work/repo.feature-auth", "+"},
      {worktree_row("/elsewhere/wt", std::nullopt, false, false), "(detached) /elsewhere/wt", "(detached)",
       "worktree-path:/elsewhere/wt", "+"},
      {ListItem::local_branch("topic", "2222222222222222222222222222222222222222"), "topic", "topic", "topic", "/"},
      {ListItem::from_remote_branch("origin", "feature", "3333333333333333333333333333333333333333"), "origin/feature",
       "origin/feature", "origin/feature", "|"},
  };
  for (const auto& c : cases) {
    PickerItemFields f = row_fields(c.item, root);
    EXPECT_EQ(f.search_text, c.search);
    EXPECT_EQ(f.label, c.label);
    EXPECT_EQ(f.output_key, c.output);
    EXPECT_EQ(f.gutter, c.gutter) << c.search;
    f.display = std::make_shared<Cell<std::string>>("line");
    // The fields are moved into the row here, so the checks that read f have to come first.
    PickerItem row(std::move(f));
    EXPECT_EQ(row.text(), c.search + " " + c.gutter);  // "+" narrows to other worktrees, "@" to this one
    EXPECT_EQ(row.output(), c.output);
  }
  // Without a root even a worktree below /work is searched by its whole path.
  EXPECT_EQ(row_fields(worktree_row("/work/repo.x", "x", false, false), std::nullopt).search_text, "x /work/repo.x");
}

TEST(PickerRows, ShowTheirCurrentLineWithDimTextReadableOnTheCurrentRow) {
  // Gives four spans: dim "dim", the unstyled space, dim green "green", and " plain" after the
  // reset. That makes index 2 the coloured one.
  auto cell = std::make_shared<Cell<std::string>>("\x1b[2mdim\x1b[22m \x1b[2m\x1b[32mgreen\x1b[0m plain");
  PickerItemFields f;
  f.display = cell;
  PickerItem row(std::move(f));

  finder::DisplayContext plain;
  auto normal = row.display(plain);
  ASSERT_EQ(normal.size(), 4u);
  EXPECT_EQ(normal[0].style, Style().dim());
  EXPECT_EQ(normal[2].style, Style().dim().fg(Color::named(2)));

  finder::DisplayContext current;
  // A base foreground is what marks the current row here. Dim text without a colour of its own is
  // then drawn in palette grey 245 at normal intensity.
  current.base.foreground = Color::palette(237);
  auto on_current = row.display(current);
  EXPECT_EQ(on_current[0].style, Style().fg(Color::palette(245)));   // undimmed, grey 245
  EXPECT_EQ(on_current[2].style, Style().dim().fg(Color::named(2)));  // its own colour: unchanged

  cell->set("\x1b[1mnew\x1b[0m\x1b[2J");  // rewritten in place; other controls escaped
  EXPECT_EQ(finder::plain_text(row.display(plain)), "new\\u{1b}[2J");
}

// The pane's tab: the one chosen for the run, else each kind of row's own first tab; a row
// only reads the choice.
TEST(PickerRows, ShowTheChosenTabOrTheirKindsFirst) {
  // Tab numbers start at 1, so 0 means that none has been chosen.
  auto chosen = std::make_shared<std::atomic<uint8_t>>(0);
  auto row_of = [&](RowKind kind) {
    PickerItemFields f;
    f.kind = kind;
    // The rows share one atomic, so a single store changes the tab of both below.
    f.chosen_tab = chosen;
    return PickerItem(std::move(f));
  };
  PickerItem list_row = row_of(RowKind::List), pr_row = row_of(RowKind::PullRequest);
  EXPECT_EQ(list_row.shown_tab(), kDiffTab);
  EXPECT_EQ(pr_row.shown_tab(), kPrTab);
  chosen->store(kRemoteTab);
  EXPECT_EQ(list_row.shown_tab(), kRemoteTab);
  EXPECT_EQ(pr_row.shown_tab(), kRemoteTab);
  chosen->store(kTabCount + 1);  // out of range: as if none was chosen
  EXPECT_EQ(list_row.shown_tab(), kDiffTab);
  EXPECT_EQ(PickerItem(PickerItemFields{}).shown_tab(), kDiffTab);  // a row without the run's choice
}

TEST(PickerRows, TheHeaderShowsAFlashUntilItsOwnClear) {
  auto flashes = std::make_shared<FlashCell>();
  HeaderItem header("Branch  Path", "\x1b[1mBranch\x1b[0m  Path", flashes);
  EXPECT_EQ(header.text(), "Branch  Path");
  // The header yields no output, so it names no switch target.
  EXPECT_EQ(header.output(), "");
  EXPECT_EQ(finder::plain_text(header.display({})), "Branch  Path");
  uint64_t first = flashes->set("Removed feature");
  EXPECT_EQ(finder::plain_text(header.display({})), "Removed feature");
  uint64_t second = flashes->set("Copied topic");
  // Each set returns its own ticket and a clear works just for the ticket now showing. A late
  // clear of "Removed feature" thus cannot wipe "Copied topic".
  flashes->clear(first);  // an older flash's clear leaves the newer one
  EXPECT_EQ(finder::plain_text(header.display({})), "Copied topic");
  flashes->clear(second);
  EXPECT_EQ(finder::plain_text(header.display({})), "Branch  Path");
}

}  // namespace
}  // namespace qv::commands::picker
