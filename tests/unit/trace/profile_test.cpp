// The performance profile: reading trace lines, the analysis, the JSON document and the text
// report, checked against a recorded trace.jsonl and the edge cases of each rule.

#include <gtest/gtest.h>

#include "styling/ansi.hpp"
#include "support/sandbox.hpp"
#include "trace/profile.hpp"

namespace profile = qv::trace::profile;

namespace {

// A missing recording fails the expectation without stopping; the empty text then goes through
// parsing and analysis, so the calling test reports its own mismatch as well.
profile::ProfileReport recorded() {
  auto text = qvtest::read_file(std::string(QV_TEST_DATA_DIR) + "/trace/list_run.jsonl");
  EXPECT_TRUE(text);
  return profile::analyze(profile::parse_trace(text.value_or("")));
}

// Builds one successful command record on thread 1, ending in a newline so that results can be
// joined with + into a trace. Nothing is escaped: text must hold no quote or backslash, and extra
// must start with its own comma.
std::string cmd(uint64_t ts, uint64_t dur, const std::string& text, const std::string& extra = "") {
  return R"j({"kind":"cmd_completed","ts":)j" + std::to_string(ts) + R"j(,"tid":1,"cmd":")j" + text +
         R"j(","dur_us":)j" + std::to_string(dur) + R"j(,"ok":true)j" + extra + "}\n";
}

TEST(Profile, RecordedTraceGivesTheReport) {
  // The commands add up to 2500 + 2000 + 500 + 300 + 300 = 5600 µs; the prewarm span's 400 µs is
  // kept apart as in-process time, yet competes in the slowest list. Equal totals appear in name
  // order, feature before repo. The duplicate wastes 1.00ms because the 1.50ms run of the two is
  // kept. Collect total is 4.30 - 0.10, and the parallel phase 4.20 - 0.25.
  EXPECT_EQ(profile::render_report(recorded(), "trace.jsonl"),
      "\x1b[36mPERFORMANCE PROFILE\x1b[39m @ trace.jsonl\n"
      "  6 subprocesses · 5.60ms subprocess time · parallelism 1.2× · peak 2 · 3 threads · 4.70ms traced · 0.40ms in-process\n"
      "\n"
      "\x1b[36mBY COMMAND TYPE\x1b[39m\n"
      "  command           count   total     max     avg\n"
      "  git status            2  2.50ms  1.50ms  1.25ms\n"
      "  git for-each-ref      1  2.00ms  2.00ms  2.00ms\n"
      "  git rev-parse         1  0.50ms  0.50ms  0.50ms\n"
      "  gh pr view            1  0.30ms  0.30ms  0.30ms\n"
      "  git diff              1  0.30ms  0.30ms  0.30ms\n"
      "\n"
      "\x1b[36mBY CONTEXT\x1b[39m\n"
      "  context  count   total\n"
      "  feature      2  2.50ms\n"
      "  repo         2  2.50ms\n"
      "  (none)       1  0.30ms\n"
      "  main         1  0.30ms\n"
      "\n"
      "\x1b[36mSLOWEST CALLS\x1b[39m\n"
      "  2.00ms  git for-each-ref --format=x refs/heads/ [repo]\n"
      "  1.50ms  git status --porcelain [feature]\n"
      "  1.00ms  git status --porcelain [feature]\n"
      "  0.50ms  git -C /repo rev-parse --git-common-dir [repo]\n"
      "  0.40ms  span:prewarm\n"
      "  0.30ms  gh pr view 12 --json state [main] (err: not found)\n"
      "  0.30ms  git diff --stat (ok=false)\n"
      "\n"
      "\x1b[36mCACHE\x1b[39m\n"
      "  1 duplicate call wasting ~1.00ms (same context, slowest run kept)\n"
      "  1.00ms  git status --porcelain (×2)\n"
      "\n"
      "\x1b[36mKEY INTERVALS\x1b[39m\n"
      "  parallel phase  3.95ms\n"
      "  collect total   4.20ms\n"
      "  \x1b[2mskeleton/first-result not recorded — these need an interactive terminal; re-run in a terminal, or use qv-perf timeline -- list --progressive\x1b[22m\n"
      "\n"
      "\x1b[36mPHASES\x1b[39m\n"
      "  0.10ms           List collect started\n"
      "  0.25ms  +0.15ms  Parallel execution started\n"
      "  4.20ms  +3.95ms  All results drained\n"
      "  4.30ms  +0.10ms  List collect complete\n"
  );
}

