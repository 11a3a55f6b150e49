/*
 * Keeps a table on the terminal and repaints it in place while results come in. ProgressiveTable
 * holds the wanted text in lines_ (header, rows, an optional blank line, footer) and the changed
 * indexes in dirty_; painting turns these into one frame of text and cursor moves that leaves the
 * cursor at a known home position. Until draw has put the table on the screen, the row, header and
 * footer updates alter the stored lines only. ProgressiveSink sits in front: it notes row changes,
 * renders them when results settle and asks for a repaint. print_final_table writes the finished
 * rows, through the live table if there is one.
 */
#include "commands/listing/progressive_table.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "commands/listing/collect/messages.hpp"
#include "commands/listing/render.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "trace/emit.hpp"
#include "styling/ansi.hpp"
#include "styling/color.hpp"
#include "styling/line.hpp"
#include "styling/terminal.hpp"
#include "utils/io_error.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::progressive_table {

namespace {

// errno is read straight after the failed write, before another call can change it. Any status
// other than Failed counts as success.
Result<void> status_result(output::WriteStatus s) {
  // A terminal does not close like a pipe; a reader that went away loses the lines quietly.
  if (s == output::WriteStatus::Failed) return utils::os_error(errno);
  return {};
}

// Stops on re-entrant use: the table belongs to the one draining thread.
class UseGuard {
 public:
  // A plain flag, not a lock: it catches a table method called from inside another one, but does
  // not keep two threads apart. A method that holds the guard must not call another that takes it.
  explicit UseGuard(bool& flag) : flag_(flag) {
    if (flag_) {
      std::fputs("internal error: progressive table used re-entrantly\n", stderr);
      std::abort();
    }
    flag_ = true;
  }
  ~UseGuard() { flag_ = false; }
  UseGuard(const UseGuard&) = delete;
  UseGuard& operator=(const UseGuard&) = delete;

 private:
  bool& flag_;
};


// Empty text counts as one line, since an empty footer still takes up a line on the screen.
size_t count_lines(std::string_view text) {
  size_t n = 1;
  for (char c : text)
    if (c == '\n') ++n;
  return n;
}

}  // namespace


TableOutput stdout_output() {
  TableOutput out;
  out.write = [](std::string_view t) { return status_result(output::write_stdout_raw(t)); };
  out.flush = [] { return output::flush_stdout(); };
  // Plain output loses the colours of the table text but keeps the cursor moves, see add_text.
  out.plain = !styling::color_enabled(1);
  return out;
}

std::optional<size_t> stdout_terminal_height() {
  // Without a height row_room sets no limit, and the table then holds all of its rows.
  if (::isatty(1) != 1) return std::nullopt;
  auto size = styling::terminal_size();
  if (!size || !size->rows) return std::nullopt;
  return size->rows;
}

ProgressiveTable::ProgressiveTable(std::string_view header, const std::vector<std::string>& rows,
                                   std::string_view footer, size_t width, std::optional<size_t> height,
                                   TableOutput output)
    : width_(width), total_rows_(rows.size()), height_(height), out_(std::move(output)) {
  // Rows past the limit are left out of lines_ but stay counted in total_rows_. That difference
  // later tells update to print the whole table again.
  visible_rows_ = std::min(row_room(), rows.size());
  lines_.reserve(visible_rows_ + 3);
  lines_.push_back(fit_line(header));
  for (size_t i = 0; i < visible_rows_; ++i) lines_.push_back(fit_line(rows[i]));
  lines_.emplace_back();
  lines_.push_back(fit_footer(footer));
}

ProgressiveTable::ProgressiveTable(std::string_view header, const std::vector<std::string>& rows,
                                   std::string_view footer, size_t width, size_t height, ScreenFit fit,
                                   TableOutput output)
    : width_(width), total_rows_(rows.size()), height_(height), fit_(fit), out_(std::move(output)) {
  visible_rows_ = std::min(row_room(), rows.size());
  lines_.reserve(visible_rows_ + 3);
  lines_.push_back(fit_line(header));
  for (size_t i = 0; i < visible_rows_; ++i) lines_.push_back(fit_line(rows[i]));
  // The blank line is optional here, so the footer has no fixed distance from the last row and is
  // taken from the end of lines_.
  if (fit.blank) lines_.emplace_back();
  lines_.push_back(fit_footer(footer));
}

size_t ProgressiveTable::row_room() const {
  if (fit_) return fit_->rows;
  // With a height of 24 there is room for 18 rows: header, blank and footer bring the table to 21
  // lines, the home line is the 22nd and the reserve takes the last two. Below 6 the subtraction
  // would wrap round, so no rows are shown.
  if (!height_) return std::numeric_limits<size_t>::max();
  // Three lines besides the rows (header, blank, footer) and the reserve below.
  return *height_ >= 6 ? *height_ - 6 : 0;
}

