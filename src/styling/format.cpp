/*
 * Lays out text for messages: rows behind a gutter bar, word wrapping of plain and styled text,
 * the display of a failed template expansion, and markdown table rows. Text from outside is
 * escaped, split into lines, and then either cut to one row or passed to format_with_gutter, which
 * wraps each line with wrap_text. Styled text goes through wrap_styled_line instead, where
 * wrap_one places the words and the rows are split and adjusted afterwards. Both wrappers take a
 * width of 0 as no wrapping.
 */
#include "styling/format.hpp"

#include <limits>

#include "styling/ansi.hpp"
#include "styling/line.hpp"
#include "styling/message.hpp"
#include "styling/terminal.hpp"
#include "utils/text.hpp"

namespace qv::styling::format {

// The views point into `text`, which must outlive them. For "a\r\n\nb" this gives "a", "" and "b";
// a carriage return without a line feed after it stays in its line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    out.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return out;
}

std::string format_with_gutter(std::string_view text, std::optional<size_t> max_width) {
  size_t full = max_width ? *max_width : terminal_width().value_or(std::numeric_limits<size_t>::max());
  // The bar and the space take 2 columns. A width below 2 becomes 0, since the unsigned
  // subtraction would wrap round to a huge number.
  size_t content = full < 2 ? 0 : full - 2;
  std::string out;
  bool first = true;
  for (auto line : split_lines(text)) {
    for (auto& row : wrap_text(line, content)) {
      if (!first) out += '\n';
      first = false;
      out += kGutter;
      out += row;
    }
  }
  return out;
}

std::string format_outside_with_gutter(std::string_view text, std::optional<size_t> max_width) {
  std::optional<size_t> known = max_width ? max_width : terminal_width();
  // Stays unbounded when no width is known, so shorter rows are left unwrapped while the cut still
  // works with 80 columns.
  size_t full = known.value_or(std::numeric_limits<size_t>::max());
  size_t content = known.value_or(80) < 2 ? 0 : known.value_or(80) - 2;  // where to cut: 80 columns when unknown
  // Escaping can lengthen the text, so it comes before the widths are measured.
  std::string escaped = utils::escape_for_display(text);
  std::string out;
  for (auto row : split_lines(escaped)) {
    if (!out.empty()) out += '\n';
    // The byte count is tested first because it needs no measuring. With 80 columns `content` is
    // 78: a row of 315 columns gives 315 / 4 = 78 and is wrapped, one of 316 gives 79 and is cut.
    if (content != 0 && row.size() / 4 > content && line::visible_width(row) / 4 > content) {
      out += kGutter;
      out += line::truncate_to_width(row, content);
    } else {
      // The full width goes in, as format_with_gutter takes off the 2 gutter columns itself.
      out += format_with_gutter(row, full);
    }
  }
  return out;
}

