/*
 * Builds the escape text that draws and clears a block of terminal lines; it returns strings and
 * leaves writing them to the caller. It remembers each line's last text and the cursor's place,
 * and its vertical moves are relative to that place, so each returned text must be written whole
 * and in order. Entering comes first, because it sizes the block.
 */
#include "finder/frame.hpp"

#include <fmt/format.h>

namespace qv::finder {

std::string FrameWriter::enter(size_t height) {
  if (height == 0) height = 1;
  shown_.assign(height, std::string());
  valid_.assign(height, false);
  line_ = column_ = 0;
  std::string out = "\r";
  // Newlines scroll the terminal when the cursor is near the bottom; height 3 gives two newlines,
  // then two lines up.
  out.append(height - 1, '\n');
  if (height > 1) out += fmt::format("\x1b[{}A", height - 1);
  return out;
}

std::string FrameWriter::move_to(size_t line) {
  std::string out;
  if (line < line_) out = fmt::format("\x1b[{}A", line_ - line);
  if (line > line_) out = fmt::format("\x1b[{}B", line - line_);
  line_ = line;
  return out;
}

std::string FrameWriter::frame(const std::vector<std::string>& lines, size_t cursor_line, size_t cursor_column) {
  std::string out;
  for (size_t i = 0; i < shown_.size(); ++i) {
    const std::string& want = i < lines.size() ? lines[i] : std::string();
    if (valid_[i] && shown_[i] == want) continue;
    out += move_to(i);
    out += "\r\x1b[K";
    out += want;
    shown_[i] = want;
    valid_[i] = true;
    column_ = SIZE_MAX;
  }
  if (cursor_line >= shown_.size()) cursor_line = shown_.empty() ? 0 : shown_.size() - 1;
  if (out.empty() && cursor_line == line_ && cursor_column == column_) return out;
  std::string body = out + move_to(cursor_line) + fmt::format("\x1b[{}G", cursor_column + 1);
  column_ = cursor_column;
  return "\x1b[?25l" + body + "\x1b[?25h";
}

std::string FrameWriter::leave() const {
  std::string out;
  if (line_ > 0) out = fmt::format("\x1b[{}A", line_);
  return out + "\r\x1b[J\x1b[?25h";
}

void FrameWriter::invalidate() { valid_.assign(shown_.size(), false); }

}  // namespace qv::finder
