/*
 * Runs a table of texts through the number parser, which must use up the whole text or refuse it.
 */
#include "utils/numbers.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(ParseDouble, WholeTextAsFromCharsReadsIt) {
  struct Case {
    const char* text;
    std::optional<double> value;  // none: refused
    // Tells an overflow such as 1e999 from a written inf, as both give infinity.
    bool out_of_range = false;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"1.5", 1.5},
      {"-2.25e2", -225.0},
      {".5", 0.5},
      {"3.", 3.0},
      {"1E-2", 0.01},
      {"inf", HUGE_VAL},
      {"-Infinity", -HUGE_VAL},
      {"1e999", HUGE_VAL, true},
      {"-1e999", -HUGE_VAL, true},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {"-+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5x", std::nullopt},
      {"1e", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = qv::utils::parse_double(c.text);
    ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->value, *c.value) << c.text;
    EXPECT_EQ(parsed->out_of_range, c.out_of_range) << c.text;
  }
  // NaN equals nothing, itself included, so it cannot be a table row.
  auto nan = qv::utils::parse_double("nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->value));
  // The explicit length passes the NUL on; as a plain C string this would be an acceptable "1".
  EXPECT_FALSE(qv::utils::parse_double(std::string_view("1\0", 2)));
}

}  // namespace
