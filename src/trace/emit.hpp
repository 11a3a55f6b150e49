#pragma once
// Timing events: one record per child command, named spans and instants, emitted at
// DEBUG on target `quorvel::qv_trace`. Timestamps are microseconds of the monotonic
// clock since the process's trace epoch, fixed by the first reading.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "errors/error.hpp"

namespace qv::trace::emit {

using Clock = std::chrono::steady_clock;

// Microseconds since the trace epoch; the reading that fixes the epoch gives 0.
std::uint64_t now_us();
// Microseconds from the trace epoch to `t` (0 when `t` precedes it).
std::uint64_t to_trace_us(Clock::time_point t);
// The calling thread's number: 1 for the first thread that asks (the main thread, which
// asks at start-up), then 2, 3, … in the order threads first ask.
std::uint64_t thread_id();

// Set while the diagnostic report is produced on this thread; commands started then carry
// the context "(diagnostic)". Returns the previous value.
bool set_diagnostic_context(bool on);
bool diagnostic_context();

// One child command in flight, started just before the child and finished once.
struct CommandTrace {
  std::string cmd;
  std::optional<std::string> context;
  Clock::time_point start;
  std::uint64_t ts = 0;
  std::uint64_t tid = 0;
  std::uint64_t seq = 0;
  bool has_stdin = false;  // the command was given stdin bytes

  static CommandTrace start_trace(std::optional<std::string_view> context, std::string_view cmd);
};

// Writes `cmd_completed` (`ok`: the child exited with 0).
void command_completed(const CommandTrace& trace, bool ok);
// Writes `cmd_errored`; `err` is the error's chain joined by ": ".
void command_errored(const CommandTrace& trace, const Error& error);
void instant_event(std::string_view name);
void span(std::string_view name, std::uint64_t ts, std::uint64_t tid, std::uint64_t dur_us);

// A named span from creation to destruction (or `finish`). Written only when DEBUG is
// enabled for `quorvel::trace::emit`.
class SpanGuard {
 public:
  explicit SpanGuard(const char* name);  // a literal, kept by reference
  explicit SpanGuard(std::string name);
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;
  ~SpanGuard() { finish(); }
  void finish();

 private:
  std::variant<const char*, std::string> name_;
  Clock::time_point start_;
  std::uint64_t ts_;
  bool done_ = false;
};

}  // namespace qv::trace::emit
