/*
 * Text helpers that work on raw bytes and do not assume valid UTF-8. One strict decoder,
 * sequence_at, underlies validation, replacement of invalid bytes, Unicode trimming and escaping,
 * while code point listing and mapping go through utf8proc. Escaping runs through a single scan
 * that reports each character to replace, and the public variants differ in the flags they pass to
 * it. Functions that return string_views point into the caller's text, which must outlive them.
 * Number parsing and the clock, which a test variable can pin, sit at the end.
 */
#include "utils/test_variables.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"

#include <utf8proc.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "errors/control_chars.hpp"

namespace qv::utils {

// Reads the environment directly rather than through test_variables(), whose record is itself
// filled with this function. A variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Picks the shortest form for the value: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC. The caller
// passes a scalar value; surrogates and values above 0x10FFFF are not checked for here.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {
// The sequence at s[i]: `valid` is its whole length when it is a valid UTF-8 character,
// else 0; `prefix` is the length of its longest valid-looking start (at least 1), which
// becomes one U+FFFD.
struct Sequence {
  size_t valid;
  size_t prefix;
};

// Needs i < s.size(). The lead byte sets the length and narrows the range of the second byte: E0
// and F0 raise its lower bound to shut out overlong forms, ED lowers the upper bound to shut out
// surrogates, and F4 lowers it to stay within U+10FFFF. The bytes E2 82 41 give {0, 2}: two bytes
// that fit, then one that does not.
Sequence sequence_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {1, 1};
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return {0, 1};
  size_t k = 1;
  while (k < n && i + k < s.size()) {
    unsigned char d = b(i + k);
    bool fits = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
    if (!fits) break;
    ++k;
  }
  // Text that ends inside a character leaves k below n and so counts as invalid.
  return {k == n ? n : 0, k};
}

// The scalar value of the valid sequence of `len` bytes at s[i].
char32_t scalar_at(std::string_view s, size_t i, size_t len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (len == 1) return c;
  // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}
}  // namespace

size_t invalid_utf8_at(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII eight bytes at a time.
    uint64_t word;
    // A byte outside ASCII has its top bit set, so one mask tests all eight. The memcpy allows any
    // alignment, and the bound keeps the read inside the text.
    while (i + 8 <= bytes.size() && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080ULL) == 0))
      i += 8;
    if (i >= bytes.size()) break;
    size_t n = sequence_at(bytes, i).valid;
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) { return invalid_utf8_at(bytes) == std::string_view::npos; }

namespace {
// The bytes with each maximal invalid subpart replaced by `replacement(subpart)`.
template <class Replace>
std::string replace_invalid_utf8(std::string_view bytes, Replace replacement) {
  // Everything before the first invalid byte is copied in one piece; valid text returns without
  // entering the loop.
  size_t i = invalid_utf8_at(bytes);
  if (i == std::string_view::npos) return std::string(bytes);
  std::string out(bytes.substr(0, i));
  while (i < bytes.size()) {
    Sequence seq = sequence_at(bytes, i);
    if (seq.valid) {
      out.append(bytes.substr(i, seq.valid));
      i += seq.valid;
    } else {
      out += replacement(bytes.substr(i, seq.prefix));
      i += seq.prefix;
    }
  }
  return out;
}
}  // namespace

// The three bytes are U+FFFD in UTF-8. E2 82 41 becomes one U+FFFD followed by "A".
std::string utf8_lossy(std::string_view bytes) {
  return replace_invalid_utf8(bytes, [](std::string_view) { return std::string("\xEF\xBF\xBD"); });
}

// Each byte gets its own escape, so E2 82 becomes \xe2\x82. Backslashes already in the text are
// left as they are.
std::string escape_invalid_utf8(std::string_view bytes) {
  return replace_invalid_utf8(bytes, [](std::string_view part) {
    std::string out;
    for (unsigned char b : part) out += fmt::format("\\x{:02x}", b);
    return out;
  });
}

namespace {
template <class Piece>
std::string joined(std::span<const Piece> pieces, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += sep;
    out += pieces[i];
  }
  return out;
}
}  // namespace

