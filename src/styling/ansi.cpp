/*
 * Recognises terminal escape sequences in text and removes, escapes or preserves them. The
 * scanning loops stop at an ESC and ask escape_length how far to step; its answer is at least 1,
 * so they advance even on malformed input. For shortening text, SgrState follows which styles are
 * on, so that cut can append exactly the codes that switch them off.
 */
#include "styling/ansi.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include "utils/text.hpp"

namespace qv::styling::ansi {

namespace {
// A byte allowed inside an OSC or other control string: printable ASCII, and UTF-8 (titles
// and link targets). A line feed, carriage return or other control ends nothing: it makes
// the sequence malformed.
bool string_byte(unsigned char b) { return (b >= 0x20 && b < 0x7f) || b >= 0x80; }
}  // namespace

// Length of the sequence starting at `pos`, ESC included; the caller makes sure an ESC is there.
// "\x1b[31m" gives 5, while the unfinished "\x1b[31" gives 1, which leaves "[31" to be treated as
// ordinary text.
size_t escape_length(std::string_view t, size_t pos) {
  constexpr size_t kLone = 1;  // not a well-formed sequence: the ESC alone
  const size_t n = t.size();
  if (pos + 1 >= n) return kLone;
  auto at = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = at(pos + 1);
  size_t i = pos + 2;
  if (c == '[') {
    // CSI: parameter bytes, intermediate bytes, one final byte.
    while (i < n && at(i) >= 0x30 && at(i) <= 0x3f) ++i;
    while (i < n && at(i) >= 0x20 && at(i) <= 0x2f) ++i;
    if (i < n && at(i) >= 0x40 && at(i) <= 0x7e) return i + 1 - pos;
    return kLone;
  }
  if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
    // OSC (ended by BEL or ST) and the other control strings (ended by ST).
    for (; i < n; ++i) {
      if (c == ']' && at(i) == 0x07) return i + 1 - pos;
      // An ESC inside the string is valid only as the first half of ST (ESC and a backslash); any
      // other makes the opening ESC a lone one.
      if (at(i) == 0x1b) return i + 1 < n && t[i + 1] == '\\' ? i + 2 - pos : kLone;
      if (!string_byte(at(i))) return kLone;
    }
    return kLone;
  }
  if (c >= 0x20 && c <= 0x2f) {
    // Intermediate bytes then a final byte (charset designations such as ESC ( B).
    while (i < n && at(i) >= 0x20 && at(i) <= 0x2f) ++i;
    if (i < n && at(i) >= 0x30 && at(i) <= 0x7e) return i + 1 - pos;
    return kLone;
  }
  // Two-byte sequences such as ESC 7. This has to come after the branches above, because their
  // introducers fall in the same range.
  if (c >= 0x30 && c <= 0x7e) return 2;
  return kLone;
}

std::string strip(std::string_view t) {
  if (t.find('\x1b') == std::string_view::npos) return std::string(t);
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    size_t esc = t.find('\x1b', i);
    if (esc == std::string_view::npos) esc = t.size();
    out.append(t.substr(i, esc - i));
    if (esc == t.size()) break;
    i = esc + escape_length(t, esc);
  }
  return out;
}

std::string sanitize_single_line(std::string_view text) {
  const std::string plain = strip(text);
  std::string out;
  out.reserve(plain.size());
  // Works on code points because the bytes 0x80 to 0x9f also occur inside valid UTF-8 characters.
  // Tabs and line ends turn into spaces, while other C0 and C1 controls and DEL are dropped:
  // "a\tb\n" ends as "a b" after the trim.
  for (char32_t cp : utils::code_points(plain)) {
    if (cp == '\t' || cp == '\n' || cp == '\r') out += ' ';
    else if (cp >= 32 && (cp < 127 || cp > 159)) utils::append_utf8(out, cp);
  }
  return std::string(utils::trim_unicode(out));
}

// Looks only at both ends of the text, so callers pass a single sequence as measured by
// escape_length.
bool is_sgr(std::string_view s) {
  return s.size() >= 3 && s[0] == '\x1b' && s[1] == '[' && s.back() == 'm';
}

// Escapes everything except colour and style sequences. `start` marks text not yet written; other
// sequences are stepped over without moving it, so they are escaped along with their surroundings.
// In "a\x1b[2Jb\x1b[1mc" the part up to "b" is escaped, "\x1b[1m" is copied and "c" is escaped.
std::string escape_keeping_sgr(std::string_view text) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\x1b') {
      ++i;
      continue;
    }
    size_t len = escape_length(text, i);
    if (!is_sgr(text.substr(i, len))) {
      i += len;
      continue;
    }
    out += utils::escape_for_display(text.substr(start, i - start));
    out += text.substr(i, len);
    i += len;
    start = i;
  }
  out += utils::escape_for_display(text.substr(start));
  return out;
}

