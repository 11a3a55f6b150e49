// The live table against a screen model: rows fill in place, only changed lines are
// rewritten, the final screen equals the table printed at once.

#include "commands/listing/progressive_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/screen_model.hpp"

namespace {

using qv::commands::listing::progressive_table::ProgressiveTable;
using qv::commands::listing::progressive_table::ScreenFit;
using qv::commands::listing::progressive_table::TableOutput;

struct Capture {
  std::string bytes;
  size_t writes = 0;
  TableOutput output() {
    TableOutput out;
    out.write = [this](std::string_view t) -> qv::Result<void> {
      bytes += t;
      ++writes;
      return {};
    };
    out.flush = [] { return qv::Result<void>{}; };
    return out;
  }
};

std::vector<std::string> rows_of(size_t n, std::string_view mark) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < n; ++i) rows.push_back(fmt::format("row{:02} {}", i + 1, mark));
  return rows;
}

TEST(ProgressiveTable, RowsFillInPlaceAndFinalScreenEqualsPrintedTable) {
  Capture cap;
  ProgressiveTable table("Branch  Status", rows_of(3, "·"), "", 80, 24, cap.output());
  table.update_footer("○ 3 worktrees — loading details…");
  ASSERT_TRUE(table.draw());
  qvtest::ScreenModel screen(24);
  screen.feed(cap.bytes);
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"Branch  Status", "row01 ·", "row02 ·", "row03 ·", "",
                                                      "○ 3 worktrees — loading details…"}));
  // Home: the line below the footer; the two lines below stay blank.
  EXPECT_EQ(screen.cursor_row(), 6u);

  cap.bytes.clear();
  EXPECT_TRUE(table.update_row(1, "row02 done"));
  EXPECT_TRUE(table.update_footer("○ 1/3 tasks complete"));
  ASSERT_TRUE(table.repaint_dirty_rows());
  screen.feed(cap.bytes);
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"Branch  Status", "row01 ·", "row02 done", "row03 ·", "",
                                                      "○ 1/3 tasks complete"}));
  EXPECT_EQ(screen.cursor_row(), 6u);

  // An unchanged row writes nothing.
  cap.bytes.clear();
  EXPECT_FALSE(table.update_row(1, "row02 done"));
  ASSERT_TRUE(table.repaint_dirty_rows());
  EXPECT_EQ(cap.bytes, "");

  cap.bytes.clear();
  const std::vector<std::string> final_rows = {"row01 done", "row02 done", "row03 done"};
  ASSERT_TRUE(table.update(final_rows, "○ Showing 3 worktrees"));
  screen.feed(cap.bytes);
  const std::vector<std::string> printed = {"Branch  Status", "row01 done", "row02 done", "row03 done", "",
                                            "○ Showing 3 worktrees"};
  EXPECT_EQ(screen.lines(), printed);
  EXPECT_EQ(screen.cursor_row(), 6u);
}

TEST(ProgressiveTable, RepaintBytesOfOneRow) {
  Capture cap;
  ProgressiveTable table("H", rows_of(2, "."), "F", 80, 24, cap.output());
  ASSERT_TRUE(table.draw());
  EXPECT_EQ(cap.bytes, "H\nrow01 .\nrow02 .\n\nF\n\n\n\x1b[2A");
  cap.bytes.clear();
  cap.writes = 0;
  table.update_row(0, "row01 x");
  ASSERT_TRUE(table.repaint_dirty_rows());
  // Five lines (header, two rows, blank, footer): row 1 is four lines above home.
  EXPECT_EQ(cap.bytes, "\x1b[4A\x1b[1G\x1b[2Krow01 x\n\n\n\n");
  EXPECT_EQ(cap.writes, 1u);
}

