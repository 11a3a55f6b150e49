#pragma once
// Times as RFC 3339 text in UTC: the one format every record and report writes
// ("2025-01-31T12:00:00Z", whole seconds), and the one reader of the times forges send.
// The calendar is the proleptic Gregorian one, computed here, not by the C library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::utils {

// "YYYY-MM-DDTHH:MM:SSZ" of a time in seconds since the Unix epoch; none outside the years
// 0000 to 9999, which have no four-digit year.
std::optional<std::string> format_rfc3339_utc(int64_t epoch_secs);

// Seconds since the Unix epoch of an RFC 3339 time ("2024-01-02T03:04:05Z"; a fraction, an
// offset, a lower-case "t"/"z" or a space for "T" allowed); none when it is not one.
std::optional<int64_t> parse_rfc3339(std::string_view text);

}  // namespace qv::utils
