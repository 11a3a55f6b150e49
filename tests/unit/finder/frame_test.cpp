// Frames: only the lines that changed are written, and the screen they leave is the one
// composed; the composition's geometry and placement of rows, header and preview.

#include "finder/frame.hpp"

#include <gtest/gtest.h>

#include "finder/view.hpp"
#include "support/screen_model.hpp"

namespace qv::finder {
namespace {

using qvtest::ScreenModel;

// Feeds the writes in order to a model of the terminal and returns the text left on it. A diffed
// frame means nothing alone, so pass every write since enter(), in the order it was made.
std::vector<std::string> screen_after(const std::vector<std::string>& writes) {
  ScreenModel screen(40);
  for (const auto& w : writes) screen.feed(w);
  return screen.lines();
}

// Each call to frame() is compared with the lines the writer last put out, so the test looks both
// at the bytes returned and at the screen they add up to. The second frame changes one line of
// three, and the unchanged neighbours must be missing from its bytes.
TEST(FinderFrame, WritesOnlyTheLinesThatChanged) {
  FrameWriter frame;
  std::string enter = frame.enter(3);
  std::string first = frame.frame({"one", "two", "three"}, 0, 2);
  EXPECT_NE(first.find("one"), std::string::npos);
  EXPECT_NE(first.find("three"), std::string::npos);

  std::string second = frame.frame({"one", "TWO", "three"}, 0, 2);
  EXPECT_EQ(second.find("one"), std::string::npos);
  EXPECT_EQ(second.find("three"), std::string::npos);
  EXPECT_NE(second.find("TWO"), std::string::npos);
  EXPECT_EQ(frame.frame({"one", "TWO", "three"}, 0, 2), "");  // nothing changed, cursor in place
  EXPECT_EQ(screen_after({enter, first, second}), (std::vector<std::string>{"one", "TWO", "three"}));

  // After invalidate() the writer no longer relies on what it wrote before, so even a frame
  // identical to the last one is written out again.
  frame.invalidate();
  std::string again = frame.frame({"one", "TWO", "three"}, 0, 2);
  EXPECT_NE(again.find("one"), std::string::npos);

  ScreenModel screen(40);
  // The replay leaves out the repaint after invalidate(). That is sound because the repaint asked
  // for the same lines and cursor as the second frame, so what leave() writes still fits this
  // screen: it clears the lines and goes back to the top row.
  for (const auto& w : {enter, first, second, frame.leave()}) screen.feed(w);
  EXPECT_TRUE(screen.lines().empty());
  EXPECT_EQ(screen.cursor_row(), 0u);
}

TEST(FinderFrame, LeavesTheCursorWhereAsked) {
  FrameWriter frame;
  ScreenModel screen(10);
  screen.feed(frame.enter(4));
  screen.feed(frame.frame({"> abc", "", "row", ""}, 0, 5));
  EXPECT_EQ(screen.cursor_row(), 0u);
  EXPECT_EQ(screen.cursor_col(), 5u);
  // Only the last line differs here, yet the cursor is wanted on row 2, so the writer has to move
  // back up after writing row 3.
  screen.feed(frame.frame({"> abc", "", "row", "last"}, 2, 1));
  EXPECT_EQ(screen.cursor_row(), 2u);
  EXPECT_EQ(screen.cursor_col(), 1u);
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"> abc", "", "row", "last"}));
}