namespace {
std::vector<std::string_view> split_params(std::string_view body) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Running one step past the end stores the last field too. An empty body gives one empty
  // parameter, which is how "\x1b[m" comes to act as a reset.
  for (size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == ';') {
      out.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}
// Reads the number ahead of any colon, so "4:3" gives 4. Empty, non-numeric or overflowing text
// gives 0.
int num(std::string_view p) {
  int v = 0;
  auto colon = p.find(':');
  auto head = p.substr(0, colon);
  if (head.empty()) return 0;
  std::from_chars(head.data(), head.data() + head.size(), v);
  return v;
}
}  // namespace

// Applies the parameters from left to right, so "0;1" clears everything and then sets bold. Only
// whether a colour is set is recorded, not which one, as closing() needs no more.
void SgrState::apply(std::string_view seq) {
  if (!is_sgr(seq)) return;
  auto params = split_params(seq.substr(2, seq.size() - 3));
  for (size_t i = 0; i < params.size(); ++i) {
    const int p = num(params[i]);
    switch (p) {
      case 0: *this = SgrState{}; break;
      case 1: bold_ = true; break;
      case 2: dim_ = true; break;
      case 3: italic_ = true; break;
      case 4: underline_ = params[i] != "4:0"; break;
      case 5: case 6: blink_ = true; break;
      case 7: invert_ = true; break;
      case 8: hidden_ = true; break;
      case 9: strike_ = true; break;
      case 21: underline_ = true; break;
      case 22: bold_ = dim_ = false; break;
      case 23: italic_ = false; break;
      case 24: underline_ = false; break;
      case 25: blink_ = false; break;
      case 27: invert_ = false; break;
      case 28: hidden_ = false; break;
      case 29: strike_ = false; break;
      case 39: fg_ = false; break;
      case 49: bg_ = false; break;
      case 59: ul_color_ = false; break;
      case 38: case 48: case 58: {
        bool& flag = p == 38 ? fg_ : p == 48 ? bg_ : ul_color_;
        flag = true;
        // The operands of an extended colour must be skipped or they would be read as codes of
        // their own: in "38;5;1" the 1 would switch on bold. Mode 5 has one value after it and
        // mode 2 has three. The colon form is a single parameter, so nothing is skipped.
        if (params[i].find(':') == std::string_view::npos && i + 1 < params.size()) {
          const int mode = num(params[i + 1]);
          i += mode == 5 ? 2 : mode == 2 ? 4 : 1;
        }
        break;
      }
      default:
        if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) fg_ = true;
        else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) bg_ = true;
        break;
    }
  }
}

std::string SgrState::closing() const {
  std::string out;
  // Code 22 ends both bold and dim, so one sequence serves for either or both.
  if (bold_ || dim_) out += "\x1b[22m";
  if (italic_) out += "\x1b[23m";
  if (underline_) out += "\x1b[24m";
  if (blink_) out += "\x1b[25m";
  if (invert_) out += "\x1b[27m";
  if (hidden_) out += "\x1b[28m";
  if (strike_) out += "\x1b[29m";
  if (fg_) out += "\x1b[39m";
  if (bg_) out += "\x1b[49m";
  if (ul_color_) out += "\x1b[59m";
  return out;
}

namespace {
// The target of an OSC 8 sequence ("\x1b]8;params;target" and BEL or ST), or nullopt.
std::optional<std::string_view> hyperlink_target(std::string_view seq) {
  if (!seq.starts_with("\x1b]8;")) return std::nullopt;
  if (seq.ends_with("\x07")) seq.remove_suffix(1);
  else if (seq.ends_with("\x1b\\")) seq.remove_suffix(2);
  else return std::nullopt;
  seq.remove_prefix(4);
  const size_t semi = seq.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  // Only the first semicolon after the prefix separates params from target, so a target may
  // contain more of them.
  return seq.substr(semi + 1);
}

// An OSC 8 sequence with a target opens a link; one with an empty target closes it.
bool opens_hyperlink(std::string_view seq) {
  auto target = hyperlink_target(seq);
  return target && !target->empty();
}

bool closes_hyperlink(std::string_view seq) {
  auto target = hyperlink_target(seq);
  return target && target->empty();
}
}  // namespace

// Keeps the first `visible_len` bytes outside escape sequences; sequences met before that are
// copied and not counted. cut("\x1b[1mabc", 2) gives "\x1b[1mab\x1b[22m".
std::string cut(std::string_view t, size_t visible_len) {
  std::string out;
  SgrState state;
  bool link_open = false;
  size_t visible = 0;
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '\x1b') {
      const size_t len = escape_length(t, i);
      // Sequences after the last kept byte are dropped, even the text's own resets; the closing
      // codes below take their place. A length of 0 gives an empty string.
      if (visible >= visible_len) break;
      auto seq = t.substr(i, len);
      out += seq;
      state.apply(seq);
      if (opens_hyperlink(seq)) link_open = true;
      else if (closes_hyperlink(seq)) link_open = false;
      i += len;
    } else {
      if (visible >= visible_len) break;
      out += t[i++];
      ++visible;
    }
  }
  out += state.closing();
  if (link_open) out += "\x1b]8;;\x1b\\";
  return out;
}

}  // namespace qv::styling::ansi
