/*
 * Measures text in terminal cells and cuts, pads and trims styled lines by that measure. Plain
 * text is split into grapheme clusters and each cluster gets one width; text with escapes is
 * stripped first. The line functions sum the widths of their segments and, when a line is too
 * wide, render it and cut the result as one string.
 */
#include "styling/line.hpp"

#include <utf8proc.h>

#include "styling/ansi.hpp"
#include "styling/text.hpp"
#include "utils/text.hpp"

namespace qv::styling::line {
namespace {

using text::decode;

size_t codepoint_width(int32_t cp) {
  if (cp < 0) return 1;
  // Controls count one cell here; utf8proc would report 0 for them.
  if (cp <= 0xA0) return 1;
  int w = utf8proc_charwidth(cp);
  if (w < 0) return 0;
  return static_cast<size_t>(w);
}

bool is_pictographic(int32_t cp) {
  return cp >= 0 && utf8proc_get_property(cp)->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

bool is_emoji_modifier(int32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

// Expects one cluster from `graphemes`. The order of the checks at the end matters: a variation
// selector decides first, then a joined or toned emoji, and only a plain cluster sums its parts. A
// thumbs-up with a skin tone would sum to 4 but gives 2.
size_t cluster_width(std::string_view cluster) {
  if (cluster == "\r\n") return 1;
  bool vs16 = false, vs15 = false, zwj = false, modifier = false;
  size_t first_width = 0, sum = 0;
  bool first = true, pictographic_base = false;
  for (size_t i = 0; i < cluster.size();) {
    size_t len;
    int32_t cp = decode(cluster, i, len);
    i += len;
    if (cp == 0xFE0F) vs16 = true;
    else if (cp == 0xFE0E) vs15 = true;
    else if (cp == 0x200D) zwj = true;
    else if (!first && is_emoji_modifier(cp)) modifier = true;
    size_t w = codepoint_width(cp);
    if (first) first_width = w, pictographic_base = is_pictographic(cp), first = false;
    sum += w;
  }
  if (vs15) return 1;
  if (vs16) return 2;
  // An emoji joined to others, or given a skin tone, shows as one emoji glyph.
  if ((zwj || modifier) && pictographic_base) return 2;
  if (zwj) return first_width;
  return sum;
}

}  // namespace

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> out;
  // utf8proc keeps its break state here between calls, so pairs must be fed in text order from 0.
  // It is reset around an invalid byte, which forms a cluster of its own.
  utf8proc_int32_t state = 0;
  // -2 marks "no code point yet", distinct from the -1 that `decode` gives for an invalid byte.
  int32_t prev = -2;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    int32_t cp = decode(text, i, len);
    if (prev != -2) {
      bool brk = prev < 0 || cp < 0 || utf8proc_grapheme_break_stateful(prev, cp, &state);
      if (prev < 0 || cp < 0) state = 0;
      if (brk) {
        out.push_back(text.substr(start, i - start));
        start = i;
      }
    }
    prev = cp;
    i += len;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

size_t display_width(std::string_view text) {
  // ASCII alone: a column per byte, as the clusters below count it, "\r\n" being one cluster.
  size_t ascii = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) break;
    if (text[i] != '\n' || i == 0 || text[i - 1] != '\r') ++ascii;
    // Reached only when every byte was ASCII; "a\r\nb" gives 3. A byte from 0x80 up leaves the
    // loop and the whole text is measured again by clusters.
    if (i + 1 == text.size()) return ascii;
  }
  size_t w = 0;
  for (auto g : graphemes(text)) w += cluster_width(g);
  return w;
}

size_t visible_width(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos) return display_width(text);
  return display_width(ansi::strip(text));
}

std::string truncate_to_width(std::string_view text, size_t max_width) {
  if (max_width == 0) return {};
  std::string visible = ansi::strip(text);
  if (display_width(visible) <= max_width) return std::string(text);
  if (max_width <= 1) return "…";
  // One cell is kept back for the ellipsis. "日本語" at width 4 has a budget of 3: the first
  // character takes 2, the second would make 4, so the result is "日…", 3 cells wide.
  const size_t budget = max_width - 1;
  size_t kept = 0, sum = 0;
  for (auto g : graphemes(visible)) {
    size_t w = cluster_width(g);
    if (sum + w > budget) break;
    sum += w;
    // A byte offset into the stripped text, not into `text`, whose escapes shift positions;
    // `ansi::cut` takes this count to cut the styled original.
    kept = static_cast<size_t>(g.data() + g.size() - visible.data());
  }
  std::string out = ansi::cut(text, kept);
  out.resize(utils::trim_unicode_end(out).size());
  out += "…";
  if (out.find('\x1b') != std::string::npos) out += kReset;
  return out;
}

std::string render_segment(const StyledSegment& s) {
  if (!s.style) return s.text;
  return paint(*s.style, s.text);
}

std::string render_line(const StyledLine& line) {
  std::string out;
  for (const auto& s : line.segments) out += render_segment(s);
  return out;
}

size_t total_width(const StyledLine& line) {
  size_t w = 0;
  for (const auto& s : line.segments) w += visible_width(s.text);
  return w;
}

void pad_to_width(StyledLine& line, size_t width) {
  size_t total = total_width(line);
  // The comparison above also keeps the unsigned subtraction from wrapping.
  if (total < width) line.push_raw(std::string(width - total, ' '));
}

StyledLine fit_to_width(StyledLine line, size_t max_width) {
  if (line.segments.empty()) return line;
  if (total_width(line) <= max_width) return line;
  StyledLine out;
  out.push_raw(truncate_to_width(render_line(line), max_width));
  return out;
}

// A segment that is empty or all spaces is dropped whole, with its style, and the one before it is
// looked at next: "ab ", "  " becomes "ab".
void trim_end(StyledLine& line) {
  while (!line.segments.empty()) {
    auto& text = line.segments.back().text;
    size_t end = text.find_last_not_of(' ');
    if (end != std::string::npos) {
      text.resize(end + 1);
      return;
    }
    line.segments.pop_back();
  }
}

}  // namespace qv::styling::line
