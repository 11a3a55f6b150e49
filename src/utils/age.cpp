/*
 * Writes the age of a time as one short unit such as "3d", and supplies the clock it is measured
 * against. The signed and unsigned entry points reduce their input to an unsigned distance in
 * seconds, which age_text turns into words.
 */
#include "utils/age.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::utils {

namespace {

// The text of a time `age` seconds in the past.
std::string age_text(uint64_t age) {
  struct Unit {
    uint64_t seconds;
    const char* suffix;
  };
  // Largest unit first, so the first match wins and the rest is dropped: 90000 seconds give "1d".
  // Months count 30 days and years 365, so 360 days read "12mo".
  constexpr Unit kUnits[] = {{365 * 86400, "y"}, {30 * 86400, "mo"}, {7 * 86400, "w"},
                             {86400, "d"},       {3600, "h"},        {60, "m"}};
  for (const auto& u : kUnits)
    if (age >= u.seconds) return fmt::format("{}{}", age / u.seconds, u.suffix);
  return "now";
}

}  // namespace

std::string format_age_at(uint64_t epoch_seconds, uint64_t now) {
  if (epoch_seconds > now) return "future";
  return age_text(now - epoch_seconds);
}

std::string format_age(uint64_t epoch_seconds) { return format_age_at(epoch_seconds, now_epoch_secs()); }

std::string format_signed_age_at(int64_t epoch_seconds, int64_t now) {
  if (epoch_seconds > now) return "future";
  // The difference of two signed values fits an unsigned one.
  return age_text(static_cast<uint64_t>(now) - static_cast<uint64_t>(epoch_seconds));
}

std::string format_signed_age(int64_t epoch_seconds) {
  uint64_t now = now_epoch_secs();
  if (epoch_seconds >= 0) return format_age_at(static_cast<uint64_t>(epoch_seconds), now);
  // A time before 1970: its distance below zero plus the clock, which may exceed 64 bits.
  uint64_t below = static_cast<uint64_t>(-(epoch_seconds + 1)) + 1;
  // For -5 the distance is now + 5; a sum past 64 bits is held at the maximum instead of wrapping
  // to a small age.
  return age_text(now > UINT64_MAX - below ? UINT64_MAX : now + below);
}

// A fixed epoch, if set and readable, replaces the clock; "-5" gives -5. Text that does not parse
// or exceeds the signed range falls through to the system clock.
int64_t now_epoch_secs_signed() {
  if (const auto& fixed = test_variables().epoch) {
    std::string_view text(*fixed);
    bool negative = !text.empty() && text.front() == '-';
    if (auto v = parse_unsigned(negative ? text.substr(1) : text);
        v && *v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v);
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

}  // namespace qv::utils
