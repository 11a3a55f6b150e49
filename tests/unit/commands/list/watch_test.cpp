// `qv list --watch`: its interval, the refusal without a terminal and the refresh note.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "commands/list/watch/mod.hpp"
#include "commands/list/watch/table_watch.hpp"

namespace {

using namespace qv::commands::list;

TEST(ListWatch, TheIntervalIsSecondsFromATenthToADay) {
  struct Case {
    const char* text;
    long long ms;  // -1: refused
  };
  for (const auto& c : std::vector<Case>{{"2", 2000},
                                         {"0.25", 250},
                                         {"0.1", 100},
                                         {"86400", 86'400'000},
                                         {"0.05", -1},
                                         {"0", -1},
                                         {"-1", -1},
                                         {"86401", -1},
                                         {"inf", -1},
                                         {"nan", -1},
                                         {"two", -1},
                                         {"", -1}}) {
    auto r = watch::parse_interval(c.text);
    if (c.ms < 0) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().full_message(),
                std::string("--watch takes a number of seconds from 0.1 to 86400, not '") + c.text + "'");
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->count(), c.ms) << c.text;
    }
  }
}

TEST(ListWatch, WithoutATerminalOnlyJsonIsWatched) {
  qv::cli::ListArgs table, json;
  json.format = qv::cli::ListFormat::Json;
  EXPECT_TRUE(watch::check_output(table, true));
  EXPECT_TRUE(watch::check_output(json, false));
  EXPECT_TRUE(watch::check_output(json, true));
  auto refused = watch::check_output(table, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_message(), "--watch needs a terminal on stdout; without one, use --watch --format=json");
}

TEST(ListWatch, TheRefreshNoteShowsTheLocalTimeOfDay) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(watch::refreshed_note(std::time_t(1'766'000'587)), "· refreshed 19:43:07");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
