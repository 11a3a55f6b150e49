#pragma once
// Short relative ages ("now", "5m", "3h", "2d", "1w", "4mo", "2y").

#include <cstdint>
#include <string>

namespace qv::utils {

// The age of a Unix time against the clock: "future" for a time ahead of now, "now" under
// 60 seconds, else the count of the largest unit that fits followed by m, h, d, w, mo
// (30 days) or y (365 days). Any stored value is taken: the difference never overflows.
std::string format_age(uint64_t epoch_seconds);
// The same against a given current time.
std::string format_age_at(uint64_t epoch_seconds, uint64_t now);
// A signed time (a commit's, which may lie before 1970) against the clock, by the same rule.
std::string format_signed_age(int64_t epoch_seconds);
std::string format_signed_age_at(int64_t epoch_seconds, int64_t now);

// Seconds since the Unix epoch, negative before it; `QUORVEL_TEST_EPOCH` (decimal, an
// optional sign) overrides.
int64_t now_epoch_secs_signed();

}  // namespace qv::utils
