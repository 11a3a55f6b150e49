/*
 * Checks the trace records sent through the logging layer for commands, spans and instant events.
 * A ScopedCapture enables chosen targets and stores the events, which the tests then read back by
 * field name, type and order. The clock, thread numbers and diagnostic flag are reached through
 * free functions and outlast a single test, so tests can affect one another.
 */
#include "trace/emit.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "shell_exec/cmd.hpp"
#include "unit/logging/capture.hpp"

namespace {

namespace target = qv::logging::target;
using qv::shell_exec::Cmd;

std::vector<std::string> field_names(const qvtest::CaptureSubscriber::Stored& e) {
  std::vector<std::string> names;
  for (const auto& f : e.fields) names.emplace_back(f.name);
  return names;
}
// The field must be present and T must be the exact type it was stored as, since std::get throws
// on another one.
template <class T>
T get(const qvtest::CaptureSubscriber::Stored& e, std::string_view name) {
  return std::get<T>(*e.field(name));
}

// Depends on nothing in the process having used the clock or asked for a thread number before.
TEST(TraceEmit, FirstTimestampIsZeroAndThreadNumbersStartAtOne) {
  EXPECT_EQ(qv::trace::emit::now_us(), 0u);
  EXPECT_EQ(qv::trace::emit::thread_id(), 1u);
  std::uint64_t other = 0;
  // Joining before the read makes the new thread's write to other visible here.
  std::thread([&] { other = qv::trace::emit::thread_id(); }).join();
  EXPECT_EQ(other, 2u);
  EXPECT_EQ(qv::trace::emit::thread_id(), 1u);
}

TEST(TraceEmit, CommandRecordsHaveTheirFieldsInOrder) {
  qvtest::ScopedCapture cap({std::string(target::qv_trace)});
  ASSERT_TRUE(Cmd("true").context("feature-x").run().ok());
  // A command that exits with 1 still ran, so run() succeeds and the failure shows up in the
  // record's ok field.
  ASSERT_TRUE(Cmd("bash").args({"-c", "exit 1"}).stdin_bytes("x").run().ok());
  EXPECT_FALSE(Cmd("qv-no-such-program").run().ok());
  auto events = cap->of(target::qv_trace);
  // Stops here on a wrong count, as the checks below index into the list.
  ASSERT_EQ(events.size(), 3u);

  EXPECT_EQ(field_names(events[0]),
            (std::vector<std::string>{"kind", "ts", "tid", "seq", "context", "cmd", "dur_us", "ok", "stdin"}));
  EXPECT_EQ(get<std::string>(events[0], "kind"), "cmd_completed");
  EXPECT_EQ(get<std::string>(events[0], "context"), "feature-x");
  EXPECT_EQ(get<std::string>(events[0], "cmd"), "true");
  EXPECT_TRUE(get<bool>(events[0], "ok"));
  EXPECT_FALSE(get<bool>(events[0], "stdin"));

  // No label: no context member at all; exit 1 is completed, not errored.
  EXPECT_EQ(field_names(events[1]), (std::vector<std::string>{"kind", "ts", "tid", "seq", "cmd", "dur_us", "ok", "stdin"}));
  EXPECT_FALSE(get<bool>(events[1], "ok"));
  EXPECT_TRUE(get<bool>(events[1], "stdin"));
  // The sequence number rises by one from one command to the next.
  EXPECT_EQ(get<std::uint64_t>(events[1], "seq"), get<std::uint64_t>(events[0], "seq") + 1);

  EXPECT_EQ(get<std::string>(events[2], "kind"), "cmd_errored");
  EXPECT_EQ(field_names(events[2]), (std::vector<std::string>{"kind", "ts", "tid", "seq", "cmd", "dur_us", "err", "stdin"}));
  auto err = get<qv::logging::Display>(events[2], "err").text;
  // Searching backwards from position 0 tests for a prefix, so further text may follow.
  EXPECT_EQ(err.rfind("Failed to execute qv-no-such-program: No such file or directory", 0), 0u) << err;
}

TEST(TraceEmit, DiagnosticContextReplacesTheLabel) {
  qvtest::ScopedCapture cap({std::string(target::qv_trace)});
  // The call returns the earlier setting, which is put back below so that later tests see their
  // own labels.
  bool previous = qv::trace::emit::set_diagnostic_context(true);
  ASSERT_TRUE(Cmd("true").context("mine").run().ok());
  ASSERT_TRUE(Cmd("true").run().ok());
  qv::trace::emit::set_diagnostic_context(previous);
  auto events = cap->of(target::qv_trace);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(get<std::string>(events[0], "context"), "(diagnostic)");
  // The context appears even though this command was given no label.
  EXPECT_EQ(get<std::string>(events[1], "context"), "(diagnostic)");
}

TEST(TraceEmit, SpansNeedTheirOwnTargetAndInstantsCarryTheirName) {
  {
    // With the command target alone enabled, a finished span leaves no record. The block ends this
    // capture before the next one is set up.
    qvtest::ScopedCapture cap({std::string(target::qv_trace)});
    { qv::trace::emit::SpanGuard guard("prewarm"); }
    EXPECT_TRUE(cap->events().empty());
  }
  qvtest::ScopedCapture cap({std::string(target::qv_trace), std::string(target::trace_emit)});
  std::uint64_t before = qv::trace::emit::now_us();
  { qv::trace::emit::SpanGuard guard(std::string("run_alias:") + "deploy"); }
  qv::trace::emit::instant_event("Skeleton rendered");
  // trace_emit has to be enabled for spans, yet their records arrive under qv_trace like the
  // others.
  auto events = cap->of(target::qv_trace);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(field_names(events[0]), (std::vector<std::string>{"kind", "ts", "tid", "span", "dur_us"}));
  EXPECT_EQ(get<std::string>(events[0], "span"), "run_alias:deploy");
  // A reading taken before the guard was made gives a lower bound, as the exact time can't be
  // known.
  EXPECT_GE(get<std::uint64_t>(events[0], "ts"), before);
  EXPECT_EQ(field_names(events[1]), (std::vector<std::string>{"kind", "ts", "tid", "event"}));
  EXPECT_EQ(get<std::string>(events[1], "event"), "Skeleton rendered");
}

}  // namespace
