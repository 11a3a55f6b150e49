#pragma once
// The span of a rate-limit window in local time: clock times for a short window
// ("2pm–7pm"), weekdays and the reset time for a long one ("Tue–Tue 5pm").

#include <ctime>
#include <string>

#include "commands/statusline/pace.hpp"

namespace qv::commands::statusline {

// The 24-hour clock unless the first usable of LC_ALL, LC_TIME and LANG names en_US, en_PH
// or en_CA.
bool use_24_hour_clock();
// "17:00", or "5pm" / "5:30pm" on the 12-hour clock; seconds never show.
std::string format_reset_time(const std::tm& local, bool use_24h);
std::string format_window_span(const RateLimitWindow& window, bool use_24h);

}  // namespace qv::commands::statusline