namespace {

// Splits at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view s) {
  static constexpr std::string_view kMultiSpaces[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                                                      "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                                      "\u2029", "\u202f", "\u205f", "\u3000"};
  auto space_len = [&](size_t i) -> size_t {
    char c = s[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto m : kMultiSpaces)
      if (s.substr(i, m.size()) == m) return m.size();
    return 0;
  };
  std::vector<std::string_view> words;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t n = space_len(i);
    if (n) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      // One byte at a time is enough in UTF-8 text: the entries of kMultiSpaces start with a lead
      // byte, so no match can begin in the middle of a character.
      ++i;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

size_t leading_spaces(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

}  // namespace

std::vector<std::string> wrap_text(std::string_view line, size_t width) {
  // A line that fits keeps its inner runs of spaces; in a wrapped one each run between words
  // becomes one space or a row break.
  if (width == 0 || line::visible_width(line) <= width) return {std::string(line)};
  const size_t indent = leading_spaces(line);
  // The recursive call sees no leading spaces, so it goes no deeper. With 4 spaces and a width of
  // 20 the words wrap at 16. With 9 or fewer columns left, they wrap at the full width and the
  // indentation is dropped.
  if (indent >= 1 && indent < width && width - indent > 9) {
    auto rows = wrap_text(line.substr(indent), width - indent);
    for (auto& r : rows) r.insert(0, indent, ' ');
    return rows;
  }
  std::vector<std::string> rows;
  std::string current;
  size_t current_width = 0;
  for (auto word : split_words(line)) {
    // At width 10, "hello" and "bird" give 5 + 1 + 4 = 10 and share a row. A word wider than
    // `width` is not split and gets a row of its own.
    size_t w = line::visible_width(word);
    if (current.empty()) {
      current = word;
      current_width = w;
    } else if (current_width + 1 + w <= width) {
      current += ' ';
      current += word;
      current_width += 1 + w;
    } else {
      rows.push_back(std::move(current));
      current = word;
      current_width = w;
    }
  }
  if (!current.empty()) rows.push_back(std::move(current));
  // White space wider than `width` holds no words; without this row format_with_gutter would drop
  // the line.
  if (rows.empty()) rows.emplace_back();
  return rows;
}

namespace {

// The "off" code of a single-number SGR sequence ("" for a reset or an unknown one).
std::string off_code(int p) {
  // Bold and dim share the off code 22, and both blink speeds share 25.
  if (p == 1 || p == 2) return "\x1b[22m";
  if (p == 3) return "\x1b[23m";
  if (p == 4) return "\x1b[24m";
  if (p == 5 || p == 6) return "\x1b[25m";
  if (p == 7) return "\x1b[27m";
  if (p == 8) return "\x1b[28m";
  if (p == 9) return "\x1b[29m";
  if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) return "\x1b[39m";
  if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) return "\x1b[49m";
  return "";
}

// A single-number SGR sequence's number, or -1.
int single_sgr(std::string_view seq) {
  if (!ansi::is_sgr(seq)) return -1;
  // Takes off ESC, the bracket and the final m: "\x1b[32m" leaves "32". An empty body means a
  // reset, the same as 0.
  auto body = seq.substr(2, seq.size() - 3);
  if (body.empty()) return 0;
  int v = 0;
  for (char c : body) {
    // The semicolon in a list such as "1;32" ends here, so a combined sequence is not carried over
    // a break.
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    // Keeps `v` from overflowing, however many digits follow.
    if (v > 1000) return -1;
  }
  return v;
}

// A word of a styled line: its bytes (escape sequences included), the spaces after it, and
// the last single-number SGR sequence seen by its end.
struct StyledWord {
  std::string text;
  std::string spaces;
  size_t width = 0;
  std::string last_sgr;  // as of the end of the word and its spaces
};

// Wraps one input line (no line breaks in it) at `width`. The spaces at a break are dropped,
// and so are those at the end (the escape sequences among them stay), so that no row is
// wider than `width` unless one word is.
std::string wrap_one(std::string_view s, size_t width) {
  // First pass: cut the line into words. A sequence right after a letter stays in that word and
  // one after spaces opens a new word, so a word can have a width of 0.
  std::vector<StyledWord> words;
  std::string last_sgr;
  StyledWord cur;
  bool in_spaces = false;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      size_t len = ansi::escape_length(s, i);
      auto seq = s.substr(i, len);
      if (in_spaces) {
        // A sequence after the spaces starts the next word.
        cur.last_sgr = last_sgr;
        words.push_back(std::move(cur));
        cur = StyledWord{};
        in_spaces = false;
      }
      cur.text += seq;
      if (ansi::is_sgr(seq)) last_sgr = single_sgr(seq) >= 0 ? std::string(seq) : std::string();
      i += len;
      continue;
    }
    if (s[i] == ' ') {
      in_spaces = true;
      cur.spaces += ' ';
      ++i;
      continue;
    }
    if (in_spaces) {
      cur.last_sgr = last_sgr;
      words.push_back(std::move(cur));
      cur = StyledWord{};
      in_spaces = false;
    }
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\x1b') ++j;
    cur.text += s.substr(i, j - i);
    cur.width += line::display_width(s.substr(i, j - i));
    i = j;
  }
  cur.last_sgr = last_sgr;
  words.push_back(std::move(cur));

  std::string out;
  size_t row_width = 0;  // without the spaces not yet written
  bool row_empty = true;
  // Spaces after the last placed word, with the sequences among them; written only when a
  // word follows on the same row.
  std::string pending, pending_codes;
  size_t pending_width = 0;
  for (size_t k = 0; k < words.size(); ++k) {
    auto& w = words[k];
    // The row must hold something before it can break, so a first word that is too wide is still
    // placed, and `k - 1` below is valid. At width 10, "\x1b[32mhello world" gives 5 + 1 + 5 = 11,
    // so ESC[39m, a line feed and ESC[32m are written before "world".
    if (!row_empty && w.width > 0 && row_width + pending_width + w.width > width) {
      out += pending_codes;
      const std::string& prev = words[k - 1].last_sgr;
      if (!prev.empty()) out += off_code(single_sgr(prev));
      out += '\n';
      if (!prev.empty()) out += prev;
      row_width = 0;
      row_empty = true;
      pending.clear();
      pending_codes.clear();
      pending_width = 0;
    }
    // A zero-width word after spaces waits with them, as a visible word may or may not follow on
    // this row. At a break the spaces are dropped, but the sequences in `pending_codes` are still
    // written.
    if (w.width > 0 || pending.empty()) {
      out += pending;
      out += w.text;
      row_width += pending_width + w.width;
      pending.clear();
      pending_codes.clear();
      pending_width = 0;
    } else {
      pending += w.text;
      pending_codes += w.text;
    }
    pending += w.spaces;
    pending_width += w.spaces.size();
    if (w.width > 0 || !w.spaces.empty()) row_empty = false;
  }
  out += pending_codes;
  return out;
}