// Many changes between two frames make one write: each changed line once, as it is now, top
// to bottom, and the cursor back home.
TEST(ProgressiveTable, OneFrameWritesEveryChangedLineOnceTopToBottom) {
  Capture cap;
  ProgressiveTable table("H", rows_of(4, "."), "F", 80, 24, cap.output());
  ASSERT_TRUE(table.draw());
  cap.bytes.clear();
  cap.writes = 0;
  table.update_row(3, "row04 x");
  table.update_footer("F 1/4");
  table.update_row(1, "row02 x");
  table.update_row(3, "row04 y");
  table.update_footer("F 3/4");
  ASSERT_TRUE(table.repaint_dirty_rows());
  EXPECT_EQ(cap.writes, 1u);
  // Seven lines (header, four rows, blank, footer); home is line 7.
  EXPECT_EQ(cap.bytes,
            "\x1b[5A\x1b[1G\x1b[2Krow02 x"
            "\n\n\x1b[1G\x1b[2Krow04 y"
            "\n\n\x1b[1G\x1b[2KF 3/4"
            "\n");
  qvtest::ScreenModel screen(24);
  cap.bytes.clear();
  ProgressiveTable again("H", rows_of(4, "."), "F", 80, 24, cap.output());
  ASSERT_TRUE(again.draw());
  again.update_row(3, "row04 x");
  again.update_row(1, "row02 x");
  again.update_footer("F 3/4");
  ASSERT_TRUE(again.repaint_dirty_rows());
  screen.feed(cap.bytes);
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"H", "row01 .", "row02 x", "row03 .", "row04 x", "", "F 3/4"}));
  EXPECT_EQ(screen.cursor_row(), 7u);
}

// Without colour the lines lose their styles; the cursor moves stay.
TEST(ProgressiveTable, PlainOutputStripsStylesOfTheLinesOnly) {
  Capture cap;
  TableOutput out = cap.output();
  out.plain = true;
  ProgressiveTable table("\x1b[1mH\x1b[22m", rows_of(1, "."), "F", 80, 24, out);
  ASSERT_TRUE(table.draw());
  EXPECT_EQ(cap.bytes, "H\nrow01 .\n\nF\n\n\n\x1b[2A");
  cap.bytes.clear();
  table.update_row(0, "\x1b[32mrow01 +\x1b[39m");
  ASSERT_TRUE(table.repaint_dirty_rows());
  EXPECT_EQ(cap.bytes, "\x1b[3A\x1b[1G\x1b[2Krow01 +\n\n\n");
}

TEST(ProgressiveTable, ShortTerminalShowsFirstRowsThenEverything) {
  Capture cap;
  // 30 rows on a 20-line terminal: 14 visible while loading.
  ProgressiveTable table("H", rows_of(30, "·"), "loading", 80, 20, cap.output());
  EXPECT_EQ(table.visible_rows(), 14u);
  EXPECT_EQ(table.total_rows(), 30u);
  ASSERT_TRUE(table.draw());
  EXPECT_FALSE(table.update_row(20, "row21 done"));  // beyond the screen: not shown yet
  qvtest::ScreenModel screen(20);
  const auto final_rows = rows_of(30, "done");
  ASSERT_TRUE(table.update(final_rows, "Showing 30 worktrees"));
  screen.feed(cap.bytes);
  std::vector<std::string> expected;
  // The terminal scrolled: the last 17 lines of the full table above its reserved lines.
  std::vector<std::string> full = {"H"};
  for (const auto& r : final_rows) full.push_back(r);
  full.push_back("");
  full.push_back("Showing 30 worktrees");
  expected.assign(full.end() - 17, full.end());
  EXPECT_EQ(screen.lines(), expected);

  // A terminal of 5 lines shows no row while loading.
  Capture tiny;
  ProgressiveTable none("H", rows_of(3, "·"), "", 80, 5, tiny.output());
  EXPECT_EQ(none.visible_rows(), 0u);
}

