/*
 * Reads the keys that end a watch and shapes the footer and table to the screen. `watched_footer`
 * builds the whole footer, `plan_screen` takes its line count and decides how many lines and rows
 * fit, and `planned_footer` then cuts the text to that plan, so they are used in that order.
 */
#include "commands/list/watch/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "commands/list/watch/table_watch.hpp"
#include "finder/keys.hpp"
#include "styling/cursor.hpp"
#include "styling/format.hpp"
#include "styling/line.hpp"
#include "styling/wraps.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::watch {
namespace {

bool ends_watch(const finder::Key& key) {
  return key.name == "esc" || key.name == "ctrl-c" || (key.name == "char" && (key.text == "q" || key.text == "Q"));
}

}  // namespace

void keep_output_processing(int fd) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) return;
  modes.c_oflag |= OPOST | ONLCR;
  tcsetattr(fd, TCSANOW, &modes);
}

bool read_keys(int fd, std::string& pending) {
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return n == 0;  // the terminal went away
  pending.append(buf, size_t(n));
  // One read can bring several keys, or only the start of one. Each decoded key is taken off the
  // front; when nothing can be consumed, the rest waits in `pending` for the next read.
  while (!pending.empty()) {
    auto decoded = finder::decode_key(pending, false);
    if (decoded.consumed == 0) break;
    pending.erase(0, decoded.consumed);
    if (decoded.status == finder::Decoded::Status::Key && ends_watch(decoded.key)) return true;
  }
  return false;
}

std::string watched_footer(const std::function<std::string(size_t room)>& summary, size_t width,
                           const std::vector<std::string>& problems) {
  const std::string note = " " + refreshed_note(std::time(nullptr));
  const size_t note_width = styling::line::display_width(note);
  // With a note 21 columns wide, a width of 100 leaves the summary 79; at 41 or less it still gets
  // 20.
  const size_t room = width > note_width + 20 ? width - note_width : 20;
  std::string text = summary(room);
  text += styling::dim(note);
  if (problems.empty()) return text;
  for (const auto& line : styling::format::wrap_styled_line("refresh failed: " + utils::join(problems, "; "),
                                                            width > 4 ? width - 2 : 2))
    text += "\n  " + styling::dim(line);
  return text;
}

ScreenPlan plan_screen(size_t height, size_t footer_lines) {
  ScreenPlan plan;
  const size_t below_header = height > 1 ? height - 1 : 0;
  // The first row is set aside only when a footer line fits too, which also keeps the subtraction
  // below from wrapping around. For 24 lines and a footer of 2: 23 below the header, 1 first row,
  // 20 left, one of them blank, so 20 rows.
  const size_t first_row = below_header >= 2 ? 1 : 0;
  plan.footer_lines = std::max<size_t>(1, std::min(footer_lines, below_header - first_row));
  size_t left = below_header > first_row + plan.footer_lines ? below_header - first_row - plan.footer_lines : 0;
  plan.fit.blank = left >= 2;  // only where a row still fits beside it
  if (plan.fit.blank) --left;
  plan.fit.rows = first_row + left;
  return plan;
}

std::string planned_footer(const std::string& footer, const ScreenPlan& plan) {
  auto lines = utils::split(footer, '\n');
  if (lines.size() <= plan.footer_lines) return footer;
  // The early return guarantees at least as many lines as are kept, so the iterator stays in
  // range.
  std::vector<std::string> kept(lines.end() - static_cast<std::ptrdiff_t>(plan.footer_lines), lines.end());
  return utils::join(kept, "\n");
}

}  // namespace qv::commands::list::watch
