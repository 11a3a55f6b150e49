#pragma once
// Terminal styles: colours and effects, rendered as SGR escape sequences.
//
//   Style s = Style().bold().fg(Color::named(1));
//   s.escape()          // "\x1b[1m\x1b[31m"
//   paint(s, "text")    // escape + "text" + "\x1b[0m" (just "text" for an empty style)
//   wrap(s, "text")     // escape + "text" + "\x1b[22m\x1b[39m": only what the style set is undone

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::styling {

inline constexpr std::string_view kReset = "\x1b[0m";

// One of the 16 named colours (0-15: black, red, green, yellow, blue, magenta, cyan, white,
// then their bright forms), a 256-colour palette index, or an RGB triple.
struct Color {
  enum class Kind : uint8_t { Named, Palette, Rgb };
  Kind kind = Kind::Named;
  uint8_t index = 0;  // Named and Palette
  uint8_t r = 0, g = 0, b = 0;

  static constexpr Color named(uint8_t n) { return Color{Kind::Named, n, 0, 0, 0}; }
  static constexpr Color palette(uint8_t n) { return Color{Kind::Palette, n, 0, 0, 0}; }
  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return Color{Kind::Rgb, 0, r, g, b}; }
  bool operator==(const Color&) const = default;
};

namespace colors {
inline constexpr Color black = Color::named(0), red = Color::named(1), green = Color::named(2),
                       yellow = Color::named(3), blue = Color::named(4), magenta = Color::named(5),
                       cyan = Color::named(6), white = Color::named(7), bright_black = Color::named(8),
                       bright_red = Color::named(9), bright_green = Color::named(10),
                       bright_yellow = Color::named(11), bright_blue = Color::named(12),
                       bright_magenta = Color::named(13), bright_cyan = Color::named(14),
                       bright_white = Color::named(15);
}

// Effects in the order their sequences are written.
enum Effect : uint16_t {
  kBold = 1 << 0,
  kDim = 1 << 1,
  kItalic = 1 << 2,
  kUnderline = 1 << 3,
  kDoubleUnderline = 1 << 4,
  kCurlyUnderline = 1 << 5,
  kDottedUnderline = 1 << 6,
  kDashedUnderline = 1 << 7,
  kBlink = 1 << 8,
  kInvert = 1 << 9,
  kHidden = 1 << 10,
  kStrikethrough = 1 << 11,
};

struct Style {
  std::optional<Color> foreground;
  std::optional<Color> background;
  uint16_t effects = 0;

  Style& fg(Color c) { foreground = c; return *this; }
  Style& bg(Color c) { background = c; return *this; }
  Style& with(uint16_t e) { effects |= e; return *this; }
  Style& bold() { return with(kBold); }
  Style& dim() { return with(kDim); }
  Style& underline() { return with(kUnderline); }

  bool empty() const { return !foreground && !background && effects == 0; }
  // Effect sequences in declaration order, then foreground, background.
  std::string escape() const;
  // The sequences that switch off what `escape` switches on, in the same order (bold and
  // dim share one).
  std::string closing() const;
  bool operator==(const Style&) const = default;
};

// The style's escape text, the text and a reset; the bare text for an empty style.
std::string paint(const Style& style, std::string_view text);
// The style's escape text, the text and the style's closing: what was in effect around it
// stays in effect.
std::string wrap(const Style& style, std::string_view text);

}  // namespace qv::styling
