#pragma once
// A small terminal screen model for the bytes of the live table and the picker: text, line
// feeds (as CR LF, the way a terminal's output processing treats them), cursor up and down,
// cursor to a column,
// clear line, clear to the end of the screen; SGR and OSC sequences are skipped. Lines
// scroll off the top once the screen height is reached. Cells are code points.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest {

class ScreenModel {
 public:
  explicit ScreenModel(size_t height = 1000) : height_(height), rows_(height) {}

  void feed(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        i = escape(bytes, i);
        continue;
      }
      if (c == '\n') {
        line_feed();
        col_ = 0;
        ++i;
        continue;
      }
      if (c == '\r') {
        col_ = 0;
        ++i;
        continue;
      }
      size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      put(std::string(bytes.substr(i, len)));
      i += len;
    }
  }

  // The screen's lines, trailing blanks removed, trailing empty lines dropped.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& row : rows_) {
      std::string line;
      for (const auto& cell : row) line += cell.empty() ? " " : cell;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  size_t cursor_row() const { return row_; }
  // Lines that scrolled off the top.
  size_t scrolled() const { return scrolled_; }
  size_t cursor_col() const { return col_; }

 private:
  void put(std::string cell) {
    auto& row = rows_[row_];
    if (row.size() <= col_) row.resize(col_ + 1);
    row[col_++] = std::move(cell);
  }
  void line_feed() {
    if (row_ + 1 < height_) {
      ++row_;
      return;
    }
    rows_.erase(rows_.begin());
    rows_.emplace_back();
    ++scrolled_;
  }
  size_t escape(std::string_view b, size_t i) {
    if (i + 1 >= b.size()) return b.size();
    if (b[i + 1] == '[') {
      size_t j = i + 2;
      while (j < b.size() && (b[j] < 0x40 || b[j] > 0x7e)) ++j;
      if (j >= b.size()) return b.size();
      const std::string params(b.substr(i + 2, j - i - 2));
      size_t n = 0;
      bool any = false;
      for (char d : params) {
        if (d < '0' || d > '9') break;
        n = n * 10 + static_cast<size_t>(d - '0');
        any = true;
      }
      if (!any) n = 1;
      switch (b[j]) {
        case 'A':
          row_ = row_ >= n ? row_ - n : 0;
          break;
        case 'B':
          row_ = std::min(row_ + n, height_ - 1);
          break;
        case 'G':
          col_ = n > 0 ? n - 1 : 0;
          break;
        case 'K':
          rows_[row_].clear();
          break;
        case 'J':
          rows_[row_].resize(std::min(rows_[row_].size(), col_));
          for (size_t r = row_ + 1; r < rows_.size(); ++r) rows_[r].clear();
          break;
        default:
          break;  // SGR and the rest draw nothing
      }
      return j + 1;
    }
    if (b[i + 1] == ']') {
      // OSC, ended by BEL or ST.
      for (size_t j = i + 2; j < b.size(); ++j) {
        if (b[j] == '\a') return j + 1;
        if (b[j] == 0x1b && j + 1 < b.size() && b[j + 1] == '\\') return j + 2;
      }
      return b.size();
    }
    return i + 2;
  }

  size_t height_;
  std::vector<std::vector<std::string>> rows_;
  size_t row_ = 0;
  size_t col_ = 0;
  size_t scrolled_ = 0;
};

}  // namespace qvtest
