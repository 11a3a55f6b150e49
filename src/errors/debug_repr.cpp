/*
 * Escapes text byte by byte while recognising the few multi-byte UTF-8 sequences that encode C1 or
 * bidirectional controls. Other bytes, malformed ones included, pass through unchanged.
 */
#include "errors/debug_repr.hpp"

#include <fmt/format.h>

#include <utility>

#include "errors/control_chars.hpp"
#include "errors/debug_value.hpp"

namespace qv::errors {

namespace {

// The bounds test comes first, so a sequence cut off at the end of the text is never read past it.
bool continuation(std::string_view text, size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The code point of the two-byte (lead 0xC2) or three-byte (lead 0xE2) sequence at `i`, with
// its length; a zero length when the bytes there are no such sequence.
std::pair<char32_t, size_t> sequence_at(std::string_view text, size_t i) {
  auto byte = [&](size_t at) { return static_cast<char32_t>(static_cast<unsigned char>(text[at])); };
  // After lead 0xC2 the second byte equals the code point: C2 9B is U+009B.
  if (byte(i) == 0xC2 && continuation(text, i + 1)) return {byte(i + 1), 2};
  // Each continuation byte gives six bits: E2 80 AE yields 0x2000 | 0 | 0x2E, which is U+202E.
  if (byte(i) == 0xE2 && continuation(text, i + 1) && continuation(text, i + 2))
    return {0x2000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F), 3};
  return {0, 0};
}

}  // namespace

std::string debug_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Without the 0x80 bound, continuation bytes 0x80 to 0x9F would count as C1 controls and
        // ordinary characters would be torn apart.
        if (c < 0x80 && is_control_char(c)) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (auto [cp, len] = sequence_at(text, i); len > 0 && (is_control_char(cp) || is_bidi_control(cp))) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
          // The loop's own increment steps over the last byte.
          i += len - 1;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string debug_quote(std::string_view text) { return "\"" + debug_escape(text) + "\""; }

std::string debug_quote_list(std::span<const std::string> texts) {
  return debug_of(std::vector<std::string>(texts.begin(), texts.end())).compact();
}

}  // namespace qv::errors
