#pragma once
// Short relative ages ("5m", "3d", "2mo") of Unix timestamps against the current time.

#include <cstdint>
#include <string>

namespace qv::commands::config::state {

// "future" for a time ahead of `now`, "now" under a minute, else a whole number of the
// largest unit that fits: "m", "h", "d", "w", "mo" (30 days), "y" (365 days).
std::string format_age_at(int64_t timestamp, int64_t now);
// Against the current time (utils::now_epoch_secs).
std::string format_age(int64_t timestamp);

}  // namespace qv::commands::config::state
