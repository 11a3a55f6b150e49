/*
 * Turns markdown into styled terminal text in one forward pass over the lines, then recolours
 * legend symbols in the finished string. Fenced lines are collected for render_code_block, runs of
 * table lines go to format_table, and the other lines are styled one by one. Between lines it
 * carries the open fence with its language and lines, and a list marker that a comment sets and
 * the next closed block consumes. render_table enters at the table step and skips the recolouring.
 */
#include "markdown/markdown.hpp"

#include <utf8proc.h>

#include "styling/format.hpp"
#include "styling/highlighting.hpp"
#include "utils/text.hpp"

namespace qv::markdown {

namespace {

using styling::Style;
namespace colors = styling::colors;

// Recolouring finds spans by the exact bytes kDim paints, so format_table, which dims code in its
// cells with its own constant, must keep the same style for symbols there to be found.
const Style kBold = Style().bold();
const Style kDim = Style().dim();
const Style kBoldGreen = Style().bold().fg(colors::green);
const Style kRed = Style().fg(colors::red);
const Style kGreen = Style().fg(colors::green);
const Style kYellow = Style().fg(colors::yellow);
const Style kCyan = Style().fg(colors::cyan);

// The text in the style, closed with the full reset.
std::string span(const Style& style, std::string_view text) { return styling::paint(style, text); }

// Maps one code point at a time, so the result may differ in byte length. A byte that does not
// decode is copied as it stands and the scan moves on by one.
std::string uppercase(std::string_view text) {
  std::string out;
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t i = 0, n = static_cast<utf8proc_ssize_t>(text.size());
  while (i < n) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(bytes + i, n - i, &cp);
    if (len <= 0) {
      out += text[static_cast<size_t>(i)];
      ++i;
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
    i += len;
  }
  return out;
}

// Nothing is trimmed, so an indented row is ordinary text, while a lone "|" counts as a table
// line.
bool is_table_line(std::string_view line) { return !line.empty() && line.front() == '|' && line.back() == '|'; }

bool is_comment(std::string_view line) {
  return line.size() >= 4 && line.starts_with("<!--") && line.ends_with("-->");
}

// A comment "<!-- qv list … -->" announces an example of list output.
bool announces_list_output(std::string_view line) {
  size_t open = line.find("<!--");
  size_t close = line.find("-->", open + 4);
  if (close == std::string_view::npos) return false;
  auto inner = utils::trim(line.substr(open + 4, close - open - 4));
  return inner.size() >= 7 && inner.starts_with("qv list");
}

void append_rows(std::string& out, const std::vector<std::string>& rows) {
  for (const auto& r : rows) {
    out += r;
    out += '\n';
  }
}

// Needs rendered text, where a code span of just "+" has become a dim span. A symbol inside a
// longer span, such as "+1", stays dim.
std::string legend_pass(std::string text) {
  for (std::string_view s : {"+", "!", "?"}) text = recolor_symbol(text, s, kCyan);
  text = recolor_symbol(text, "✘", kRed);
  for (std::string_view s : {"↻", "✗", "⊟", "⊞"}) text = recolor_symbol(text, s, kYellow);
  static const std::pair<std::string_view, Style> kColours[] = {
      {"green", kGreen},  {"blue", Style().fg(colors::blue)},     {"red", kRed},
      {"magenta", Style().fg(colors::magenta)}, {"cyan", kCyan}, {"yellow", kYellow},
      {"gray", Style().fg(colors::bright_black)}};
  auto replace_all = [&](const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size()) text.replace(p, from.size(), to);
  };
  // The word after the sign selects the style: a dim "#" before " green" turns green, while the
  // word itself is left alone.
  for (const auto& [name, style] : kColours)
    replace_all(span(kDim, "#") + " " + std::string(name), span(style, "#") + " " + std::string(name));
  replace_all(span(kDim, "⚠") + " yellow", span(kYellow, "⚠") + " yellow");
  return text;
}

}  // namespace

// Recursion on the inside of the brackets handles nesting: in "[![alt](img)](url)" the inside
// first becomes "!alt", and the outer link then leaves just that.
std::string strip_links(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      out += text[i++];
      continue;
    }
    // The scan starts on the "[" itself, so depth is at least 1 before a "]" is met and the
    // unsigned count cannot wrap.
    size_t depth = 0, close = std::string_view::npos;
    for (size_t j = i; j < text.size(); ++j) {
      if (text[j] == '[') ++depth;
      if (text[j] == ']' && --depth == 0) {
        close = j;
        break;
      }
    }
    if (close == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    std::string inner = strip_links(text.substr(i + 1, close - i - 1));
    if (close + 1 < text.size() && text[close + 1] == '(') {
      size_t paren = text.find(')', close + 2);
      out += inner;
      i = paren == std::string_view::npos ? text.size() : paren + 1;
    } else {
      out += '[' + inner + ']';
      i = close + 1;
    }
  }
  return out;
}

std::string heading_text(std::string_view text) {
  std::string out = strip_links(text);
  // A rendered code span would end in the full reset and cut off the heading's own style, so the
  // backticks are dropped instead.
  std::erase(out, '`');
  return out;
}

std::string unescape_pipes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '|') continue;
    out += text[i];
  }
  return out;
}

