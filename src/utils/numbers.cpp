/*
 * Parses a complete text as a number, and durations in seconds on top of that. parse_double uses
 * from_chars where the library offers it, else strtod behind checks that narrow what it accepts;
 * either way leftover characters, as in "5s", yield none.
 */
#include "utils/numbers.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qv::utils {

std::optional<ParsedDouble> parse_double(std::string_view text) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  ParsedDouble parsed;
  auto r = std::from_chars(text.data(), text.data() + text.size(), parsed.value);
  if (r.ec == std::errc::result_out_of_range) {
    parsed.out_of_range = true;
    int saved = errno;
    // from_chars leaves the value unset when it is out of range, so strtod supplies it; errno is
    // restored to hide this from callers.
    parsed.value = std::strtod(std::string(text).c_str(), nullptr);
    errno = saved;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  if (r.ptr != text.data() + text.size()) return std::nullopt;
  return parsed;
#else
  // strtod (in the C locale this program keeps) reads more: a leading space, "+", hexadecimal.
  std::string_view body = text;
  if (!body.empty() && body.front() == '-') body.remove_prefix(1);
  bool hexadecimal = body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (body.empty() || body.front() == '+' || std::isspace(static_cast<unsigned char>(body.front())) || hexadecimal)
    return std::nullopt;
  std::string terminated(text);
  int saved = errno;
  // strtod sets errno but does not clear it, so an old ERANGE would be mistaken for its own.
  errno = 0;
  char* end = nullptr;
  ParsedDouble parsed;
  parsed.value = std::strtod(terminated.c_str(), &end);
  parsed.out_of_range = errno == ERANGE;
  errno = saved;
  if (end != terminated.c_str() + terminated.size()) return std::nullopt;
  return parsed;
#endif
}

std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text) {
  auto parsed = parse_double(text);
  // NaN passes both range comparisons, so isfinite must catch it; 0.1 and 86400 themselves are
  // accepted.
  if (!parsed || parsed->out_of_range || !std::isfinite(parsed->value) || parsed->value < 0.1 ||
      parsed->value > 86'400)
    return std::nullopt;
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(parsed->value * 1000)));
}

}  // namespace qv::utils