TEST(Profile, RecordedTraceGivesTheJsonDocument) {
  auto doc = profile::to_json(recorded());
  // The dump is compared as text, so key order is part of the check. Durations stay in whole
  // microseconds and parallelism is unrounded: 5600 / 4500 = 1.2444…, which the report shortens to
  // 1.2×. An interval that was not recorded, or the first phase's delta, is null and not 0. Under
  // cache, a context's total_us covers both runs (2500) while extra_us covers the repeat alone
  // (1000).
  EXPECT_EQ(doc.dump(),
            R"j({"traced_us":4700,"command_count":6,"command_total_us":5600,"span_total_us":400,)j"
            R"j("parallelism":1.2444444444444445,"peak_concurrency":2,"thread_count":3,)j"
            R"j("key_intervals":{"time_to_skeleton_us":null,"time_to_first_result_us":null,)j"
            R"j("parallel_phase_us":3950,"collect_total_us":4200},)j"
            R"j("by_type":[{"command":"git status","count":2,"total_us":2500,"max_us":1500,"avg_us":1250},)j"
            R"j({"command":"git for-each-ref","count":1,"total_us":2000,"max_us":2000,"avg_us":2000},)j"
            R"j({"command":"git rev-parse","count":1,"total_us":500,"max_us":500,"avg_us":500},)j"
            R"j({"command":"gh pr view","count":1,"total_us":300,"max_us":300,"avg_us":300},)j"
            R"j({"command":"git diff","count":1,"total_us":300,"max_us":300,"avg_us":300}],)j"
            R"j("by_context":[{"context":"feature","count":2,"total_us":2500},{"context":"repo","count":2,"total_us":2500},)j"
            R"j({"context":"(none)","count":1,"total_us":300},{"context":"main","count":1,"total_us":300}],)j"
            R"j("slowest":[{"dur_us":2000,"label":"git for-each-ref --format=x refs/heads/ [repo]"},)j"
            R"j({"dur_us":1500,"label":"git status --porcelain [feature]"},)j"
            R"j({"dur_us":1000,"label":"git status --porcelain [feature]"},)j"
            R"j({"dur_us":500,"label":"git -C /repo rev-parse --git-common-dir [repo]"},)j"
            R"j({"dur_us":400,"label":"span:prewarm"},)j"
            R"j({"dur_us":300,"label":"gh pr view 12 --json state [main] (err: not found)"},)j"
            R"j({"dur_us":300,"label":"git diff --stat (ok=false)"}],)j"
            R"j("cache":{"same_context_duplicates":[{"command":"git status --porcelain","max_per_context":2,)j"
            R"j("extra_calls":1,"extra_us":1000,"contexts":[{"context":"feature","count":2,"total_us":2500}]}],)j"
            R"j("same_context_extra_calls":1,"same_context_extra_us":1000},)j"
            R"j("phases":[{"name":"List collect started","at_us":100,"delta_us":null},)j"
            R"j({"name":"Parallel execution started","at_us":250,"delta_us":150},)j"
            R"j({"name":"All results drained","at_us":4200,"delta_us":3950},)j"
            R"j({"name":"List collect complete","at_us":4300,"delta_us":100}]})j");
}

TEST(Profile, LinesThatAreNotRecordsAreSkipped) {
  // The fourth line is refused for its missing ok field, not for lacking ts and tid: the errored
  // record below lacks those too and is read.
  for (const char* line : {R"j({"kind":"span","span":"x","dur_us":1} trailing)j", R"j([1,2])j",
                           R"j({"kind":"unknown","cmd":"x","dur_us":1})j", R"j({"kind":"cmd_completed","cmd":"x","dur_us":1})j",
                           R"j({"kind":"span","span":"x","dur_us":-1})j", "", "   ", "x{}"})
    EXPECT_FALSE(profile::parse_trace_line(line)) << line;
  // Blanks around the object are allowed. Without an error text the label still ends in an empty
  // (err: ), so the call can be told from a successful one.
  auto errored = profile::parse_trace_line(R"j(  {"kind":"cmd_errored","cmd":"git x","dur_us":5,"context":"c"} )j");
  ASSERT_TRUE(errored);
  EXPECT_EQ(profile::call_label(*errored), "git x [c] (err: )");
  // A fractional time or a negative thread id loses only that field, whereas a negative duration,
  // above, loses the whole record.
  auto fractional = profile::parse_trace_line(R"j({"kind":"cmd_completed","ts":12.5,"tid":-1,"cmd":"git x","dur_us":5,"ok":true})j");
  ASSERT_TRUE(fractional);
  EXPECT_FALSE(fractional->ts);
  EXPECT_FALSE(fractional->tid);
  // Such a command counts everywhere but in time, parallelism and peak.
  auto r = profile::analyze({*fractional});
  EXPECT_EQ(r.command_count, 1u);
  EXPECT_EQ(r.traced_us, 0u);
  // With no start time there is no elapsed time to divide by, so both figures are absent rather
  // than 0; a reader must not take them for measured values.
  EXPECT_EQ(r.parallelism, std::nullopt);
  EXPECT_EQ(r.peak_concurrency, std::nullopt);
  EXPECT_EQ(r.slowest.size(), 1u);
}

