#pragma once
// The help and error styles of the command tree (escape sequences; the output stream
// removes them when colour is off).

#include <string>
#include <string_view>

namespace qv::cli::parser::style {

inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kHeader = "\x1b[1m\x1b[32m";       // section headers: green, bold
inline constexpr std::string_view kError = "\x1b[1m\x1b[31m";        // "error:": red, bold
inline constexpr std::string_view kUsage = "\x1b[1m\x1b[32m";        // "Usage:": green, bold
inline constexpr std::string_view kLiteral = "\x1b[1m\x1b[36m";      // command and option names
inline constexpr std::string_view kPlaceholder = "\x1b[36m";         // value names
inline constexpr std::string_view kValid = "\x1b[1m\x1b[32m";        // valid values in messages
inline constexpr std::string_view kInvalid = "\x1b[1m\x1b[33m";      // invalid values in messages
inline constexpr std::string_view kTip = "\x1b[33m";                 // "tip:" of the start-up printer
inline constexpr std::string_view kBold = "\x1b[1m";

inline std::string paint(std::string_view s, std::string_view text) {
  std::string out;
  out.reserve(s.size() + text.size() + kReset.size());
  out += s;
  out += text;
  out += kReset;
  return out;
}

// Bold span inside help texts: bold on, the text, all attributes off.
inline std::string bold(std::string_view text) { return paint(kBold, text); }

}  // namespace qv::cli::parser::style
