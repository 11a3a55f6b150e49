/*
 * Turns a style into SGR sequences and puts them around text. Opening sequences come from the
 * effect bits and then the colours; closing ones are either matched to what the style set (`wrap`)
 * or one full reset (`paint`).
 */
#include "styling/wraps.hpp"

#include <fmt/format.h>

#include <utility>

namespace qv::styling {
namespace {

// The bases select foreground or background. Named red (1) gives 31 with base 30, and bright red
// (9) gives 90 + (9 - 8) = 91; palette and RGB colours use `extended`, 38 or 48.
std::string color_seq(const Color& c, int named_base, int bright_base, int extended) {
  switch (c.kind) {
    case Color::Kind::Named:
      return fmt::format("\x1b[{}m", c.index < 8 ? named_base + c.index : bright_base + (c.index - 8));
    case Color::Kind::Palette:
      return fmt::format("\x1b[{};5;{}m", extended, c.index);
    case Color::Kind::Rgb:
      return fmt::format("\x1b[{};2;{};{};{}m", extended, c.r, c.g, c.b);
  }
  return {};
}

}  // namespace

std::string Style::escape() const {
  // Indexed by bit number, so the entries must stay in the order of the `Effect` values and the
  // loop bound must match their count.
  static constexpr std::string_view kEffectSeqs[] = {
      "\x1b[1m", "\x1b[2m", "\x1b[3m", "\x1b[4m",   "\x1b[21m", "\x1b[4:3m",
      "\x1b[4:4m", "\x1b[4:5m", "\x1b[5m", "\x1b[7m", "\x1b[8m",  "\x1b[9m"};
  std::string out;
  for (int i = 0; i < 12; ++i)
    if (effects & (1 << i)) out += kEffectSeqs[i];
  if (foreground) out += color_seq(*foreground, 30, 90, 38);
  if (background) out += color_seq(*background, 40, 100, 48);
  return out;
}

std::string Style::closing() const {
  // One off code serves a whole mask, so bold and dim together write a single ESC[22m, and the
  // five underline forms a single ESC[24m.
  static constexpr std::pair<uint16_t, std::string_view> kOff[] = {
      {kBold | kDim, "\x1b[22m"},
      {kItalic, "\x1b[23m"},
      {kUnderline | kDoubleUnderline | kCurlyUnderline | kDottedUnderline | kDashedUnderline, "\x1b[24m"},
      {kBlink, "\x1b[25m"},
      {kInvert, "\x1b[27m"},
      {kHidden, "\x1b[28m"},
      {kStrikethrough, "\x1b[29m"}};
  std::string out;
  for (const auto& [mask, off] : kOff)
    if (effects & mask) out += off;
  if (foreground) out += "\x1b[39m";
  if (background) out += "\x1b[49m";
  return out;
}

std::string wrap(const Style& style, std::string_view text) {
  std::string out = style.escape();
  out += text;
  out += style.closing();
  return out;
}

std::string dim(std::string_view text) { return wrap(Style().dim(), text); }

std::string colored(Color color, std::string_view text) { return wrap(Style().fg(color), text); }

std::string paint(const Style& style, std::string_view text) {
  // Without this an empty style would still write a reset and end styles already in effect around
  // the text.
  if (style.empty()) return std::string(text);
  std::string out = style.escape();
  out += text;
  out += kReset;
  return out;
}

}  // namespace qv::styling
