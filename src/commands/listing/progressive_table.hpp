#pragma once
// The live list table on a terminal: drawn once, then rewritten in place line by line.
//
// It never clears the screen and never uses an alternate screen. It writes its lines once,
// remembers how many terminal lines it occupies and later moves the cursor up over its own
// lines to rewrite exactly the lines that changed, then back down to its home position (the
// line below the footer). Every line is cut to the width, and a line break inside a header
// or row is shown escaped, so one table line is always one terminal line.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/listing/collect/results.hpp"
#include "commands/listing/layout.hpp"
#include "errors/error.hpp"
#include "styling/cursor.hpp"

namespace qv::commands::listing::progressive_table {

// Where the table's bytes go: one `write` per frame. With `plain` (stdout's colour rule says
// no colour) the table's lines lose their styles; cursor moves and clearing always pass.
struct TableOutput {
  std::function<Result<void>(std::string_view)> write;
  std::function<Result<void>()> flush;
  bool plain = false;
};

// The least time between two frames of the live table: results that arrive sooner are
// drawn together with the next frame.
inline constexpr std::chrono::milliseconds kFrameInterval{20};

// The process's stdout.
TableOutput stdout_output();

// A table that stays whole within the screen (the watched list): at most `rows` rows, the
// blank line before the footer only with `blank`, nothing reserved below, and the cursor's
// home at the end of the footer's last line, so that the table may fill every terminal line.
struct ScreenFit {
  size_t rows = 0;
  bool blank = true;
  bool operator==(const ScreenFit&) const = default;
};

// Terminal lines under the table's reach: the terminal height when stdout is a terminal
// whose size can be read.
std::optional<size_t> stdout_terminal_height();

class ProgressiveTable {
 public:
  // `height`: the terminal height (none: no terminal, every row is visible).
  ProgressiveTable(std::string_view header, const std::vector<std::string>& rows, std::string_view footer,
                   size_t width, std::optional<size_t> height, TableOutput output = stdout_output());
  // A table fitted to the screen by `fit` (`height` is the screen's).
  ProgressiveTable(std::string_view header, const std::vector<std::string>& rows, std::string_view footer,
                   size_t width, size_t height, ScreenFit fit, TableOutput output = stdout_output());

  Result<void> draw();
  // Whether the stored line changed; rows beyond the visible ones are ignored.
  bool update_row(size_t row, std::string_view text);
  bool update_footer(std::string_view text);
  bool update_header(std::string_view text);
  // Rows added below the last one; on screen they are written where the blank line and the
  // footer stood, the footer below them, with the lines changed since the last frame, in one
  // write. Rows past the terminal's reach are counted but not shown.
  Result<void> append_rows(const std::vector<std::string>& rows);
  // One frame: the changed lines rewritten top to bottom, in one write.
  Result<void> repaint_dirty_rows();
  // The final rows (all of them) and footer; repaints, or reprints the whole table when the
  // screen was too short for it.
  Result<void> update(const std::vector<std::string>& rows, std::string_view footer);
  // Clears the lines from the header (at most `height` - 1 lines above the home position: a
  // screen that shrank keeps the rest in its scrollback) to the home position and leaves the
  // cursor on the header's line; nothing when never drawn.
  Result<void> erase(size_t height);
  // A table fitted to the screen leaves its cursor on the line below it for what follows.
  Result<void> leave();

  const std::vector<std::string>& lines() const { return lines_; }
  size_t visible_rows() const { return visible_rows_; }
  size_t total_rows() const { return total_rows_; }
  bool displayed() const { return displayed_; }
  size_t width() const { return width_; }
  std::optional<size_t> height() const { return height_; }
  const std::optional<ScreenFit>& fit() const { return fit_; }

 private:
  std::string fit_line(std::string_view text) const;
  std::string fit_footer(std::string_view text) const;
  size_t footer_index() const { return lines_.size() - 1; }
  // Terminal lines from the header down to the home position's line (not counting it).
  size_t screen_lines() const;
  // Rows the screen leaves room for.
  size_t row_room() const;
  // The lines from `first` down, written as drawn, and the reserve (not for a screen fit).
  void add_lines_from(size_t first);
  // Appends to the frame being built.
  void add_text(std::string_view text);
  void add_reserve();
  // Moves the frame's cursor from line `at` to line `to` (counted from the header).
  void add_move(size_t& at, size_t to);
  Result<void> paint_frame(bool footer_clears_below);
  Result<void> send_frame();

  std::vector<std::string> lines_;
  std::vector<size_t> dirty_;
  size_t width_;
  size_t visible_rows_;
  size_t total_rows_;
  std::optional<size_t> height_;
  std::optional<ScreenFit> fit_;
  bool displayed_ = false;
  bool in_use_ = false;  // re-entrant use is a broken invariant
  size_t footer_on_screen_ = 1;  // terminal lines of the footer as drawn
  TableOutput out_;
  std::string frame_;
};

// The terminal sequences the table uses.
using styling::cursor::kClearLine;
using styling::cursor::kClearToEnd;
using styling::cursor::kColumnOne;

}  // namespace qv::commands::listing::progressive_table

namespace qv::commands::listing::collect {

// The progress state beside the live table, and the drain's sink over it: the rows that got
// results since the last frame are drawn in full with the next frame (the drain paces them),
// the footer counts results, the reveal turns blanks into "·", a stall names what is waited
// for. Repaint failures are only logged; later repaints try again with the lines as they
// then are.
class ProgressiveSink {
 public:
  ProgressiveSink(progressive_table::ProgressiveTable& table, const layout::ListLayout& layout, std::string summary,
                  const ExpectedResults& expected, size_t rows);

  void operator()(const DrainEvent& event, const std::vector<ListItem>& items);
  // The sink as the drain takes it (refers to this object).
  ProgressSink sink();

  const std::string& placeholder() const { return placeholder_; }
  const std::vector<bool>& has_result() const { return has_result_; }
  size_t received() const { return received_; }
  bool overflow() const { return overflow_; }

 private:
  void repaint();

  progressive_table::ProgressiveTable& table_;
  const layout::ListLayout& layout_;
  std::string summary_;
  const ExpectedResults& expected_;
  std::vector<bool> has_result_;
  std::vector<bool> pending_;         // in `pending_rows_`
  std::vector<size_t> pending_rows_;  // changed since the last frame, in the order of change
  std::string placeholder_ = " ";
  size_t received_ = 0;
  bool overflow_ = false;
  bool first_result_seen_ = false;
};

// Prints the final table once the results are in: completes the live table when there is
// one, else writes the header and rows to stdout and the footer (after a blank line) to
// stderr. With QUORVEL_FIRST_OUTPUT set only the header line is written, and the result is
// true: the collection stops without further output. A reader that closed the pipe loses
// the remaining lines silently.
Result<bool> print_final_table(std::string_view header, const std::vector<std::string>& rows,
                               std::string_view footer, progressive_table::ProgressiveTable* live);

}  // namespace qv::commands::listing::collect