// Searches from the start again after each removal, so a match formed by the joined sides goes
// too. `what` must not be empty, or the loop would not end.
void erase_all(std::string& s, std::string_view what) {
  for (size_t p; (p = s.find(what)) != std::string::npos;) s.erase(p, what.size());
}

}  // namespace

std::vector<std::string> wrap_styled_line(std::string_view input, size_t width) {
  if (width == 0) return {std::string(input)};
  const size_t indent = leading_spaces(input);
  if (indent == input.size()) return {std::string(input)};
  // Avoids an unsigned wrap-round when the indentation is wider than `width`. With 9 or fewer
  // columns left the line is returned whole, whereas wrap_text would still wrap it.
  const size_t avail = indent > width ? 0 : width - indent;
  if (avail <= 9) return {std::string(input)};

  auto rest = input.substr(indent);
  std::string wrapped;
  size_t start = 0;
  bool first = true;
  // The loop also runs with `start` at the end of `rest`, so a final line feed leaves an empty
  // last row, unlike in split_lines.
  while (start <= rest.size()) {
    size_t nl = rest.find('\n', start);
    size_t end = nl == std::string_view::npos ? rest.size() : nl;
    size_t cut = end;
    if (nl != std::string_view::npos && cut > start && rest[cut - 1] == '\r') --cut;
    if (!first) wrapped += '\n';
    first = false;
    wrapped += wrap_one(rest.substr(start, cut - start), avail);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (wrapped.empty()) return {std::string(indent, ' ')};
  // This also removes the colour-off codes wrap_one writes before a break, so a colour lasts until
  // the caller resets the row.
  erase_all(wrapped, "\x1b[39m");
  erase_all(wrapped, "\x1b[49m");

  std::vector<std::string> rows;
  size_t pos = 0;
  for (;;) {
    size_t nl = wrapped.find('\n', pos);
    rows.push_back(wrapped.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    auto& r = rows[i];
    if (r.starts_with(kReset)) r.erase(0, kReset.size());
    // wrap_one carries just the last sequence over a break. When the caller resets each row, a dim
    // set by an earlier sequence would be missing beside the carried colour.
    if (i > 0 && r.starts_with("\x1b[3")) r.insert(0, "\x1b[2m");
    // Comes last because the checks above look at the first bytes of the row.
    r.insert(0, indent, ' ');
  }
  return rows;
}

errors::DebugValue TemplateExpandError::debug() const {
  using errors::debug_of;
  return errors::DebugValue::record("TemplateExpandError")
      .field("message", debug_of(headline))
      .field("source_line", debug_of(source_line))
      .field("available_vars", debug_of(available_vars))
      .field("suggestion", debug_of(suggestion));
}

std::string TemplateExpandError::display() const {
  std::string out = error_message(utils::escape_for_display(headline));  // names and details from outside
  if (source_line) {
    // An empty source line gives no rows, and then no line feed is added either.
    if (auto rows = format_outside_with_gutter(*source_line); !rows.empty()) {
      out += '\n';
      out += rows;
    }
  }
  if (suggestion) {
    out += '\n';
    // ESC[24m ends the underline alone, so other attributes around the name stay in effect.
    out += hint_message("Did you mean \x1b[4m" + *suggestion + "\x1b[24m?");
  }
  if (!available_vars.empty()) {
    std::string text = "Available variables: ";
    for (size_t i = 0; i < available_vars.size(); ++i) {
      if (i) text += ", ";
      text += "\x1b[4m" + available_vars[i] + "\x1b[24m";
    }
    out += '\n';
    out += hint_message(text);
  }
  return out;
}

}  // namespace qv::styling::format

namespace qv::styling::format {

std::string escape_table_cell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (char c : cell) {
    // Each of the two gets its own space, so "a\r\nb" becomes "a  b" with two spaces. A real line
    // break would end the table row.
    if (c == '\n' || c == '\r') {
      out += ' ';
      continue;
    }
    if (c == '*' || c == '\\' || c == '`' || c == '|' || c == '~') out += '\\';
    out += c;
  }
  return out;
}

std::string markdown_table_row(const std::vector<std::string>& cells) {
  std::string out = "| ";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += " | ";
    // Cells are passed in raw; escaping them beforehand would double the backslashes.
    out += escape_table_cell(cells[i]);
  }
  out += " |";
  return out;
}

}  // namespace qv::styling::format
