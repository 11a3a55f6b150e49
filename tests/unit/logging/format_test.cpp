#include <gtest/gtest.h>

#include "log_pipeline/format.hpp"
#include "log_pipeline/init.hpp"

namespace {

using qv::log_pipeline::TraceDisplayFields;

TEST(LogFormat, DurationsUseTheMostFittingUnitWithoutTrailingZeros) {
  struct Case {
    std::uint64_t us;
    const char* text;
  } cases[] = {{2'000'000, "2s"},   {1'234'567, "1.234567s"}, {1'500, "1.5ms"}, {999, "999µs"},
               {0, "0ns"},          {1, "1µs"},               {1'000, "1ms"},   {1'000'001, "1.000001s"},
               {60'100'000, "60.1s"}};
  for (const auto& c : cases) EXPECT_EQ(qv::log_pipeline::format_duration_us(c.us), c.text) << c.us;
}

TEST(LogFormat, TraceRecordsRenderByKind) {
  auto rec = [](auto f) {
    TraceDisplayFields t;
    f(t);
    return qv::log_pipeline::format_trace_message(t);
  };
  EXPECT_EQ(rec([](auto&) {}), "· <unknown>");
  EXPECT_EQ(rec([](auto& t) { t.kind = "span"; t.span = "prewarm"; t.dur_us = 1500; }), "◷ prewarm  1.5ms");
  EXPECT_EQ(rec([](auto& t) { t.kind = "instant"; t.event = "first output"; }), "· first output");
  EXPECT_EQ(rec([](auto& t) {
              t.kind = "cmd_completed";
              t.cmd = "git status";
              t.context = "feature";
              t.ok = true;
              t.dur_us = 2000;
            }),
            "✓ git status [feature]  2ms");
  EXPECT_EQ(rec([](auto& t) { t.kind = "cmd_completed"; t.cmd = "git x"; }), "✗ git x  0ns");
  EXPECT_EQ(rec([](auto& t) {
              t.kind = "cmd_errored";
              t.cmd = "gh pr";
              t.dur_us = 5;
              t.err = "not found";
            }),
            "✗ gh pr  5µs  not found");
  EXPECT_EQ(rec([](auto& t) { t.kind = "weird"; }), "· weird");
}

TEST(LogFormat, ThreadTags) {
  struct Case {
    std::uint64_t n;
    char tag;
  } cases[] = {{1, 'a'}, {26, 'z'}, {27, 'A'}, {52, 'Z'}, {53, '?'}, {0, '?'}};
  for (const auto& c : cases) EXPECT_EQ(qv::log_pipeline::thread_tag(c.n), c.tag) << c.n;
}

TEST(LogFormat, StderrLinesBoldTheHeadOfSymbolLines) {
  const std::string tag = "\x1b[2m[a]\x1b[22m ";
  struct Case {
    const char* message;
    std::string line;
  } cases[] = {
      {"$ git status [feature]", tag + "$ \x1b[1mgit status\x1b[22m [feature]"},
      {"✓ git log  3ms", tag + "✓ \x1b[1mgit log\x1b[22m  3ms"},
      {"✗ git a [ctx]  1s  boom", tag + "✗ \x1b[1mgit a\x1b[22m [ctx]  1s  boom"},
      {"$ ", tag + "$ \x1b[1m\x1b[22m"},
      {"✓", tag + "✓"},
      {"$x y", tag + "$x y"},
      {"  ! failed", tag + "\x1b[31m  ! failed\x1b[39m"},
      {"plain text", tag + "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::log_pipeline::stderr_log_line('a', c.message), c.line) << c.message;
  EXPECT_EQ(qv::log_pipeline::trace_log_line('B', "hello"), "[B] hello");
}

TEST(LogFormat, FileLinesEndInExactlyOneLineFeed) {
  EXPECT_EQ(qv::log_pipeline::file_line("out\n\n\n"), "out\n");
  EXPECT_EQ(qv::log_pipeline::file_line("a\nb"), "a\nb\n");
  EXPECT_EQ(qv::log_pipeline::file_line(""), "\n");
}

TEST(Verbosity, QuorvelVerboseParsing) {
  struct Case {
    const char* text;
    int verbosity;
  } cases[] = {{"0", 0},  {" 1 ", 1}, {"+2", 2}, {"-1", 0},  {"300", 0},  {"word", 0},
               {"7", 7},  {"255", 255}, {"+", 0}, {"", 0},   {"1x", 0},   {"\t2\n", 2}};
  for (const auto& c : cases) EXPECT_EQ(qv::log_pipeline::parse_verbosity(c.text), c.verbosity) << c.text;
}

}  // namespace
