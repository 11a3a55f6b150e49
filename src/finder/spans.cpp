/*
 * Converts between a line of text with escape sequences and a list of styled spans. parse_ansi
 * feeds a Builder: SGR sequences change its running style, OSC 8 sequences its link, and the rest
 * is escaped and added as text under both. render_spans goes the other way and cuts by display
 * cells. apply_sgr does the style arithmetic and is also usable alone on a caller's own style.
 */
#include "finder/spans.hpp"

#include <charconv>

#include "styling/ansi.hpp"
#include "styling/line.hpp"
#include "styling/text.hpp"
#include "utils/text.hpp"

namespace qv::finder {
namespace {

using styling::Color;
using styling::Style;

// An empty piece counts as 0, so "1;;4" gives 1, 0, 4. An empty parameter list gives a single 0,
// which makes the bare "ESC[m" a reset.
std::vector<int> sgr_numbers(std::string_view parameters) {
  std::vector<int> out;
  size_t start = 0;
  // The <= gives one more round after a trailing separator or for an empty text: "1;" gives 1, 0.
  while (start <= parameters.size()) {
    size_t end = parameters.find_first_of(";:", start);
    if (end == std::string_view::npos) end = parameters.size();
    int n = 0;
    auto piece = parameters.substr(start, end - start);
    // from_chars leaves n at 0 when the piece is not a number or does not fit an int.
    if (!piece.empty()) std::from_chars(piece.data(), piece.data() + piece.size(), n);
    out.push_back(n);
    start = end + 1;
  }
  return out;
}

// "38;5;n" and "38;2;r;g;b" from position i (the 38/48); i ends on the last number used.
std::optional<Color> extended_color(const std::vector<int>& n, size_t& i) {
  if (i + 2 < n.size() && n[i + 1] == 5) {
    // Left on the 38, the loop in apply_sgr would go on to read the 5 as blink and the palette
    // number as a code of its own.
    i += 2;
    return Color::palette(static_cast<uint8_t>(n[i]));
  }
  if (i + 4 < n.size() && n[i + 1] == 2) {
    Color c = Color::rgb(static_cast<uint8_t>(n[i + 2]), static_cast<uint8_t>(n[i + 3]), static_cast<uint8_t>(n[i + 4]));
    i += 4;
    return c;
  }
  // An incomplete or unknown form uses up the rest of the sequence, so its arguments are not taken
  // for codes. The caller assigns the empty result, which unsets the colour.
  i = n.size();
  return std::nullopt;
}

// An OSC 8 sequence's target ("" closes a link); none for any other OSC.
std::optional<std::string> osc8_target(std::string_view seq) {
  if (seq.substr(0, 4) != "\x1b]8;") return std::nullopt;
  std::string_view body = seq.substr(4);
  if (body.ends_with("\x1b\\"))
    body.remove_suffix(2);
  else if (body.ends_with('\a'))
    body.remove_suffix(1);
  // What stands before the first ';' is the link's parameters, which are dropped; further
  // semicolons belong to the target.
  size_t semi = body.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  return std::string(body.substr(semi + 1));
}

// Gathers text into spans under a running style and link. sgr and link change only that state;
// text opens a new span when the state differs from the last span's, so a style set and undone
// with no text between leaves no trace.
class Builder {
 public:
  explicit Builder(bool keep_links) : keep_links_(keep_links) {}
  void text(std::string_view t) {
    if (t.empty()) return;
    if (out_.empty() || out_.back().style != style_ || out_.back().link != link_) out_.push_back({"", style_, link_});
    out_.back().text += t;
  }
  // Strips "ESC[" and the final 'm': "ESC[1;31m" has 7 bytes, of which 7 - 3 = 4 remain, "1;31".
  // The sequence must already have passed is_sgr.
  void sgr(std::string_view seq) { apply_sgr(seq.substr(2, seq.size() - 3), style_); }
  void link(std::string target) {
    // With links off the target is dropped, while the linked text still arrives through text.
    if (!keep_links_) return;
    // The target is escaped as well, because render_spans writes it inside an escape sequence that
    // a raw control character could end early.
    link_ = target.empty() ? std::nullopt : std::optional<std::string>(utils::escape_line_for_display(target));
  }
  StyledText take() { return std::move(out_); }

