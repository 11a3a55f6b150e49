#include "toml/error.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "utils/text.hpp"

namespace qv::toml {

namespace {

// Start of the line that holds `index` (the line feed at `index` itself ends that line).
size_t line_start_of(std::string_view text, size_t index) {
  if (index == 0) return 0;
  size_t k = text.rfind('\n', index - 1);
  return k == std::string_view::npos ? 0 : k + 1;
}
}  // namespace

Position position_of(std::string_view text, size_t offset) {
  if (text.empty()) return {1, 1};
  size_t index = std::min(offset, text.size() - 1);
  size_t line_start = line_start_of(text, index);
  size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + line_start, '\n'));
  return {line, 1 + utils::code_point_count(text.substr(line_start, index - line_start))};
}

std::string render_error(std::string_view text, Span span, std::string_view message) {
  Position pos = position_of(text, span.start);
  size_t start = text.empty() ? 0 : std::min(span.start, text.size() - 1);
  // The quoted line: split at line feeds only.
  size_t line_start = line_start_of(text, start);
  size_t line_end = text.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = text.size();
  std::string_view line = text.substr(line_start, line_end - line_start);
  // A CR that ends the line stays as it is; other control characters are escaped.
  bool cr = !line.empty() && line.back() == '\r';
  std::string shown = utils::escape_for_display(cr ? line.substr(0, line.size() - 1) : line);
  if (cr) shown.push_back('\r');
  size_t lead = start >= line_start ? start - line_start : 0;
  size_t caret_at = utils::code_point_count(utils::escape_for_display(line.substr(0, std::min(lead, line.size())))) + 1;
  size_t room = line.size() > pos.column - 1 ? line.size() - (pos.column - 1) : 0;
  size_t carets = std::max<size_t>(1, std::min(span.size(), room));

  std::string num = std::to_string(pos.line);
  std::string gutter(num.size() + 1, ' ');
  std::string out = fmt::format("TOML parse error at line {}, column {}\n", pos.line, pos.column);
  out.append(gutter).append("|\n");
  out.append(num).append(" | ").append(shown).append("\n");
  out.append(gutter).append("|").append(caret_at, ' ').append(carets, '^').append("\n");
  out.append(utils::escape_for_display(message)).append("\n");
  return out;
}

}  // namespace qv::toml