TEST(Profile, CommandTypes) {
  // The type is the program and its subcommand, with options and their values left out: /repo
  // after -C is not taken for the subcommand. Groups such as worktree and pr keep a second word.
  // When no subcommand is recognised, the program name stands alone. The ideographic space U+3000
  // separates words like a plain blank.
  const std::pair<const char*, const char*> rows[] = {
      {"git -C /repo rev-parse --git-common-dir", "git rev-parse"},
      {"git worktree list --porcelain -z", "git worktree list"},
      {"git for-each-ref --format=x refs/heads", "git for-each-ref"},
      {"git --no-pager log -1", "git log"},
      {"gh pr view 12 --json state", "gh pr view"},
      {"git -c core.x=1 Status", "git"},
      {"  git\u3000status  ", "git status"},
      {"", ""},
  };
  for (auto [text, type] : rows) EXPECT_EQ(profile::command_type(text), type) << text;
}

TEST(Profile, ConcurrencyOfTouchingAndOverlappingCommands) {
  // The first command ends at 10, just as the second starts. The end has to be counted first, or
  // the peak would be 2. Busy time 20 over elapsed time 20 gives 1.0.
  auto touching = profile::analyze(profile::parse_trace(cmd(0, 10, "a") + cmd(10, 10, "b")));
  EXPECT_EQ(touching.peak_concurrency, std::optional<uint64_t>(1));
  EXPECT_EQ(touching.parallelism, std::optional<double>(1.0));
  // Here the runs cover 0 to 10 and 5 to 15, so 20 µs of work fits in 15 µs of elapsed time.
  auto overlapping = profile::analyze(profile::parse_trace(cmd(0, 10, "a") + cmd(5, 10, "b")));
  EXPECT_EQ(overlapping.peak_concurrency, std::optional<uint64_t>(2));
  EXPECT_EQ(overlapping.parallelism, std::optional<double>(20.0 / 15.0));
  // Commands of no duration never overlap anything, not even each other at the same instant, so
  // the peak is 0. Elapsed time is 0 too, and parallelism is left out instead of dividing by it.
  auto instant = profile::analyze(profile::parse_trace(cmd(7, 0, "a") + cmd(7, 0, "b")));
  EXPECT_EQ(instant.peak_concurrency, std::optional<uint64_t>(0));
  EXPECT_EQ(instant.parallelism, std::nullopt);
}

TEST(Profile, DuplicatesKeepTheSlowestRunOfEachContext) {
  std::string trace;
  // The slowest run comes in the middle, so keeping the first or the last one would give a
  // different waste.
  for (uint64_t d : {10, 30, 20}) trace += cmd(0, d, "git x", R"j(,"context":"a")j");
  // A single run in another context is no duplicate, however slow, and must not show up among the
  // contexts of git x.
  trace += cmd(0, 99, "git x", R"j(,"context":"b")j");
  // Commands fed through stdin are not held to be duplicates even when text and context agree; the
  // command line does not show what they were given to read.
  trace += cmd(0, 5, "git y", R"j(,"context":"a","stdin":true)j") + cmd(0, 5, "git y", R"j(,"context":"a","stdin":true)j");
  trace += cmd(0, 1, "git z", R"j(,"context":"(diagnostic)")j") + cmd(0, 1, "git z", R"j(,"context":"(diagnostic)")j");
  auto r = profile::analyze(profile::parse_trace(trace));
  // Stops the test here if the list is empty, since the reference below would then be invalid.
  ASSERT_EQ(r.cache.same_context_duplicates.size(), 1u);
  const auto& d = r.cache.same_context_duplicates[0];
  EXPECT_EQ(d.command, "git x");
  EXPECT_EQ(d.max_per_context, 3u);
  EXPECT_EQ(d.extra_calls, 2u);
  // All three runs take 10 + 30 + 20 = 60; less the slowest, 30, that leaves 30 for the two extra
  // calls.
  EXPECT_EQ(d.extra_us, 30u);
  ASSERT_EQ(d.contexts.size(), 1u);
  EXPECT_EQ(d.contexts[0].context, "a");
  EXPECT_EQ(r.command_count, 6u);  // the diagnostic ones are left out
}