// The sizes are unsigned, so every subtraction has to stop at zero instead of wrapping round on a
// tiny terminal.
TEST(FinderFrame, GeometrySubtractsDownToZero) {
  using Side = PreviewWindow::Side;
  struct Case {
    size_t width, height;
    PreviewWindow window;
    bool shown, header;
    Geometry want;
  };
  // In the first case a pane of 40 columns leaves the list 60, and its border takes one of the 40,
  // giving 39. Prompt, count and header take three of the 20 lines, so 17 rows remain. Below the
  // list, 20 lines less a pane of 8 and its rule leave 11, or 9 rows without a header. With 3
  // lines in all there is no room for rule and pane, and both preview sizes are 0.
  const Case cases[] = {
      {100, 20, {Side::Right, 40, false}, true, true, {60, 20, 17, 39, 20}},
      {100, 20, {Side::Right, 40, false}, false, true, {100, 20, 17, 0, 0}},
      {100, 20, {Side::Down, 8, false}, true, false, {100, 11, 9, 99, 8}},
      // Too little height for the pane asked for: it shrinks so that one row stays.
      {100, 5, {Side::Down, 8, false}, true, false, {100, 3, 1, 99, 1}},
      {40, 9, {Side::Down, 5, false}, true, true, {40, 4, 1, 39, 4}},
      {100, 3, {Side::Down, 8, false}, true, false, {100, 3, 1, 0, 0}},
      {10, 2, {Side::Right, 40, false}, true, true, {1, 2, 0, 8, 2}},
      {0, 0, {Side::Right, 40, false}, true, true, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Geometry g = geometry(c.width, c.height, c.window, c.shown, c.header);
    EXPECT_EQ(g.list_width, c.want.list_width) << c.width << "x" << c.height;
    EXPECT_EQ(g.list_lines, c.want.list_lines) << c.width << "x" << c.height;
    EXPECT_EQ(g.row_lines, c.want.row_lines) << c.width << "x" << c.height;
    EXPECT_EQ(g.preview_width, c.want.preview_width) << c.width << "x" << c.height;
    EXPECT_EQ(g.preview_height, c.want.preview_height) << c.width << "x" << c.height;
  }
}

// Match positions index the row's own text, without the two-column marker in front, so 0 and 1 are
// the "fe" of "feature". The flag before them marks the current row.
View sample_view() {
  View v;
  v.width = 30;
  v.height = 6;
  v.query = "fe";
  v.matched = 2;
  v.total = 3;
  v.header = StyledText{{"Branch  Path", styling::Style().bold(), std::nullopt}};
  v.rows.push_back({{{"feature  ../f", {}, std::nullopt}}, true, {0, 1}});
  v.rows.push_back({{{"fix  ../x", {}, std::nullopt}}, false, {0}});
  return v;
}

TEST(FinderFrame, ComposesPromptCountHeaderRowsAndPreview) {
  View v = sample_view();
  ScreenModel plain(10);
  FrameWriter frame;
  plain.feed(frame.enter(6));
  plain.feed(frame.frame(compose(v), 0, prompt_cursor_column(v)));
  EXPECT_EQ(plain.lines(), (std::vector<std::string>{"> fe", "  2/3", "  Branch  Path", "> feature  ../f",
                                                     "  fix  ../x"}));
  // Two columns of prompt plus the two characters of the query.
  EXPECT_EQ(prompt_cursor_column(v), 4u);

  v.preview = {PreviewWindow::Side::Right, 12, false};
  v.preview_shown = true;
  v.preview_lines = {{{"diff --git", {}, std::nullopt}}, {{"+added line that is long", {}, std::nullopt}}};
  ScreenModel right(10);
  FrameWriter f2;
  right.feed(f2.enter(6));
  right.feed(f2.frame(compose(v), 0, 0));
  auto lines = right.lines();
  ASSERT_GE(lines.size(), 6u);
  // The list is 18 columns wide, the pane 11 behind its border.
  EXPECT_EQ(lines[0], "> fe" + std::string(14, ' ') + "│diff --git");
  // The pane has 11 columns, so the long preview line is cut after "+added line". The list side is
  // padded to 18 columns, here 5 of text and 13 blanks, to keep the border straight.
  EXPECT_EQ(lines[1], "  2/3" + std::string(13, ' ') + "│+added line");
  EXPECT_EQ(lines[3], "> feature  ../f" + std::string(3, ' ') + "│");

  v.preview = {PreviewWindow::Side::Down, 2, false};
  ScreenModel down(10);
  FrameWriter f3;
  down.feed(f3.enter(6));
  down.feed(f3.frame(compose(v), 0, 0));
  lines = down.lines();
  ASSERT_EQ(lines.size(), 6u);
  // Six lines leave the pane one: the current row keeps its line above the rule.
  EXPECT_EQ(lines[2], "  Branch  Path");
  EXPECT_EQ(lines[3], "> feature  ../f");
  // The rule character takes several bytes in UTF-8, so the expected line is built by appending it
  // once for each of the 30 columns.
  std::string rule;
  for (int i = 0; i < 30; ++i) rule += "─";
  EXPECT_EQ(lines[4], rule);
  EXPECT_EQ(lines[5], "diff --git");
}

TEST(FinderFrame, HighlightsMatchedCharactersAndColoursTheCurrentRow) {
  View v = sample_view();
  v.colors.matched = styling::Color::palette(108);
  v.colors.current_match = styling::Color::palette(108);
  v.colors.current = styling::Color::palette(237);
  v.colors.current_bg = styling::Color::palette(251);
  // The composed lines are read directly, without the screen model, because the colour escapes
  // themselves are being checked.
  auto lines = compose(v);
  const std::string matched = styling::Style().fg(styling::Color::palette(108)).escape();
  EXPECT_NE(lines[4].find(matched + "f"), std::string::npos) << lines[4];  // "fix": its f
  const std::string current_match =
      styling::Style().fg(styling::Color::palette(108)).bg(styling::Color::palette(251)).escape();
  // Neighbouring matches share one escape, so "fe" follows it unbroken. Both match colours are 108
  // here, and only the background 251 tells the current row's matches from the others.
  EXPECT_NE(lines[3].find(current_match + "fe"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find(styling::Style().fg(styling::Color::palette(237)).bg(styling::Color::palette(251)).escape()),
            std::string::npos);

  // Positions count through the whole line and not within a span: 1 is the "b" of the first span,
  // 2 the "c" of the second. Each span is split at the match, and "b" stays bold while taking the
  // match colour.
  StyledText h = highlight({{"ab", styling::Style().bold(), std::nullopt}, {"cd", {}, std::nullopt}}, {1, 2},
                           styling::Color::palette(108));
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[1].text, "b");
  EXPECT_EQ(h[1].style, styling::Style().bold().fg(styling::Color::palette(108)));
  EXPECT_EQ(h[2].text, "c");
  EXPECT_EQ(h[3].text, "d");
}

}  // namespace
}  // namespace qv::finder
