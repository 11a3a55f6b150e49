/*
 * Writes a rate-limit window's start and end in local time. format_window_span converts both
 * instants with local_time and picks clock times or weekdays by the window's length;
 * use_24_hour_clock supplies the clock style its caller passes in.
 */
#include "commands/statusline/reset_time.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "utils/text.hpp"

namespace qv::commands::statusline {
namespace {

constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr int64_t kShortWindow = 43200;

// The local date-time of an instant; the current time when the instant cannot be converted.
std::tm local_time(std::optional<int64_t> secs) {
  std::tm tm{};
  if (secs) {
    std::time_t t = static_cast<std::time_t>(*secs);
    // The comparison catches an instant that does not fit time_t; it falls through to the current
    // time, as does a missing one.
    if (static_cast<int64_t>(t) == *secs && localtime_r(&t, &tm)) return tm;
  }
  std::time_t now = std::time(nullptr);
  localtime_r(&now, &tm);
  return tm;
}

}  // namespace

bool use_24_hour_clock() {
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && utils::is_valid_utf8(value)) {
      locale = value;
      break;
    }
  }
  // Cuts off encoding and modifier, so "en_US.UTF-8" compares as "en_US".
  locale = locale.substr(0, locale.find_first_of(".@"));
  return !(locale == "en_US" || locale == "en_PH" || locale == "en_CA");
}

std::string format_reset_time(const std::tm& local, bool use_24h) {
  if (use_24h) return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
  // Hours 0 and 12 both show as 12: midnight is "12am", noon "12pm".
  int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  const char* half = local.tm_hour < 12 ? "am" : "pm";
  if (local.tm_min == 0) return fmt::format("{}{}", hour, half);
  return fmt::format("{}:{:02}{}", hour, local.tm_min, half);
}

std::string format_window_span(const RateLimitWindow& window, bool use_24h) {
  std::tm start = local_time(window_start(window));
  std::tm end = local_time(window.resets_at);
  // The five-hour window falls on this side, the seven-day one gets weekdays.
  if (window.window_secs <= kShortWindow)
    return format_reset_time(start, use_24h) + "\u2013" + format_reset_time(end, use_24h);
  return fmt::format("{}\u2013{} {}", kWeekdays[start.tm_wday % 7], kWeekdays[end.tm_wday % 7],
                     format_reset_time(end, use_24h));
}

}  // namespace qv::commands::statusline
