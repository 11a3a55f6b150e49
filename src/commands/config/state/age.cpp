/*
 * Turns a timestamp in epoch seconds into a short age in a single unit.
 */
#include "commands/config/state/age.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "utils/text.hpp"

namespace qv::commands::config::state {

std::string format_age_at(int64_t timestamp, int64_t now) {
  if (timestamp > now) return "future";
  const int64_t age = now - timestamp;
  if (age < 60) return "now";
  constexpr int64_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour;
  // Largest unit first.
  constexpr std::array<std::pair<int64_t, const char*>, 6> kUnits = {{
      {365 * kDay, "y"}, {30 * kDay, "mo"}, {7 * kDay, "w"}, {kDay, "d"}, {kHour, "h"}, {kMinute, "m"}}};
  // The division drops the remainder: 10 days give 1w, 45 days 1mo and 364 days 12mo, as a month
  // counts 30 days.
  for (const auto& [size, unit] : kUnits)
    if (age >= size) return fmt::format("{}{}", age / size, unit);
  return "now";
}

std::string format_age(int64_t timestamp) {
  const uint64_t now = utils::now_epoch_secs();
  // The clock value is unsigned, so it is capped before the cast to keep it from turning negative.
  return format_age_at(timestamp, now > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(now));
}

}  // namespace qv::commands::config::state