std::string join(std::span<const std::string> pieces, std::string_view sep) { return joined(pieces, sep); }
std::string join(std::span<const std::string_view> pieces, std::string_view sep) { return joined(pieces, sep); }

namespace {
// Calls `f` with each code point of the text; a byte that does not begin a valid sequence
// is one U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  for (size_t i = 0; i < text.size();) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                              static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // The step is one byte, not the longest invalid start: a cut-off E2 82 counts as two U+FFFD
    // here but as one in utf8_lossy.
    if (n <= 0) {
      f(char32_t{0xFFFD});
      ++i;
    } else {
      f(static_cast<char32_t>(cp));
      i += static_cast<size_t>(n);
    }
  }
}
}  // namespace

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for_each_code_point(text, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

size_t code_point_count(std::string_view text) {
  size_t n = 0;
  for_each_code_point(text, [&](char32_t) { ++n; });
  return n;
}

// Gives one piece more than there are separators: "a,,b" yields "a", "" and "b", a trailing
// separator yields a last empty piece, and empty text yields one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = text.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, p - start));
    start = p + 1;
  }
}

// `from` must not be empty, since an empty string is found at every position and the loop would
// not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Goes on after the inserted text, so replacing "a" with "aa" ends and does not match its own
    // output.
    pos += to.size();
  }
  return text;
}

// Words are runs of anything but Unicode white space, and at most `limit` come back: "a b c" with
// limit 2 gives "a" and "b", and the rest is dropped.
std::vector<std::string_view> unicode_words(std::string_view text, size_t limit) {
  std::vector<std::string_view> words;
  size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size() && words.size() < limit) {
    unsigned char lead = static_cast<unsigned char>(text[pos]);
    // Only a guess from the lead byte; the check below confirms it.
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::string_view ch = text.substr(pos, len);
    bool space = false;
    if (ch.size() == len && is_valid_utf8(ch)) space = is_unicode_space(code_points(ch).front());
    else len = 1;
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  // The last word has no space after it to close it.
  if (start != std::string_view::npos && words.size() < limit) words.push_back(text.substr(start));
  return words;
}

