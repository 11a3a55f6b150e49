/*
 * Pins how a comma-separated filter variable and a default level together decide which log records
 * pass. Parsing comes first and drops what it cannot read; the filter then uses the surviving
 * directives, or the default level when there are none. The plain record cap reads the same kind
 * of variable but reduces it to a single level, with the verbosity count as its fallback.
 */
#include <gtest/gtest.h>

#include "log_pipeline/filter.hpp"

namespace {

using qv::log_pipeline::FilterLevel;
using qv::log_pipeline::LevelFilter;

TEST(LogFilter, ParsesLevelsAndTargetDirectivesSkippingBrokenOnes) {
  // Seven pieces go in and three survive. An unknown level, an empty target, an empty piece and a
  // lone unknown word are dropped without affecting their neighbours. Level names ignore case, and
  // blanks around the target and the level are trimmed.
  auto d = qv::log_pipeline::parse_directives(" debug , quorvel=TRACE,foo=bar,=info,,nonsense, x = warn ");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_FALSE(d[0].target);
  EXPECT_EQ(d[0].level, FilterLevel::Debug);
  EXPECT_EQ(d[1].target, "quorvel");
  EXPECT_EQ(d[1].level, FilterLevel::Trace);
  EXPECT_EQ(d[2].target, "x");
  EXPECT_EQ(d[2].level, FilterLevel::Warn);
}

TEST(LogFilter, VariableReplacesTheBaselineOnlyWhenItYieldsADirective) {
  // Once a directive is read, the baseline no longer counts, even for targets that no directive
  // covers: with only "quorvel::git=debug", another target loses its errors too. A directive also
  // covers the targets nested below its own, and the more specific one wins, so
  // "quorvel::qv_trace=off" silences that target despite "quorvel=trace".
  struct Case {
    std::optional<std::string> variable;
    FilterLevel baseline;
    const char* target;
    FilterLevel level;
    bool enabled;
  } cases[] = {
      {std::nullopt, FilterLevel::Off, "quorvel::git", FilterLevel::Error, false},
      {std::nullopt, FilterLevel::Info, "quorvel::git", FilterLevel::Info, true},
      {std::nullopt, FilterLevel::Info, "quorvel::git", FilterLevel::Debug, false},
      {"debug", FilterLevel::Off, "quorvel::git", FilterLevel::Debug, true},
      {"foo=bar", FilterLevel::Info, "quorvel::git", FilterLevel::Info, true},
      {"foo=bar", FilterLevel::Info, "quorvel::git", FilterLevel::Debug, false},
      {"quorvel::git=debug", FilterLevel::Debug, "quorvel::shell_exec", FilterLevel::Error, false},
      {"quorvel::git=debug", FilterLevel::Off, "quorvel::git::repository", FilterLevel::Debug, true},
      {"warn,quorvel=trace", FilterLevel::Off, "quorvel::x", FilterLevel::Trace, true},
      {"warn,quorvel=trace", FilterLevel::Off, "other", FilterLevel::Info, false},
      {"quorvel=trace,quorvel::qv_trace=off", FilterLevel::Off, "quorvel::qv_trace", FilterLevel::Error, false},
      {"info", FilterLevel::Debug, "any", FilterLevel::Debug, false},
  };
  for (const auto& c : cases) {
    auto filter = LevelFilter::build(c.baseline, c.variable);
    EXPECT_EQ(filter.enabled(c.target, c.level), c.enabled)
        << c.variable.value_or("<unset>") << " " << c.target << " " << static_cast<int>(c.level);
  }
}

TEST(LogFilter, PlainRecordCapFollowsVerbosityAndTheMostVerboseNamedLevel) {
  // Targets play no part in the cap: "warn,quorvel=trace" gives Trace. A readable variable can
  // also lower it, as "error" does at verbosity 2, while "foo=bar" leaves the verbosity in charge.
  // In "x=y=info" the level is what follows the last equals sign. Verbosity above 2 stays at
  // Debug.
  struct Case {
    unsigned verbosity;
    std::optional<std::string> variable;
    FilterLevel cap;
  } cases[] = {
      {0, std::nullopt, FilterLevel::Warn},         {1, std::nullopt, FilterLevel::Info},
      {2, std::nullopt, FilterLevel::Debug},        {7, std::nullopt, FilterLevel::Debug},
      {0, "debug", FilterLevel::Debug},             {0, "foo=bar", FilterLevel::Warn},
      {0, "warn,quorvel=trace", FilterLevel::Trace}, {2, "error", FilterLevel::Error},
      {1, " a = OFF ", FilterLevel::Off},           {2, "x=y=info", FilterLevel::Info},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::log_pipeline::plain_record_cap(c.verbosity, c.variable), c.cap) << c.variable.value_or("<unset>");
}

}  // namespace