 private:
  bool keep_links_;
  Style style_;
  std::optional<std::string> link_;
  StyledText out_;
};

}  // namespace

// Numbers act from left to right: "0;1" ends as bold alone, "1;0" as plain. Codes not handled here
// change nothing.
void apply_sgr(std::string_view parameters, Style& style) {
  auto n = sgr_numbers(parameters);
  for (size_t i = 0; i < n.size(); ++i) {
    int v = n[i];
    switch (v) {
      case 0: style = Style(); break;
      case 1: style.effects |= styling::kBold; break;
      case 2: style.effects |= styling::kDim; break;
      case 3: style.effects |= styling::kItalic; break;
      case 4: style.effects |= styling::kUnderline; break;
      case 5: style.effects |= styling::kBlink; break;
      case 7: style.effects |= styling::kInvert; break;
      case 8: style.effects |= styling::kHidden; break;
      case 9: style.effects |= styling::kStrikethrough; break;
      // One code ends both bold and dim; the other attributes each have their own.
      case 22: style.effects &= static_cast<uint16_t>(~(styling::kBold | styling::kDim)); break;
      case 23: style.effects &= static_cast<uint16_t>(~styling::kItalic); break;
      case 24: style.effects &= static_cast<uint16_t>(~styling::kUnderline); break;
      case 25: style.effects &= static_cast<uint16_t>(~styling::kBlink); break;
      case 27: style.effects &= static_cast<uint16_t>(~styling::kInvert); break;
      case 28: style.effects &= static_cast<uint16_t>(~styling::kHidden); break;
      case 29: style.effects &= static_cast<uint16_t>(~styling::kStrikethrough); break;
      case 38: style.foreground = extended_color(n, i); break;
      case 39: style.foreground.reset(); break;
      case 48: style.background = extended_color(n, i); break;
      case 49: style.background.reset(); break;
      default:
        // The bright ranges map to colours 8 to 15: 91 becomes 91 - 90 + 8 = 9.
        if (v >= 30 && v <= 37) style.foreground = Color::named(static_cast<uint8_t>(v - 30));
        else if (v >= 40 && v <= 47) style.background = Color::named(static_cast<uint8_t>(v - 40));
        else if (v >= 90 && v <= 97) style.foreground = Color::named(static_cast<uint8_t>(v - 90 + 8));
        else if (v >= 100 && v <= 107) style.background = Color::named(static_cast<uint8_t>(v - 100 + 8));
        break;
    }
  }
}

StyledText parse_ansi(std::string_view text, bool keep_links) {
  Builder b(keep_links);
  size_t plain_start = 0;
  // Hands over the plain run that ends at `end`. It has to run before a sequence is applied, so
  // that the run keeps the style in force when it was read.
  auto flush = [&](size_t end) {
    b.text(utils::escape_line_for_display(text.substr(plain_start, end - plain_start)));
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\x1b') {
      ++i;
      continue;
    }
    flush(i);
    // The loop advances by this length, so it must be at least 1.
    size_t len = styling::ansi::escape_length(text, i);
    std::string_view seq = text.substr(i, len);
    if (styling::ansi::is_sgr(seq))
      b.sgr(seq);
    else if (auto target = osc8_target(seq))
      b.link(std::move(*target));
    else
      b.text(utils::escape_line_for_display(seq));
    i += len;
    plain_start = i;
  }
  flush(text.size());
  return b.take();
}

std::string plain_text(const StyledText& line) {
  std::string out;
  for (const auto& s : line) out += s.text;
  return out;
}

std::string render_spans(const StyledText& line, size_t width, const Style& base, size_t* filled) {
  std::string out;
  size_t used = 0;
  bool styled = false, full = false;
  for (const auto& span : line) {
    if (full) break;
    Style s = span.style;
    if (!s.foreground) s.foreground = base.foreground;
    if (!s.background) s.background = base.background;
    s.effects |= base.effects;
    std::string piece;
    for (auto cluster : styling::line::graphemes(span.text)) {
      size_t w = styling::line::display_width(cluster);
      if (used + w > width) {
        // Also stops the later spans; otherwise a narrow character from one of them could follow
        // the gap. With width 3 and 2 cells used, a 2-cell character ends the line at 2.
        full = true;  // a wide character that does not fit is not drawn
        break;
      }
      piece += cluster;
      used += w;
    }
    // A span of which nothing fits writes no escapes either.
    if (piece.empty()) continue;
    // Clears what the previous written span set, since its effects would otherwise carry over.
    if (styled) out += styling::kReset;
    styled = !s.empty();
    if (styled) out += s.escape();
    if (span.link) out += "\x1b]8;;" + *span.link + "\x1b\\";
    out += piece;
    // Closed after each span, as an SGR reset does not end a link.
    if (span.link) out += "\x1b]8;;\x1b\\";
  }
  if (styled) out += styling::kReset;
  if (filled) *filled = used;
  return out;
}

}  // namespace qv::finder