std::string render_inline(std::string_view line) {
  std::string text = strip_links(line);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Tested before "**", so asterisks inside a code span stay literal. An unclosed span runs to
    // the end of the line.
    if (text[i] == '`') {
      size_t close = text.find('`', i + 1);
      size_t end = close == std::string::npos ? text.size() : close;
      out += span(kDim, std::string_view(text).substr(i + 1, end - i - 1));
      i = close == std::string::npos ? text.size() : close + 1;
    } else if (text.compare(i, 2, "**") == 0) {
      size_t close = text.find("**", i + 2);
      size_t end = close == std::string::npos ? text.size() : close;
      out += span(kBold, render_inline(std::string_view(text).substr(i + 2, end - i - 2)));
      i = close == std::string::npos ? text.size() : close + 2;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string recolor_symbol(std::string_view text, std::string_view symbol, const styling::Style& target) {
  const std::string from = span(kDim, symbol), to = span(target, symbol);
  std::string out(text);
  // Resuming after the replacement keeps the loop finite even when the target paints the same
  // bytes as the dim span.
  for (size_t p = 0; (p = out.find(from, p)) != std::string::npos; p += to.size()) out.replace(p, from.size(), to);
  return out;
}

std::string render_code_block(const std::vector<std::string>& lines, std::string_view language, bool list_marker,
                              std::optional<size_t> width, bool plain_code) {
  if (plain_code) {
    std::vector<std::string> rows;
    for (const auto& line : lines) {
      auto wrapped = width ? styling::format::wrap_styled_line(line, *width) : std::vector<std::string>{line};
      for (auto& r : wrapped) rows.push_back(span(kDim, r));
    }
    return utils::join(rows, "\n");
  }
  if (language == "sh" || language == "bash") return styling::format::format_bash_with_gutter(utils::join(lines, "\n"));
  if (language == "toml") return styling::highlighting::format_toml(utils::join(lines, "\n"));
  if (language == "console") {
    std::vector<std::string> commands;
    // Drops the prompt, so "$ qv list" is passed on as "qv list"; lines without it are unchanged.
    for (const auto& line : lines) commands.push_back(line.starts_with("$ ") ? line.substr(2) : line);
    return styling::format::format_bash_with_gutter(utils::join(commands, "\n"), list_marker);
  }
  std::vector<std::string> dimmed;
  for (const auto& line : lines) dimmed.push_back(span(kDim, line));
  return styling::format::format_with_gutter(utils::join(dimmed, "\n"));
}

std::string render_markdown(std::string_view text, std::optional<size_t> width, bool plain_code) {
  auto lines = styling::format::split_lines(text);
  std::string out;
  bool in_code = false, list_marker = false;
  std::vector<std::string> code_lines;
  std::string code_language;
  auto close_block = [&] {
    out += render_code_block(code_lines, code_language, list_marker, width, plain_code);
    out += '\n';
    list_marker = false;
    in_code = false;
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.starts_with("```")) {
      if (in_code) {
        close_block();
      } else {
        code_language = std::string(utils::trim(line.substr(3)));
        code_lines.clear();
        in_code = true;
      }
      continue;
    }
    // Code lines are taken before the tests below, so a comment, heading or table row inside a
    // block is shown, not interpreted.
    if (in_code) {
      code_lines.emplace_back(line);
      continue;
    }
    if (is_comment(line)) {
      if (announces_list_output(line)) list_marker = true;
      continue;
    }
    if (is_table_line(line)) {
      std::string table;
      size_t j = i;
      for (; j < lines.size() && is_table_line(lines[j]); ++j) {
        if (j > i) table += '\n';
        // A bar inside a code span stays in its cell without an escape, and the table code prints
        // such spans verbatim, so a backslash left here would show.
        table += unescape_pipes(strip_links(lines[j]));
      }
      // The loop's own increment then lands on the first line after the table: rows 4 to 6 leave j
      // at 7 and i at 6.
      i = j - 1;
      append_rows(out, format_table(table, width.value_or(kTableWidth)));
      continue;
    }
    if (line == "---" || line == "***" || line == "___") {
      std::string rule;
      for (size_t k = 0; k < width.value_or(kRuleWidth); ++k) rule += "─";
      out += span(kDim, rule) + "\n";
      continue;
    }
    // Each prefix includes its blank, so no line matches two levels; "#####" or a "#" without a
    // blank falls through to plain text.
    if (line.starts_with("#### ")) {
      out += span(kBold, heading_text(line.substr(5))) + "\n";
    } else if (line.starts_with("### ")) {
      out += span(kGreen, heading_text(line.substr(4))) + "\n";
    } else if (line.starts_with("## ")) {
      out += span(kBoldGreen, heading_text(line.substr(3))) + "\n";
    } else if (line.starts_with("# ")) {
      // Capitals are made before painting, because the escape sequences end in a lower-case "m".
      out += span(kGreen, uppercase(heading_text(line.substr(2)))) + "\n";
    } else {
      std::string rendered = render_inline(line);
      if (width)
        append_rows(out, styling::format::wrap_styled_line(rendered, *width));
      else
        out += rendered + "\n";
    }
  }
  // A fence still open at the end of the text is rendered as if it had been closed.
  if (in_code) close_block();
  return legend_pass(std::move(out));
}

std::string render_table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  std::string table = styling::format::markdown_table_row(headers) + "\n|";
  // format_table drops the second row when it looks like a separator. Writing one here,
  // "|---|---|" for two headers, keeps a first data row made of dashes from being dropped in its
  // place.
  for (size_t i = 0; i < headers.size(); ++i) table += i ? "|---" : "---";
  table += "|";
  for (const auto& row : rows) table += "\n" + styling::format::markdown_table_row(row);
  std::string out;
  append_rows(out, format_table(table, kTableWidth));
  return out;
}

}  // namespace qv::markdown
