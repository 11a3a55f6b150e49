// The rate-limit pace model, the span of a window in local time and the helpers of the
// Claude Code status line: record reading, the directory cell, the whole-word rule, the
// context moons and the pace cell.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "commands/statusline/claude_code.hpp"
#include "commands/statusline/pace.hpp"
#include "commands/statusline/reset_time.hpp"

namespace qv::commands::statusline {
namespace {

// A fixed present time, 22:13:20 UTC on a Tuesday, so that probabilities and clock texts do not
// depend on when the tests run.
constexpr int64_t kNow = 1700000000;

// Places the reset so that the given share of the window has passed at kNow. For the five-hour
// window, 0.5 gives 9000 seconds gone and a reset 9000 seconds ahead; 1.5 puts the reset 9000
// seconds in the past, and a negative share means the window has not begun. The reference matters:
// the result keeps the address of the table's prior, not of a local copy.
RateLimitWindow window(size_t which, double used, double elapsed_share) {
  const auto& spec = RATE_LIMIT_WINDOWS[which];
  auto gone = static_cast<int64_t>(elapsed_share * static_cast<double>(spec.window_secs));
  return {spec.name, &spec.prior, used, kNow + spec.window_secs - gone, spec.window_secs};
}

TEST(PaceModel, RiskAndLockout) {
  struct Case {
    size_t window;
    double used, elapsed;
    double p;
    bool at_risk;
    // An empty value means that the lockout is not checked for this row, not that there is none.
    std::optional<double> lockout;  // of expected_capped_fraction(used/100, elapsed)
  } cases[] = {
      {0, 60, 0.5, 0.6303, true, 0.1068},
      {0, 50, 0.5, 0.4353, false, std::nullopt},
      {0, 40, 0.5, 0.2550, false, std::nullopt},
      {1, 60, 0.5, 0.6685, true, 0.1119},
      {0, 20, 0.1, 0.5774, true, std::nullopt},
      {0, 30, 0.1, 0.7498, true, 0.2742},
      {0, 95, 0.9, 0.6577, true, std::nullopt},
      {0, 90, 0.9, 0.4755, false, std::nullopt},
      {0, 100, 0.5, 0.9897, true, 0.5},
      // Ended windows: all or nothing.
      {0, 100, 1.5, 1.0, true, 0.0},
      {0, 99, 1.0, 0.0, false, std::nullopt},
      // Not begun: the prior alone, whatever was used.
      {0, 90, -0.5, 0.3716, false, std::nullopt},
      {1, 10, 0.0, 0.3658, false, std::nullopt},
      // Out-of-range shares are clamped.
      {0, -20, 0.5, 0.0, false, std::nullopt},
      {0, 250, 0.5, 0.9897, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.window << " used " << c.used << " at " << c.elapsed);
    auto w = window(c.window, c.used, c.elapsed);
    Risk r = limit_risk(kNow, w);
    // For negative use the test asks just that the probability is below one half; the table's 0.0
    // is not compared.
    if (c.used >= 0) {
      // The tolerance is half a unit of the table's fourth decimal.
      EXPECT_NEAR(r.probability, c.p, 5e-5);
    } else {
      EXPECT_LT(r.probability, 0.5);
    }
    // The result names its window exactly when the row is at risk, which in this table means a
    // probability of at least one half.
    EXPECT_EQ(r.window.has_value(), c.at_risk);
    if (c.lockout) {
      // The function takes shares, so the test limits its arguments itself: 1.5 elapsed becomes
      // 1.0, where nothing of the window is left to lose. At 100 % used and half time the result
      // is 0.5, the whole remaining half.
      EXPECT_NEAR(expected_capped_fraction(std::min(c.used, 100.0) / 100, std::clamp(c.elapsed, 0.001, 1.0),
                                           RATE_LIMIT_WINDOWS[c.window].prior),
                  *c.lockout, 5e-5);
    }
  }
  // A projection exactly at the allowance is at risk.
  EXPECT_GE(normal_cdf(0.0), 0.5);
  // The value may be approximate, but the check above does not let it fall below one half, or a
  // projection exactly at the limit would drop out.
  EXPECT_NEAR(normal_cdf(0.0), 0.5, 1e-8);
  // At the end of a window no time remains in which to be locked out.
  EXPECT_EQ(expected_capped_fraction(0.5, 1.0, RATE_LIMIT_WINDOWS[0].prior), 0.0);
}

TEST(PaceModel, OverflowingWindowsAreUnusable) {
  const auto& spec = RATE_LIMIT_WINDOWS[0];
  // With the reset at the lowest 64-bit value, both the start and the elapsed time leave the
  // integer range. They must come back empty, and the risk then has no window.
  RateLimitWindow far{spec.name, &spec.prior, 50, std::numeric_limits<int64_t>::min(), spec.window_secs};
  EXPECT_FALSE(elapsed_secs(std::numeric_limits<int64_t>::max(), far));
  EXPECT_FALSE(window_start(far));
  EXPECT_FALSE(limit_risk(std::numeric_limits<int64_t>::max(), far).window);
  RateLimitWindow late{spec.name, &spec.prior, 50, -1, spec.window_secs};
  // The window started at -18001, so 18001 seconds have passed at time 0. The result is longer
  // than the window and is not cut to it.
  EXPECT_EQ(elapsed_secs(0, late), 18001);
}

// Environment variables belong to the whole process, so this fixture saves the four that affect
// local time and puts them back after each test.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values are copied into strings because a later setenv may invalidate the pointer from
    // getenv. An unset variable is kept apart from an empty one, so it can be unset again.
    for (const char* v : {"TZ", "LC_ALL", "LC_TIME", "LANG"})
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
      else saved_.emplace_back(v, std::nullopt);
    setenv("TZ", "UTC", 1);
    // The C library has to read TZ again after the change; the same call follows the restore and
    // the later switch of zone.
    tzset();
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_)
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    tzset();
  }
  // A null argument unsets its variable. Setup leaves these three as it found them, so a test that
  // depends on them has to set them here first.
  static void locale(const char* all, const char* time, const char* lang) {
    auto put = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
    put("LC_ALL", all);
    put("LC_TIME", time);
    put("LANG", lang);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LocalTime, ClockStyleFromTheLocaleVariables) {
  // LC_ALL goes before LC_TIME, and that before LANG. The region decides and its case counts:
  // en_US, en_CA and en_PH give twelve hours, en_us does not. A suffix after a dot or @ is
  // ignored, and a value that is not UTF-8 is passed over for the next variable.
  struct Case {
    const char *all, *time, *lang;
    bool twenty_four;
  } cases[] = {
      {nullptr, nullptr, nullptr, true},      {nullptr, nullptr, "en_US.UTF-8", false},
      {nullptr, nullptr, "en_CA", false},     {nullptr, nullptr, "en_PH@euro", false},
      {nullptr, nullptr, "en_us.utf8", true}, {nullptr, nullptr, "en_GB.UTF-8", true},
      {nullptr, nullptr, "C", true},          {"de_DE.UTF-8", nullptr, "en_US.UTF-8", true},
      {nullptr, "en_US", "de_DE", false},     {"\xff", nullptr, "en_US.UTF-8", false},
  };
  for (const auto& c : cases) {
    locale(c.all, c.time, c.lang);
    EXPECT_EQ(use_24_hour_clock(), c.twenty_four) << (c.all ? c.all : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST_F(LocalTime, Spans) {
  // 2023-11-14 is a Tuesday; 1699970400 is 14:00 UTC that day.
  constexpr int64_t kTwoPm = 1699970400;
  // The start is the reset minus the window's length, so 19:00 less 18000 seconds gives 14:00. The
  // twelve-hour form leaves out zero minutes, and the week-long window shows weekdays with just
  // the reset's time. The dash escape takes exactly four digits, so a digit after it is part of
  // the hour.
  struct Case {
    int64_t resets_at, window_secs;
    std::string twelve, twenty_four;
  } cases[] = {
      {kTwoPm + 5 * 3600, 18000, "2pm\u20137pm", "14:00\u201319:00"},
      {kTwoPm - 4 * 3600 - 1800 + 5 * 3600, 18000, "9:30am\u20132:30pm", "09:30\u201314:30"},
      {kTwoPm + 3 * 3600 + 30, 604800, "Tue\u2013Tue 5pm", "Tue\u2013Tue 17:00"},
      {kTwoPm + 13 * 3600, 18000, "10pm\u20133am", "22:00\u201303:00"},
      {kTwoPm - 14 * 3600 + 5 * 3600 + 300, 18000, "12:05am\u20135:05am", "00:05\u201305:05"},
      {kTwoPm - 2 * 3600 + 5 * 3600, 18000, "12pm\u20135pm", "12:00\u201317:00"},
  };
  for (const auto& c : cases) {
    // Both lengths use the same name, so the form of the span cannot come from the name.
    RateLimitWindow w{"w", &RATE_LIMIT_WINDOWS[0].prior, 50, c.resets_at, c.window_secs};
    EXPECT_EQ(format_window_span(w, false), c.twelve);
    EXPECT_EQ(format_window_span(w, true), c.twenty_four);
  }
  setenv("TZ", "America/New_York", 1);
  tzset();
  RateLimitWindow ny{"w", &RATE_LIMIT_WINDOWS[0].prior, 50, kTwoPm + 5 * 3600, 18000};
  // The same instants are five hours earlier on this clock, which shows that the span follows TZ.
  EXPECT_EQ(format_window_span(ny, true), "09:00\u201314:00");
}

TEST(ClaudeRecord, ReadByPointer) {
  auto full = parse_record(R"({"workspace":{"current_dir":"/w/x"},"model":{"display_name":"Opus"},)"
                           R"("context_window":{"used_percentage":65.4},"rate_limits":{)"
                           R"("five_hour":{"used_percentage":60,"resets_at":1700009000},)"
                           R"("seven_day":{"used_percentage":10.5,"resets_at":-1}}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->current_dir, "/w/x");
  EXPECT_EQ(full->model, "Opus");
  EXPECT_EQ(full->context_used, 65.4);
  ASSERT_EQ(full->windows.size(), 2u);
  EXPECT_EQ(full->windows[0].name, "five_hour");
  EXPECT_EQ(full->windows[0].resets_at, 1700009000);
  // A negative reset time is a valid integer and is kept.
  EXPECT_EQ(full->windows[1].resets_at, -1);
  // The record carries no length; it comes from the entry for that window.
  EXPECT_EQ(full->windows[1].window_secs, 604800);

  // The current directory is required and must be a string; without it there is no record at all.
  for (const char* none : {"", "not json", R"({"workspace":{}})", R"({"workspace":{"current_dir":3}})", "\xff"})
    EXPECT_FALSE(parse_record(none)) << none;
  // A resets_at with a fraction, an exponent or beyond 64 bits leaves its window out.
  for (const char* resets : {"1.5", "1e9", "9223372036854775808", "\"1\""}) {
    auto r = parse_record(std::string(R"({"workspace":{"current_dir":"/"},"rate_limits":{"five_hour":)") +
                          R"({"used_percentage":1,"resets_at":)" + resets + "}}}");
    // A bad window does not spoil the record: the rest is still read.
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->windows.empty()) << resets;
  }
}

TEST(ClaudeCells, DirectoryText) {
  const std::filesystem::path home = "/home/me";
  // Parent directories shrink to their first character, which may be longer than a byte, and the
  // last one stays whole. The home directory matches by whole components, so /home/meadow is not
  // below /home/me. The dot parts are left out without being resolved, which is why dir still
  // shows as d.
  struct Case {
    std::string dir, text;
  } cases[] = {
      {"/home/me/code/myproject.feature-auth", "~/c/myproject.feature-auth"},
      {"/home/me", "~"},
      {"/home/me/", "~"},
      {"/work/repo", "/w/repo"},
      {"/home/meadow/x", "/h/m/x"},
      {"rel/./dir/../x", "r/d/x"},
      {"/home/me/été/ok", "~/é/ok"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_dir(c.dir, home), c.text) << c.dir;
  EXPECT_EQ(format_dir("/home/me/x", std::nullopt), "/h/m/x");
}

TEST(ClaudeCells, WholeWordBranchNames) {
  // A name counts when no letter or digit touches it, and letters and digits beyond ASCII count
  // too. Just the last directory is searched, so the name in a parent is not found. The search
  // goes on after a failed match: in xauth.auth the second place is the one that fits.
  struct Case {
    std::string dir, name;
    bool found;
  } cases[] = {
      {"~/c/myproject.feature-auth", "feature-auth", true},
      {"~/c/myproject.feature-auth", "auth", true},
      {"~/c/myproject.feature-auth", "feat", false},
      {"~/feature-auth/other", "feature-auth", false},
      {"~/c/xauth.auth", "auth", true},
      {"~/c/éauth", "auth", false},
      {"~/c/auth٣", "auth", false},
      {"auth", "auth", true},
  };
  for (const auto& c : cases) EXPECT_EQ(names_branch(c.dir, c.name), c.found) << c.dir << " " << c.name;
}

TEST(ClaudeCells, ContextMoons) {
  // The moon follows the exact value and the text the rounded one, so 51.9 shows 52% with the
  // fuller moon of the range below 52. Halves round to the even number, 64.5 to 64 and 65.5 to 66,
  // and values outside 0 to 100 are shown as they are.
  struct Case {
    double p;
    std::string text;
  } cases[] = {
      {0, "🌕 0%"},    {51.9, "🌕 52%"},  {52, "🌔 52%"},   {90, "🌓 90%"},  {97.9, "🌒 98%"},
      {98, "🌑 98%"},  {150, "🌑 150%"}, {-5, "🌕 -5%"},   {64.5, "🌔 64%"}, {65.5, "🌔 66%"},
  };
  for (const auto& c : cases) EXPECT_EQ(context_text(c.p), c.text) << c.p;
}

TEST_F(LocalTime, PaceCell) {
  const auto& five = RATE_LIMIT_WINDOWS[0];
  const auto& seven = RATE_LIMIT_WINDOWS[1];
  // 60 % of five hours at half time: pace 1.2, cost 0.1068, yellow and dim.
  RateLimitWindow w{five.name, &five.prior, 60, kNow + 9000, five.window_secs};
  // The last argument selects the 24-hour clock. The span runs from 19:43 to 00:43, since the
  // reset is 9000 seconds after kNow.
  auto cell = pace_cell({w}, kNow, true);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->priority, 3);
  EXPECT_EQ(cell->text, "\x1b[33m\x1b[2m1.2\u00d7(19:43\u201300:43)\x1b[39m\x1b[22m");
  // Above 90 % the share itself shows.
  RateLimitWindow high{five.name, &five.prior, 95, kNow + 1800, five.window_secs};
  // The pace here would be 95 / 90, about 1.06, which would hide how little is left.
  EXPECT_TRUE(pace_cell({high}, kNow, true)->text.find("95%(") != std::string::npos);
  // Nothing at risk: no cell.
  RateLimitWindow calm{five.name, &five.prior, 10, kNow + 9000, five.window_secs};
  EXPECT_FALSE(pace_cell({calm}, kNow, true));
  // Equal probabilities: the seven-day window wins.
  RateLimitWindow ended5{five.name, &five.prior, 100, kNow, five.window_secs};
  RateLimitWindow ended7{seven.name, &seven.prior, 100, kNow, seven.window_secs};
  auto both = pace_cell({ended5, ended7}, kNow, true);
  ASSERT_TRUE(both);
  // Weekday names occur in the span of the long window and not in the five-hour one, so they tell
  // which window was chosen.
  EXPECT_NE(both->text.find("Tue\u2013Tue"), std::string::npos) << both->text;
}

}  // namespace
}  // namespace qv::commands::statusline