// Steps back over continuation bytes so that a cut at the result does not split a character: for
// C3 A9 and n = 1 it returns 0. An n past the end becomes the size.
size_t floor_char_boundary(std::string_view text, size_t n) {
  if (n >= text.size()) return text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Strips ASCII white space only; trim_unicode handles the rest. Text of nothing but white space
// gives an empty view that no longer points into the text.
std::string_view trim(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

// Zero-width characters such as U+200B and U+FEFF do not count as space.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_end(std::string_view text) {
  while (!text.empty()) {
    // Finds the start of the last character by stepping back over at most three continuation
    // bytes, the most a valid character has.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t len = sequence_at(text, start).valid;
    // The character must reach exactly to the end: in 20 80 the space is valid but a stray byte
    // follows it, so trimming stops there.
    if (len == 0 || start + len != text.size() || !is_unicode_space(scalar_at(text, start, len))) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string_view trim_unicode(std::string_view text) {
  text = trim_unicode_end(text);
  while (!text.empty()) {
    size_t len = sequence_at(text, 0).valid;
    if (len == 0 || !is_unicode_space(scalar_at(text, 0, len))) break;
    text.remove_prefix(len);
  }
  return text;
}

// Bytes from 0x80 up stay as they are, so UTF-8 text remains intact and the locale plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares without building lowered copies; bytes outside A-Z and a-z must match exactly.
bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {
// Tab and line feed are decided here, before the general test, so multi-line text keeps its
// layout.
bool is_control(char32_t cp, bool one_line) {
  if (cp == '\t' || cp == '\n') return one_line;
  return errors::is_control_char(cp);
}
using errors::is_bidi_control;

std::string escape_of(char32_t cp) {
  switch (cp) {
    case 0: return "\\0";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\t': return "\\t";
    default: return fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
  }
}

// Calls `replace(at, length, escape)`, in order, for each character of the text that needs an
// escape. `display` adds the bidirectional controls and every byte that is not part of a
// character (a raw C1 control to a terminal that reads 8-bit controls, or a byte no terminal
// shows as itself); `one_line` also tab and line feed.
template <class Replace>
void each_escape(std::string_view text, bool display, bool one_line, Replace replace) {
  for (size_t i = 0; i < text.size();) {
    const Sequence seq = sequence_at(text, i);
    if (!seq.valid) {
      // Each invalid byte is reported by itself with length 1. Without `display` nothing is
      // reported, and the bytes pass through unchanged.
      for (size_t k = i; k < i + seq.prefix; ++k) {
        const unsigned char b = static_cast<unsigned char>(text[k]);
        if (display) replace(k, 1, fmt::format("\\x{:02x}", b));
      }
      i += seq.prefix;
      continue;
    }
    const char32_t cp = scalar_at(text, i, seq.valid);
    if (is_control(cp, one_line) || (display && is_bidi_control(cp))) replace(i, seq.valid, escape_of(cp));
    i += seq.valid;
  }
}

// The escaped form of the text, or nullopt when nothing in it needs one.
std::optional<std::string> escaped(std::string_view text, bool display, bool one_line = false) {
  // Stays empty until the first escape, which spares clean text a copy here.
  std::optional<std::string> out;
  size_t copied = 0;  // text[copied, i) still to be copied into `out`
  each_escape(text, display, one_line, [&](size_t i, size_t len, std::string_view with) {
    if (!out) out.emplace();
    out->append(text.substr(copied, i - copied)).append(with);
    copied = i + len;
  });
  if (out) out->append(text.substr(copied));
  return out;
}
}  // namespace

// Half-open byte ranges of what escape_line_for_display would replace, since both pass the same
// flags. Ranges that touch are merged: "a", ESC, ESC, "b" gives the single range {1, 3}.
std::vector<std::pair<size_t, size_t>> line_display_escapes(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  each_escape(text, true, true, [&](size_t i, size_t len, std::string_view) {
    if (!out.empty() && out.back().second == i)
      out.back().second = i + len;
    else
      out.emplace_back(i, i + len);
  });
  return out;
}

// Leaves tabs, line feeds, bidirectional controls and invalid bytes as they are.
std::string escape_control_chars(std::string_view text) {
  auto out = escaped(text, false);
  return out ? std::move(*out) : std::string(text);
}

std::string escape_for_display(std::string_view text) {
  auto out = escaped(text, true);
  return out ? std::move(*out) : std::string(text);
}

std::string escape_line_for_display(std::string_view text) {
  auto out = escaped(text, true, true);
  return out ? std::move(*out) : std::string(text);
}

// A name that is present but empty still adds the colon.
std::string scoped_label(std::string_view source_word, std::optional<std::string_view> name) {
  std::string out(source_word);
  if (name) {
    out += ':';
    out += *name;
  }
  return out;
}

// Drops at most one plus sign: "+5" is 5, while "+" and "++5" give nullopt.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits(text);
}

std::optional<std::uint64_t> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With v =
    // 1844674407370955161 the digit 5 still fits and gives UINT64_MAX; for 6 the bound falls to
    // 1844674407370955160 and the text is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A pinned value that does not parse is ignored, and the system clock is used.
std::uint64_t now_epoch_secs() {
  if (const auto& fixed = test_variables().epoch)
    if (auto v = parse_unsigned(*fixed)) return *v;
  return epoch_secs_of(std::chrono::system_clock::now());
}

std::uint64_t epoch_secs_of(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  // A time before 1970 becomes 0; cast to unsigned it would turn into a huge number.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string map_code_points(std::string_view text, const std::function<int32_t(int32_t)>& f) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                              static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      // An invalid byte is copied as it is and not passed to `f`.
      out += text[i++];
      continue;
    }
    utf8proc_uint8_t buf[4];
    // The result may be longer or shorter than the source character, so the reserved size is only
    // an estimate: the Kelvin sign U+212A takes three bytes and its lower case "k" one.
    auto len = utf8proc_encode_char(f(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    i += static_cast<size_t>(n);
  }
  return out;
}

// Maps one code point to one code point, without regard to context or language.
std::string unicode_lower(std::string_view text) { return map_code_points(text, utf8proc_tolower); }

}  // namespace qv::utils
