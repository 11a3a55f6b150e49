#pragma once
// The characters every escaping of outside text writes in escaped form, for terminals and
// for diagnostic forms alike.

namespace qv::errors {

// C0 controls, DEL and the C1 controls U+0080..U+009F (some terminals read U+009B as CSI).
constexpr bool is_control_char(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The bidirectional embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069):
// they would make the text read as another.
constexpr bool is_bidi_control(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace qv::errors