std::string ProgressiveTable::fit_line(std::string_view text) const {
  // A line break would make two terminal lines of one table line: show it escaped.
  std::string one_line;
  one_line.reserve(text.size());
  for (char c : text) {
    if (c == '\n') one_line += "\\n";
    else if (c == '\r') one_line += "\\r";
    else one_line += c;
  }
  // Cut to the width so that the terminal does not wrap it. Cursor moves count one screen line for
  // each entry above the footer, and a wrapped line would throw them off.
  return styling::line::truncate_to_width(one_line, width_);
}

std::string ProgressiveTable::fit_footer(std::string_view text) const {
  std::vector<std::string> pieces;
  // The footer keeps its line breaks, so each piece is fitted by itself. The result is still one
  // entry of lines_, though it may cover several screen lines.
  for (auto piece : utils::split(text, '\n')) pieces.push_back(fit_line(piece));
  return utils::join(pieces, "\n");
}

size_t ProgressiveTable::screen_lines() const {
  // A screen fit's home is the footer's last line itself.
  return lines_.size() - 1 + footer_on_screen_ - (fit_ ? 1 : 0);
}

// Table text goes through here, while cursor and clear sequences are appended to frame_ directly,
// so stripping the text leaves the repainting intact.
void ProgressiveTable::add_text(std::string_view text) {
  if (out_.plain && text.find('\x1b') != std::string_view::npos)
    frame_ += styling::ansi::strip(text);
  else
    frame_ += text;
}

void ProgressiveTable::add_reserve() {
  // The two line feeds make the terminal scroll now if it has to, and the move back up leaves two
  // free lines under the home line. A screen fit has its home on the footer and takes no reserve.
  if (fit_) return;
  frame_ += "\n\n";
  frame_ += styling::cursor::up(2);
}

void ProgressiveTable::add_lines_from(size_t first) {
  for (size_t line = first; line < lines_.size(); ++line) {
    add_text(lines_[line]);
    // In a screen fit the footer gets no line feed, as one on the bottom line of the screen would
    // scroll the header away.
    if (!fit_ || line + 1 < lines_.size()) frame_ += '\n';
  }
  add_reserve();
}

// Moves between screen lines counted from the header and records the new place in `at`: from 6 to
// 2 goes up 4, from 2 to 4 is two line feeds. The column is not tracked, so kColumnOne must follow
// before text is written.
void ProgressiveTable::add_move(size_t& at, size_t to) {
  if (to < at)
    frame_ += styling::cursor::up(at - to);
  else
    frame_.append(to - at, '\n');
  at = to;
}

Result<void> ProgressiveTable::send_frame() {
  std::string frame;
  // The buffer is emptied before the write, so a failed frame is dropped and does not mix with the
  // next one.
  frame.swap(frame_);
  if (frame.empty()) return {};
  if (auto r = out_.write(frame); !r) return r;
  return out_.flush();
}

Result<void> ProgressiveTable::draw() {
  UseGuard guard(in_use_);
  if (displayed_) return {};
  add_lines_from(0);
  if (auto r = send_frame(); !r) return r;
  // Set after a successful send: if it failed, the table still counts as not displayed and draw
  // can be tried again.
  footer_on_screen_ = count_lines(lines_.back());
  displayed_ = true;
  return {};
}

bool ProgressiveTable::update_row(size_t row, std::string_view text) {
  UseGuard guard(in_use_);
  if (row >= visible_rows_) return false;
  std::string fitted = fit_line(text);
  // Compared after fitting, so a change beyond the cut edge causes no repaint.
  if (lines_[row + 1] == fitted) return false;
  lines_[row + 1] = std::move(fitted);
  if (displayed_) dirty_.push_back(row + 1);
  return true;
}

bool ProgressiveTable::update_footer(std::string_view text) {
  UseGuard guard(in_use_);
  std::string fitted = fit_footer(text);
  if (lines_.back() == fitted) return false;
  lines_.back() = std::move(fitted);
  if (displayed_) dirty_.push_back(footer_index());
  return true;
}

bool ProgressiveTable::update_header(std::string_view text) {
  UseGuard guard(in_use_);
  std::string fitted = fit_line(text);
  if (lines_.front() == fitted) return false;
  lines_.front() = std::move(fitted);
  if (displayed_) dirty_.push_back(0);
  return true;
}

