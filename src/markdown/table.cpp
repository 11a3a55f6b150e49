// The pipe-table layout: columns sized to their widest cell, shrunk in turn from the widest
// when the table would not fit, long cells wrapped inside their column (a word wider than
// its column cut short).
#include <algorithm>

#include "markdown/markdown.hpp"
#include "styling/format.hpp"
#include "styling/line.hpp"
#include "styling/style.hpp"

namespace qv::markdown {

namespace {

const styling::Style kCode = styling::Style().dim();
// Columns are not shrunk below this unless their cells are narrower.
constexpr size_t kMinColumn = 10;

bool is_punctuation(char c) { return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~'); }

// The cells of one row: bars outside code spans separate them; a backslash before
// punctuation keeps that character as text.
std::vector<std::string> split_row(std::string_view row) {
  if (row.starts_with('|')) row.remove_prefix(1);
  if (row.ends_with('|') && !row.ends_with("\\|")) row.remove_suffix(1);
  std::vector<std::string> cells(1);
  bool in_code = false;
  for (size_t i = 0; i < row.size(); ++i) {
    char c = row[i];
    if (!in_code && c == '\\' && i + 1 < row.size() && is_punctuation(row[i + 1])) {
      cells.back() += c;
      cells.back() += row[++i];
      continue;
    }
    if (c == '`') in_code = !in_code;
    if (c == '|' && !in_code) {
      cells.emplace_back();
      continue;
    }
    cells.back() += c;
  }
  return cells;
}

// A cell's text for display: code spans dim, "**" dropped, escapes resolved, trimmed.
std::string render_cell(std::string_view cell) {
  while (!cell.empty() && cell.front() == ' ') cell.remove_prefix(1);
  while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
  std::string out;
  for (size_t i = 0; i < cell.size(); ++i) {
    char c = cell[i];
    if (c == '\\' && i + 1 < cell.size() && is_punctuation(cell[i + 1])) {
      out += cell[++i];
    } else if (c == '`') {
      size_t close = cell.find('`', i + 1);
      size_t end = close == std::string_view::npos ? cell.size() : close;
      out += styling::paint(kCode, cell.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? cell.size() : close;
    } else if (cell.compare(i, 2, "**") == 0) {
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

bool is_separator(const std::vector<std::string>& cells) {
  for (const auto& c : cells) {
    bool dash = false;
    for (char ch : c) {
      if (ch == '-') dash = true;
      else if (ch != ':' && ch != ' ') return false;
    }
    if (!dash) return false;
  }
  return true;
}

// The widest word of a rendered cell.
size_t widest_word(std::string_view cell) {
  size_t widest = 0, start = 0;
  while (start <= cell.size()) {
    size_t space = cell.find(' ', start);
    size_t end = space == std::string_view::npos ? cell.size() : space;
    widest = std::max(widest, styling::line::visible_width(cell.substr(start, end - start)));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return widest;
}

// Shares `room` among the columns: a column keeps its natural width when that is within
// an even share of what is left, narrowest first; the rest split what remains. No column
// gets less than its floor while the floors of the columns after it still fit. The floor
// is the column's widest word (at least kMinColumn) when all of those fit, so that no word
// is broken; else kMinColumn; else an even share of the room.
std::vector<size_t> fit_columns(const std::vector<size_t>& natural, const std::vector<size_t>& words, size_t room) {
  size_t total = 0;
  for (size_t w : natural) total += w;
  if (total <= room) return natural;
  size_t n = natural.size();
  auto floors_for = [&](auto floor_of) {
    std::vector<size_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = std::min(natural[i], floor_of(i));
    return out;
  };
  auto sum = [](const std::vector<size_t>& v) {
    size_t t = 0;
    for (size_t x : v) t += x;
    return t;
  };
  std::vector<size_t> floor = floors_for([&](size_t i) { return std::max(kMinColumn, words[i]); });
  if (sum(floor) > room) floor = floors_for([](size_t) { return kMinColumn; });
  if (sum(floor) > room) floor = floors_for([&](size_t) { return std::max<size_t>(room / n, 1); });

  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return natural[a] < natural[b]; });
  size_t rest_floor = sum(floor);
  std::vector<size_t> out(n);
  size_t left = room;
  for (size_t k = 0; k < n; ++k) {
    size_t c = order[k];
    rest_floor -= floor[c];
    size_t share = std::max(left / (n - k), floor[c]);
    size_t w = std::min(natural[c], share);
    w = std::max(floor[c], std::min(w, left > rest_floor ? left - rest_floor : 0));
    out[c] = w;
    left = left > w ? left - w : 0;
  }
  return out;
}

std::string rule(const std::vector<size_t>& widths) {
  std::string out = " ";
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i) out += ' ';
    for (size_t k = 0; k < widths[i] + 2; ++k) out += "─";
  }
  return out;
}

void trim_end(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// The output lines of one table row, its cells wrapped to their columns.
std::vector<std::string> row_lines(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
  std::vector<std::vector<std::string>> wrapped;
  size_t height = 1;
  for (size_t i = 0; i < widths.size(); ++i) {
    const std::string& cell = i < cells.size() ? cells[i] : std::string();
    auto rows = styling::line::visible_width(cell) > widths[i] ? styling::format::wrap_styled_line(cell, widths[i])
                                                                 : std::vector<std::string>{cell};
    // A word wider than its column, or a column too narrow to wrap in, is cut short.
    for (auto& row : rows)
      if (styling::line::visible_width(row) > widths[i]) row = styling::line::truncate_to_width(row, widths[i]);
    height = std::max(height, rows.size());
    wrapped.push_back(std::move(rows));
  }
  std::vector<std::string> out;
  for (size_t r = 0; r < height; ++r) {
    std::string line = " ";
    for (size_t i = 0; i < widths.size(); ++i) {
      if (i) line += ' ';
      std::string text = r < wrapped[i].size() ? wrapped[i][r] : std::string();
      size_t w = styling::line::visible_width(text);
      line += ' ' + text + std::string(widths[i] > w ? widths[i] - w : 0, ' ') + ' ';
    }
    trim_end(line);
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

std::vector<std::string> format_table(std::string_view table, size_t width) {
  std::vector<std::vector<std::string>> rows;
  for (auto line : styling::format::split_lines(table)) rows.push_back(split_row(line));
  if (rows.empty()) return {};
  if (rows.size() > 1 && is_separator(rows[1])) rows.erase(rows.begin() + 1);
  size_t columns = 0;
  for (auto& row : rows) {
    for (auto& cell : row) cell = render_cell(cell);
    columns = std::max(columns, row.size());
  }
  std::vector<size_t> natural(columns, 0), words(columns, 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      natural[i] = std::max(natural[i], styling::line::visible_width(row[i]));
      words[i] = std::max(words[i], widest_word(row[i]));
    }
  size_t frame = 3 * columns + 1;
  auto widths = fit_columns(natural, words, width > frame ? width - frame : columns);

  std::vector<std::string> out;
  out.push_back(rule(widths));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (auto& line : row_lines(rows[r], widths)) out.push_back(std::move(line));
    if (r == 0) out.push_back(rule(widths));
  }
  out.push_back(rule(widths));
  return out;
}

}  // namespace qv::markdown
