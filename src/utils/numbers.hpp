#pragma once
// Numbers read from text the same way with every C++ library.

#include <chrono>
#include <optional>
#include <string_view>

namespace qv::utils {

// The whole of `text` as a floating-point number the way std::from_chars reads one: an optional
// "-", decimal digits with an optional fraction and exponent, or "inf"/"infinity"/"nan" in any
// case; no space, no "+", no hexadecimal form. A number a double cannot hold is `out_of_range`,
// its value then ±inf or 0. (libc++ has no floating-point std::from_chars yet.)
struct ParsedDouble {
  double value = 0;
  bool out_of_range = false;
};
std::optional<ParsedDouble> parse_double(std::string_view text);

// A watch's interval: `text` as a number of seconds from 0.1 to 86400 (a day), in whole
// milliseconds; none for anything else. `kSecondsRange` says so in words.
std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text);
inline constexpr std::string_view kSecondsRange = "a number of seconds from 0.1 to 86400";

}  // namespace qv::utils
