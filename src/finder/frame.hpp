#pragma once
// Frames of the finder's lines: a region of the terminal below the cursor, redrawn by
// writing only the lines that changed since the last frame, as one text.

#include <cstddef>
#include <string>
#include <vector>

namespace qv::finder {

class FrameWriter {
 public:
  // The text that makes room for `height` lines below the cursor and puts the cursor on the
  // region's first line. Every line counts as changed afterwards.
  std::string enter(size_t height);
  // The text that draws `lines` (one entry per region line, each already cut to the width)
  // and leaves the cursor at (`cursor_line`, `cursor_column`); "" when nothing changed.
  std::string frame(const std::vector<std::string>& lines, size_t cursor_line, size_t cursor_column);
  // The text that clears the region and leaves the cursor at its first line.
  std::string leave() const;
  void invalidate();
  size_t height() const { return shown_.size(); }

 private:
  std::string move_to(size_t line);
  std::vector<std::string> shown_;
  std::vector<bool> valid_;
  size_t line_ = 0, column_ = 0;
};

}  // namespace qv::finder
