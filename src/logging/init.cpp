/*
 * Reads the verbosity from the environment as a decimal number, giving 0 for whatever does not
 * parse completely.
 */
#include "logging/init.hpp"

#include <charconv>
#include <cstdlib>

namespace qv::logging {

std::uint8_t parse_verbosity(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return 0;
  text = text.substr(b, text.find_last_not_of(ws) - b + 1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow and trailing characters both end here: " +2 " reads as 2, while "2x" and "256" read
  // as 0.
  if (ec != std::errc{} || end != text.data() + text.size() || value > 255) return 0;
  return static_cast<std::uint8_t>(value);
}

std::uint8_t verbosity_from_env() {
  const char* value = std::getenv("QUORVEL_VERBOSE");
  return value ? parse_verbosity(value) : 0;
}

}  // namespace qv::logging