Result<void> ProgressiveTable::append_rows(const std::vector<std::string>& rows) {
  UseGuard guard(in_use_);
  // Counts the new rows that find no room too, so that update can see that some are missing from
  // the screen.
  total_rows_ += rows.size();
  const size_t first_new = visible_rows_ + 1;  // the line of the blank before the footer
  // Taken before lines_ grows, because the cursor still stands at the home of the old table.
  const size_t at_home = screen_lines();
  // The inner min keeps the difference from wrapping below zero. With room for 18 and 15 rows
  // visible, 5 new rows give min(5, 3) = 3.
  const size_t shown = std::min(rows.size(), row_room() - std::min(row_room(), visible_rows_));
  if (shown == 0) return displayed_ ? paint_frame(false) : Result<void>{};
  std::vector<std::string> added;
  for (size_t i = 0; i < shown; ++i) added.push_back(fit_line(rows[i]));
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first_new), added.begin(), added.end());
  visible_rows_ += shown;
  if (!displayed_) return {};
  // From the old blank line down everything is written again; the lines above that changed
  // follow in the same frame.
  std::erase_if(dirty_, [&](size_t line) { return line >= first_new; });
  frame_ += styling::cursor::up(at_home - first_new);
  frame_ += kColumnOne;
  frame_ += kClearToEnd;
  add_lines_from(first_new);
  // paint_frame works out its starting position from this count, so it must first match the footer
  // just written.
  footer_on_screen_ = count_lines(lines_.back());
  return paint_frame(false);
}

Result<void> ProgressiveTable::repaint_dirty_rows() {
  UseGuard guard(in_use_);
  return paint_frame(false);
}

Result<void> ProgressiveTable::paint_frame(bool footer_clears_below) {
  std::vector<size_t> dirty;
  dirty.swap(dirty_);
  // A line changed twice is written once, as it is now.
  std::sort(dirty.begin(), dirty.end());
  // unique needs equal indexes side by side. The sorted order also paints from top to bottom with
  // the footer last, so a footer that changes its height cannot shift a line still to be painted.
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  size_t at = screen_lines();  // the home position
  for (size_t c : dirty) {
    const std::string& line = lines_[c];
    add_move(at, c);
    frame_ += kColumnOne;
    // The short way further down clears a single line, which suits a footer that had one line and
    // still has one. When the old or the new footer is longer, the home position may move as well.
    if (c == footer_index() &&
        (fit_ || footer_clears_below || footer_on_screen_ != 1 || count_lines(line) != 1)) {
      // A footer of several lines is rewritten from its first line to the end of the screen.
      frame_ += kClearToEnd;
      add_text(line);
      if (!fit_) frame_ += '\n';
      // Must come before screen_lines is asked again, so that `at` becomes the home below the new
      // footer and not the old one.
      footer_on_screen_ = count_lines(line);
      add_reserve();
      at = screen_lines();
      continue;
    }
    frame_ += kClearLine;
    add_text(line);
  }
  // With nothing dirty this adds nothing, and a plain repaint then sends no output at all.
  add_move(at, screen_lines());
  return send_frame();
}

Result<void> ProgressiveTable::erase(size_t height) {
  UseGuard guard(in_use_);
  if (!displayed_) return {};
  // Line by line: a terminal may keep a screen cleared at once from its top in its scrollback.
  const size_t lines = std::min(screen_lines(), height > 0 ? height - 1 : 0);
  frame_ += styling::cursor::up(lines);
  frame_ += kColumnOne;
  for (size_t i = 0; i < lines; ++i) {
    frame_ += kClearLine;
    frame_ += '\n';
  }
  frame_ += kClearLine;
  frame_ += styling::cursor::up(lines);
  // lines_ is kept, so draw can put the table up again with the updates made in between.
  displayed_ = false;
  return send_frame();
}

Result<void> ProgressiveTable::leave() {
  UseGuard guard(in_use_);
  // In a screen fit the cursor rests on the footer, and a line feed takes it below so that later
  // output does not run into the text. Other tables already end below their footer.
  if (!fit_ || !displayed_) return {};
  frame_ += '\n';
  return send_frame();
}

