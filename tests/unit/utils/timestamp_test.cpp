// The one RFC 3339 format of records and reports, and the one reader of forge times.
#include "utils/timestamp.hpp"

#include <gtest/gtest.h>

namespace {

using qv::utils::format_rfc3339_utc;
using qv::utils::parse_rfc3339;

// Negative times must round down to the day before: -1 is the last second of 31 December 1969. The
// rows around -62167219200 and 253402300799 hold the first and last second of years 0000 to 9999,
// and one step past either gives no text. The INT64 extremes check that the range test itself
// copes with them.
TEST(FormatRfc3339Utc, WholeSecondsInUtcAndNoneWithoutAFourDigitYear) {
  struct Case {
    int64_t secs;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {1738324800, "2025-01-31T12:00:00Z"},
      {1709164800, "2024-02-29T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-86400, "1969-12-31T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, std::nullopt},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, std::nullopt},
      {INT64_MAX, std::nullopt},
      {INT64_MIN, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_utc(c.secs), c.text) << c.secs;
    if (c.text) {
      EXPECT_EQ(parse_rfc3339(*c.text), c.secs) << *c.text << " reads back";
    }
  }
}

// An offset is subtracted to reach UTC: 00:13:20+02:00 on the 15th is 22:13:20 on the 14th.
// Fractions are dropped, but a dot needs digits after it, and a time without a zone is refused.
TEST(ParseRfc3339, FractionsOffsetsAndTheSeparatorsForgesSend) {
  struct Case {
    std::string text;
    std::optional<int64_t> seconds;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2023-11-14T22:13:20Z", 1700000000},
      {"2023-11-14T22:13:20.123456z", 1700000000},
      {"2023-11-15T00:13:20+02:00", 1700000000},
      {"2023-11-14T21:13:20-01:00", 1700000000},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"1969-12-31T23:59:59Z", -1},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-11-14T22:13:20", std::nullopt},
      {"2023-11-14 22:13:20Z", 1700000000},
      {"2023-11-14T24:00:00Z", std::nullopt},
      {"2023-11-14T22:13:20.Z", std::nullopt},
      {"2023-11-14T22:13:20Z ", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.seconds) << c.text;
}

}  // namespace
