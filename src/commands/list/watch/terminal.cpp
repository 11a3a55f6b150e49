#include "commands/list/watch/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "commands/list/watch/table_watch.hpp"
#include "finder/keys.hpp"
#include "styling/cursor.hpp"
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
  while (!pending.empty()) {
    auto decoded = finder::decode_key(pending, false);
    if (decoded.consumed == 0) break;
    pending.erase(0, decoded.consumed);
    if (decoded.status == finder::Decoded::Status::Key && ends_watch(decoded.key)) return true;
  }
  return false;
}

std::string watched_footer(const std::function<std::string(size_t room)>& summary, size_t width,
                           const std::optional<std::string>& problem) {
  const std::string note = " " + refreshed_note(std::time(nullptr));
  const size_t note_width = styling::line::display_width(note);
  const size_t room = width > note_width + 20 ? width - note_width : 20;
  std::string text = summary(room);
  text += styling::dim(note);
  if (problem) text += styling::dim(" · refresh failed: " + utils::escape_for_display(*problem));
  return text;
}

Result<void> erase_table(const progressive_table::ProgressiveTable& table, size_t terminal_lines,
                         const progressive_table::TableOutput& out) {
  if (!table.displayed()) return ok();
  const auto& lines = table.lines();
  size_t on_screen = lines.size() - 1 + size_t(std::count(lines.back().begin(), lines.back().end(), '\n')) + 1;
  std::string erase = styling::cursor::up(std::min(on_screen, terminal_lines - 1));
  erase += styling::cursor::kColumnOne;
  erase += styling::cursor::kClearToEnd;
  return out.write(erase);
}

}  // namespace qv::commands::list::watch