TEST(Profile, EmptyTraceGivesZerosAndTheShortReport) {
  auto r = profile::analyze({});
  // Counts and sums of nothing are 0, while ratios, peaks and intervals are null and lists are
  // empty arrays, so every key is present in the document.
  EXPECT_EQ(profile::to_json(r).dump(),
            R"j({"traced_us":0,"command_count":0,"command_total_us":0,"span_total_us":0,"parallelism":null,)j"
            R"j("peak_concurrency":null,"thread_count":0,"key_intervals":{"time_to_skeleton_us":null,)j"
            R"j("time_to_first_result_us":null,"parallel_phase_us":null,"collect_total_us":null},"by_type":[],)j"
            R"j("by_context":[],"slowest":[],"cache":{"same_context_duplicates":[],"same_context_extra_calls":0,)j"
            R"j("same_context_extra_us":0},"phases":[]})j");
  // The report drops the thread, traced and in-process figures along with the tables that have no
  // rows; only the cache section stays, to say that nothing was repeated.
  EXPECT_EQ(qv::styling::ansi::strip(profile::render_report(r, "stdin")),
            "PERFORMANCE PROFILE @ stdin\n"
            "  0 subprocesses · 0.00ms subprocess time · parallelism n/a · peak n/a\n"
            "\n"
            "CACHE\n"
            "  no commands re-run with the same context\n");
}

TEST(Profile, ReportLimitsAndPlurals) {
  // 12 commands run twice in one context, 25 calls with spans: 20 slowest rows, 10 duplicates.
  std::string trace;
  // Each command gets its own letter, git ca to git cl, so the pairs stay apart. The slower run of
  // a pair, 10 to 21 µs, is kept and the 1 µs run is the waste.
  for (int i = 0; i < 12; ++i) {
    std::string c = "git c" + std::string(1, char('a' + i));
    trace += cmd(0, 10 + i, c, R"j(,"context":"x")j") + cmd(0, 1, c, R"j(,"context":"x")j");
  }
  // At 1000 µs the span outlasts each command, so it must lead the slowest list.
  trace += R"j({"kind":"span","span":"s","dur_us":1000})j" "\n";
  auto r = profile::analyze(profile::parse_trace(trace));
  EXPECT_EQ(r.slowest.size(), 20u);
  EXPECT_EQ(r.slowest[0].label, "span:s");
  std::string text = qv::styling::ansi::strip(profile::render_report(r, "f"));
  // Twelve repeats of 1 µs make 12 µs, which prints as 0.01ms.
  EXPECT_NE(text.find("  12 duplicate calls wasting ~0.01ms"), std::string::npos) << text;
  EXPECT_NE(text.find("  … and 2 more commands\n"), std::string::npos);
  EXPECT_EQ(text.find("BY CONTEXT"), std::string::npos);  // a single context
  EXPECT_EQ(text.find("skeleton/first-result"), std::string::npos);  // no list collection
  EXPECT_EQ(profile::format_ms(1234), "1.23ms");
  // Long times stay in milliseconds; there is no change to seconds.
  EXPECT_EQ(profile::format_ms(2500000), "2500.00ms");
}

TEST(Profile, TableColumnsAndWideCharacters) {
  using A = profile::Align;
  // A column is as wide as its widest cell, the header included: feature-x sets 9 and 120.25ms
  // sets 8. Rows are indented by two blanks, and two more part the columns.
  EXPECT_EQ(profile::render_table({{"context", "count", "total"}, {"feature-x", "11", "120.25ms"}, {"main", "2", "3.50ms"}},
                                  {A::Left, A::Right, A::Right}),
            "  context    count     total\n"
            "  feature-x     11  120.25ms\n"
            "  main           2    3.50ms\n");
  // Padding goes by terminal cells, not bytes or characters: 漢字 fills four cells, so ab gets two
  // blanks of padding before the gap.
  EXPECT_EQ(profile::render_table({{"漢字", "1"}, {"ab", "22"}}, {A::Left, A::Right}),
            "  漢字   1\n"
            "  ab    22\n");
}

}  // namespace