Result<void> ProgressiveTable::update(const std::vector<std::string>& rows, std::string_view footer) {
  if (visible_rows_ < total_rows_) {
    UseGuard guard(in_use_);
    // The screen was too short: print the whole table again from the header down.
    frame_ += styling::cursor::up(screen_lines());
    frame_ += kColumnOne;
    frame_ += kClearToEnd;
    std::vector<std::string> final_lines;
    final_lines.push_back(lines_.front());
    for (const auto& row : rows) final_lines.push_back(fit_line(row));
    final_lines.emplace_back();
    final_lines.push_back(fit_footer(footer));
    for (const auto& line : final_lines) {
      add_text(line);
      frame_ += '\n';
    }
    add_reserve();
    lines_ = std::move(final_lines);
    // Every row is in lines_ now, so the counts agree and a later call repaints in place.
    visible_rows_ = total_rows_ = rows.size();
    footer_on_screen_ = count_lines(lines_.back());
    dirty_.clear();
    return send_frame();
  }
  for (size_t i = 0; i < rows.size(); ++i) update_row(i, rows[i]);
  update_footer(footer);
  // Taken after the calls above, because update_row and update_footer take the guard themselves
  // and would abort under one held here.
  UseGuard guard(in_use_);
  // The final footer clears what stood below it.
  return paint_frame(true);
}

}  // namespace qv::commands::listing::progressive_table

namespace qv::commands::listing::collect {

namespace {
constexpr std::string_view kSinkLogTarget = "quorvel::commands::list::progressive_table";
}

ProgressiveSink::ProgressiveSink(progressive_table::ProgressiveTable& table, const layout::ListLayout& layout,
                                 std::string summary, const ExpectedResults& expected, size_t rows)
    : table_(table),
      layout_(layout),
      summary_(std::move(summary)),
      expected_(expected),
      has_result_(rows, false),
      pending_(rows, false) {}

// The returned function holds a pointer to this object, which must therefore outlive it.
ProgressSink ProgressiveSink::sink() {
  return [this](const DrainEvent& event, const std::vector<ListItem>& items) { (*this)(event, items); };
}

void ProgressiveSink::repaint() {
  // A failure is logged and not passed on, so the handling of events continues without the frame.
  if (auto r = table_.repaint_dirty_rows(); !r)
    logging::log(logging::Level::Debug, kSinkLogTarget, "Progressive table flush failed: {}", r.error().full_message());
}

// RowChanged only notes the row; ResultsSettled renders the noted rows and repaints once for all
// of them. Row numbers index has_result_ and pending_ without a check, so they must be below the
// `rows` given at construction.
void ProgressiveSink::operator()(const DrainEvent& event, const std::vector<ListItem>& items) {
  if (const auto* changed = std::get_if<RowChanged>(&event)) {
    // Drawn with the next frame, rendered once however many results it got meanwhile.
    if (!first_result_seen_) {
      first_result_seen_ = true;
      trace::emit::instant_event("First result received");
    }
    has_result_[changed->row] = true;
    // The flag keeps a row from being listed twice: three results for row 4 before the next frame
    // add one entry.
    if (!pending_[changed->row]) {
      pending_[changed->row] = true;
      pending_rows_.push_back(changed->row);
    }
    if (changed->counted) ++received_;
    // Stays set once more results were counted than expected; nothing in this handler clears it.
    if (received_ > expected_.expected_total()) overflow_ = true;
    return;
  }
  if (std::holds_alternative<ResultsSettled>(event)) {
    // The footer and the rows are only stored here and go out together in the one frame that
    // repaint sends.
    table_.update_footer(progress_line(summary_, std::pair{received_, expected_.expected_total()}));
    for (size_t row : pending_rows_) {
      pending_[row] = false;
      table_.update_row(row, render::render_item_string(layout_, items[row], placeholder_));
    }
    pending_rows_.clear();
    repaint();
    return;
  }
  if (std::holds_alternative<RevealPlaceholders>(event)) {
    // Stored now, drawn with the frame that follows.
    placeholder_ = "·";
    const auto lines = render::render_rows(layout_, items, has_result_, placeholder_);
    for (size_t i = 0; i < lines.size(); ++i) table_.update_row(i, lines[i]);
    // All rows were just rendered from `items`, so those noted earlier need no second rendering.
    for (size_t row : pending_rows_) pending_[row] = false;
    pending_rows_.clear();
    return;
  }
  if (const auto* stall = std::get_if<Stalled>(&event))
    if (table_.update_footer(stall_line(summary_, received_, expected_.expected_total(), *stall))) repaint();
}

// Returns true when output stops after the header, as the first_output test variable asks, and
// false once the whole table was written. Without a live table the rows go to stdout and the
// footer to stderr, so redirected stdout holds just the header and rows.
Result<bool> print_final_table(std::string_view header, const std::vector<std::string>& rows,
                               std::string_view footer, progressive_table::ProgressiveTable* live) {
  if (utils::test_variables().first_output) {
    output::println(header);
    return true;
  }
  if (live) {
    if (auto r = live->update(rows, footer); !r) return std::move(r).error();
    return false;
  }
  output::println(header);
  for (const auto& row : rows) output::println(row);
  output::eprintln("\n" + std::string(footer));
  return false;
}

}  // namespace qv::commands::listing::collect
