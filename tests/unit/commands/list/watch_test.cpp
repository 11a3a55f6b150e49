// `qv list --watch`: its interval, the refusal without a terminal and the refresh note.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "commands/list/watch/watch.hpp"
#include "commands/list/watch/table_watch.hpp"
#include "commands/list/watch/terminal.hpp"
#include "styling/ansi.hpp"
#include "styling/line.hpp"
#include "utils/text.hpp"
#include "utils/numbers.hpp"

namespace {

using namespace qv::commands::list;

// Both bounds are included: 0.1 gives 100 ms and 86400 gives 86,400,000 ms, while 0.05 and 86401
// are refused. "inf" and "nan" are refused although they can be read as floating-point numbers.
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
      // The message quotes the text as typed, so an empty argument shows as a pair of quotes with
      // nothing between them.
      EXPECT_EQ(r.error().full_message(),
                std::string("--watch takes a number of seconds from 0.1 to 86400, not '") + c.text + "'");
      // The general parser has to refuse the same texts and, below, return the same durations, so
      // the two cannot drift apart.
      EXPECT_FALSE(qv::utils::parse_seconds(c.text)) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->count(), c.ms) << c.text;
      EXPECT_EQ(qv::utils::parse_seconds(c.text), *r) << c.text;
    }
  }
}

TEST(ListWatch, WithoutATerminalOnlyJsonIsWatched) {
  // `table` keeps the default format on purpose: it stands for a plain `--watch`.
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
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again. In UTC, 1766000587 is 70987 seconds into its day: 19 hours,
  // 43 minutes and 7 seconds.
  tzset();
  EXPECT_EQ(watch::refreshed_note(std::time_t(1'766'000'587)), "· refreshed 19:43:07");
  // An unset TZ and an empty one mean different things, so the variable is removed again if it was
  // not there before.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(ListWatch, TheScreenHoldsTheHeaderARowTheFooterThenTheBlankAndMoreRows) {
  struct Case {
    size_t height, footer_lines;
    size_t kept, rows;
    bool blank;
  };
  // In each row the header, rows, blank and kept footer add up to the height: 1+27+1+1 = 30, and
  // 1+1+0+4 = 6 where a footer of 5 loses a line so that one row fits.
  for (const auto& c : std::vector<Case>{
           {30, 1, 1, 27, true},  // the header, the blank line, the footer and 27 rows
           {30, 3, 3, 25, true},
           {6, 1, 1, 3, true},
           {6, 5, 4, 1, false},   // the footer gives way to one row
           {6, 4, 4, 1, false},
           {6, 3, 3, 2, false},
           {3, 1, 1, 1, false},   // the header, a row and the footer's last line
           {3, 4, 1, 1, false},
           {2, 1, 1, 0, false},
       }) {
    auto plan = watch::plan_screen(c.height, c.footer_lines);
    SCOPED_TRACE(std::to_string(c.height) + " lines, footer of " + std::to_string(c.footer_lines));
    EXPECT_EQ(plan.footer_lines, c.kept);
    EXPECT_EQ(plan.fit.rows, c.rows);
    EXPECT_EQ(plan.fit.blank, c.blank);
    // Never more than the screen: header, rows, blank, footer.
    if (c.height >= 3) {
      EXPECT_LE(1 + plan.fit.rows + (plan.fit.blank ? 1 : 0) + plan.footer_lines, c.height);
    }
  }
  // Three lines leave room for one footer line, and it is the last one that stays: the cut is made
  // from the top.
  EXPECT_EQ(watch::planned_footer("a\nb\nc", watch::plan_screen(3, 3)), "c");
  EXPECT_EQ(watch::planned_footer("a\nb\nc", watch::plan_screen(30, 3)), "a\nb\nc");
}

TEST(ListWatch, TheFooterNamesEveryRepositoryWhoseRefreshFailedOnLinesOfTheirOwn) {
  // Ignores the width it is given, so any line breaks below come from the footer code and not from
  // the summary.
  auto summary = [](size_t) { return std::string("○ Showing 2 worktrees"); };
  EXPECT_EQ(watch::watched_footer(summary, 200, {}).find('\n'), std::string::npos);
  // Colour codes are stripped first, so that the searches and widths below see only visible text.
  auto text = qv::styling::ansi::strip(
      watch::watched_footer(summary, 40, {"/r/alpha: gone (deleted or moved)", "/r/beta: gone (deleted or moved)"}));
  auto first = text.find('\n');
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.substr(0, first).find("· refreshed "), std::string::npos) << text;
  std::string rest;
  const std::string below = text.substr(first + 1);
  for (auto line : qv::utils::split(below, '\n')) {
    EXPECT_TRUE(line.starts_with("  ")) << text;
    // Measured in terminal columns, not bytes, against the width of 40 passed above. The indent
    // counts towards it.
    EXPECT_LE(qv::styling::line::display_width(line), 40u) << line;
    // Undoes the wrapping by dropping the indent and joining lines with one space. The final
    // comparison holds only if breaks fall at spaces and no text is lost.
    rest += (rest.empty() ? "" : " ") + std::string(line.substr(2));
  }
  EXPECT_EQ(rest, "refresh failed: /r/alpha: gone (deleted or moved); /r/beta: gone (deleted or moved)");
}

}  // namespace