TEST(ProgressiveTable, AppendedRowsGrowTheTableAndItsFinalScreenEqualsThePrintedTable) {
  Capture cap;
  ProgressiveTable table("H narrow", rows_of(2, "·"), "1 of 3", 80, 24, cap.output());
  ASSERT_TRUE(table.draw());
  // A later part widens the header and changes a row above: one write for all of it.
  cap.writes = 0;
  EXPECT_TRUE(table.update_header("H  wide"));
  EXPECT_TRUE(table.update_row(0, "row01 moved"));
  EXPECT_TRUE(table.update_footer("2 of 3"));
  ASSERT_TRUE(table.append_rows({"", "second", "row03 ·"}));
  EXPECT_EQ(cap.writes, 1u);
  EXPECT_EQ(table.total_rows(), 5u);
  qvtest::ScreenModel screen(24);
  screen.feed(cap.bytes);
  EXPECT_EQ(screen.lines(),
            (std::vector<std::string>{"H  wide", "row01 moved", "row02 ·", "", "second", "row03 ·", "", "2 of 3"}));
  EXPECT_EQ(screen.cursor_row(), 8u);
  // Appending nothing writes nothing; a row appended before the draw is drawn with it.
  cap.bytes.clear();
  ASSERT_TRUE(table.append_rows({}));
  EXPECT_EQ(cap.bytes, "");

  const std::vector<std::string> final_rows{"row01 done", "row02 done", "", "second", "row03 done"};
  ASSERT_TRUE(table.update(final_rows, "Showing 3"));
  screen.feed(cap.bytes);
  std::vector<std::string> printed{"H  wide"};
  printed.insert(printed.end(), final_rows.begin(), final_rows.end());
  printed.insert(printed.end(), {"", "Showing 3"});
  EXPECT_EQ(screen.lines(), printed);

  Capture early;
  ProgressiveTable undrawn("H", rows_of(1, "·"), "f", 80, 24, early.output());
  ASSERT_TRUE(undrawn.append_rows({"row02 ·"}));
  EXPECT_EQ(early.bytes, "");
  ASSERT_TRUE(undrawn.draw());
  qvtest::ScreenModel drawn(24);
  drawn.feed(early.bytes);
  EXPECT_EQ(drawn.lines(), (std::vector<std::string>{"H", "row01 ·", "row02 ·", "", "f"}));
}

TEST(ProgressiveTable, RowsAppendedPastTheScreenAreCountedAndShownAtTheEnd) {
  Capture cap;
  // A 10-line terminal has room for 4 rows while loading.
  ProgressiveTable table("H", rows_of(3, "·"), "loading", 80, 10, cap.output());
  ASSERT_TRUE(table.draw());
  ASSERT_TRUE(table.append_rows({"row04 ·", "row05 ·", "row06 ·"}));
  EXPECT_EQ(table.visible_rows(), 4u);
  EXPECT_EQ(table.total_rows(), 6u);
  qvtest::ScreenModel screen(10);
  screen.feed(cap.bytes);
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"H", "row01 ·", "row02 ·", "row03 ·", "row04 ·", "", "loading"}));
  // Full: nothing more is drawn while loading.
  cap.bytes.clear();
  ASSERT_TRUE(table.append_rows({"row07 ·"}));
  EXPECT_EQ(cap.bytes, "");
  EXPECT_EQ(table.total_rows(), 7u);
  const auto final_rows = rows_of(7, "done");
  ASSERT_TRUE(table.update(final_rows, "Showing 7"));
  screen.feed(cap.bytes);
  std::vector<std::string> full{"H"};
  full.insert(full.end(), final_rows.begin(), final_rows.end());
  full.insert(full.end(), {"", "Showing 7"});
  // The terminal scrolled: the last 7 lines of the whole table above its reserved lines.
  EXPECT_EQ(screen.lines(), std::vector<std::string>(full.end() - 7, full.end()));
}

TEST(ProgressiveTable, EveryLineIsOneTerminalLine) {
  Capture cap;
  ProgressiveTable table("Branch", {"evil\nname\rrow", std::string(50, 'x')}, "", 20, 24, cap.output());
  EXPECT_EQ(table.lines()[1], "evil\\nname\\rrow");
  EXPECT_EQ(table.lines()[2], std::string(19, 'x') + "…");
  ASSERT_TRUE(table.draw());
  table.update_row(0, "a\nb");
  ASSERT_TRUE(table.repaint_dirty_rows());
  qvtest::ScreenModel screen(24);
  screen.feed(cap.bytes);
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"Branch", "a\\nb", std::string(19, 'x') + "…"}));
  EXPECT_EQ(screen.cursor_row(), 5u);
}

TEST(ProgressiveTable, MultiLineFinalFooterKeepsTheArithmetic) {
  Capture cap;
  ProgressiveTable table("H", rows_of(2, "·"), "progress", 80, 24, cap.output());
  ASSERT_TRUE(table.draw());
  ASSERT_TRUE(table.update(rows_of(2, "done"), "Showing 2 worktrees,\n  hidden: Path"));
  qvtest::ScreenModel screen(24);
  screen.feed(cap.bytes);
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"H", "row01 done", "row02 done", "", "Showing 2 worktrees,",
                                                      "  hidden: Path"}));
  EXPECT_EQ(screen.cursor_row(), 6u);
}

TEST(ProgressiveTable, ChangesBeforeTheDrawAreDrawnOnce) {
  Capture cap;
  ProgressiveTable table("H", rows_of(1, "·"), "", 80, std::nullopt, cap.output());
  EXPECT_TRUE(table.update_row(0, "row01 early"));
  ASSERT_TRUE(table.draw());
  EXPECT_EQ(cap.bytes, "H\nrow01 early\n\n\n\n\n\x1b[2A");
  cap.bytes.clear();
  ASSERT_TRUE(table.repaint_dirty_rows());
  EXPECT_EQ(cap.bytes, "");
  ASSERT_TRUE(table.draw());  // never twice
  EXPECT_EQ(cap.bytes, "");
}

TEST(ProgressiveTable, WriteErrorEndsTheRepaint) {
  Capture cap;
  TableOutput out = cap.output();
  bool fail = false;
  auto inner = out.write;
  out.write = [&, inner](std::string_view t) -> qv::Result<void> {
    if (fail) return qv::Error::msg("write failed");
    return inner(t);
  };
  ProgressiveTable table("H", rows_of(2, "·"), "", 80, 24, out);
  ASSERT_TRUE(table.draw());
  table.update_row(0, "a");
  table.update_row(1, "b");
  fail = true;
  auto r = table.repaint_dirty_rows();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "write failed");
  // The rest was dropped; a later repaint has nothing left to do.
  fail = false;
  cap.bytes.clear();
  ASSERT_TRUE(table.repaint_dirty_rows());
  EXPECT_EQ(cap.bytes, "");
}

TEST(ProgressiveTable, AScreenFitFillsTheScreenWithoutScrollingAndIsErasedInPlace) {
  Capture cap;
  // Six lines: the header, three rows, no blank, a footer of two lines; the cursor rests on it.
  ProgressiveTable table("Branch", rows_of(5, "."), "○ Showing 5\n  worktrees", 40, 6, ScreenFit{3, false},
                         cap.output());
  ASSERT_TRUE(table.draw());
  qvtest::ScreenModel screen(6);
  screen.feed(cap.bytes);
  const std::vector<std::string> drawn{"Branch", "row01 .", "row02 .", "row03 .", "○ Showing 5", "  worktrees"};
  EXPECT_EQ(screen.lines(), drawn);
  EXPECT_EQ(screen.cursor_row(), 5u);

  // Rows and the footer repainted, rows appended past the fit: nothing scrolls.
  for (int i = 0; i < 3; ++i) {
    cap.bytes.clear();
    table.update_row(0, fmt::format("row01 {}", i));
    table.update_footer(fmt::format("○ Showing 5\n  worktrees {}", i));
    ASSERT_TRUE(table.repaint_dirty_rows());
    screen.feed(cap.bytes);
  }
  cap.bytes.clear();
  ASSERT_TRUE(table.append_rows({"row06 ."}));
  screen.feed(cap.bytes);
  EXPECT_EQ(screen.lines(),
            (std::vector<std::string>{"Branch", "row01 2", "row02 .", "row03 .", "○ Showing 5", "  worktrees 2"}));
  EXPECT_EQ(screen.scrolled(), 0u);

  // Erased line by line, the cursor on the header's line; another table takes its place.
  cap.bytes.clear();
  ASSERT_TRUE(table.erase(6));
  screen.feed(cap.bytes);
  EXPECT_EQ(cap.bytes.find("\x1b[J"), std::string::npos) << cap.bytes;
  EXPECT_EQ(screen.cursor_row(), 0u);
  for (const auto& line : screen.lines()) EXPECT_EQ(line, "");
  cap.bytes.clear();
  ProgressiveTable again("Branch", rows_of(1, "."), "○ Showing 1", 40, 6, ScreenFit{3, true}, cap.output());
  ASSERT_TRUE(again.draw());
  ASSERT_TRUE(again.leave());
  screen.feed(cap.bytes);
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"Branch", "row01 .", "", "○ Showing 1"}));
  EXPECT_EQ(screen.cursor_row(), 4u);  // left below the table
  EXPECT_EQ(screen.scrolled(), 0u);
}

}  // namespace
