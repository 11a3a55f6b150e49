/*
 * Emits trace events for commands, instants and spans as debug log records, with times in
 * microseconds since a shared process epoch. A command trace is stamped when it starts and handed
 * back on completion or error, when its duration is worked out. Thread and sequence numbers come
 * from process-wide counters, while each thread keeps its own number and diagnostic flag. Events
 * are dropped when the trace target isn't enabled at debug level.
 */
#include "trace/emit.hpp"

#include <atomic>
#include <mutex>

#include "logging/logging.hpp"
#include "sync/process_cell.hpp"
#include "utils/test_reset.hpp"

namespace qv::trace::emit {

namespace {
using logging::Field;
using logging::Level;

sync::ProcessCell<Clock::time_point> g_epoch;
std::atomic<std::uint64_t> g_next_thread{1};
std::atomic<std::uint64_t> g_next_seq{1};
thread_local bool t_diagnostic = false;
thread_local std::uint64_t t_thread_id = 0;

Clock::time_point epoch_after(Clock::time_point reading) {
  // Offers this reading as the epoch and returns the one that is stored, which may come from
  // another caller.
  return g_epoch.get_or_init([&] { return reading; });
}

// A new run (the epoch renews itself): thread and sequence numbers from one, this thread
// unnumbered.
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] {
  g_next_thread.store(1);
  g_next_seq.store(1);
  t_thread_id = 0;
  t_diagnostic = false;
});

std::uint64_t micros_between(Clock::time_point from, Clock::time_point to) {
  // A reading can precede the epoch if another thread set it in between; it counts as 0 rather
  // than wrapping to a huge unsigned number.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

bool trace_enabled() { return logging::enabled(Level::Debug, logging::target::qv_trace); }

void emit_command(const CommandTrace& t, std::string_view kind, Field last) {
  std::vector<Field> fields;
  // Eight fixed fields plus the optional context.
  fields.reserve(9);
  fields.push_back({"kind", std::string(kind)});
  fields.push_back({"ts", t.ts});
  fields.push_back({"tid", t.tid});
  fields.push_back({"seq", t.seq});
  if (t.context) fields.push_back({"context", *t.context});
  fields.push_back({"cmd", t.cmd});
  // The duration runs up to this call, so the outcome should be reported as soon as the command
  // ends.
  fields.push_back({"dur_us", micros_between(t.start, Clock::now())});
  fields.push_back(std::move(last));
  fields.push_back({"stdin", t.has_stdin});
  logging::emit({Level::Debug, logging::target::qv_trace, {}, std::move(fields)});
}
}  // namespace

std::uint64_t to_trace_us(Clock::time_point t) { return micros_between(epoch_after(t), t); }

std::uint64_t now_us() { return to_trace_us(Clock::now()); }

std::uint64_t thread_id() {
  // Zero marks a thread without a number, which is why the counter starts at one. Relaxed order is
  // enough, as only uniqueness matters.
  if (t_thread_id == 0) t_thread_id = g_next_thread.fetch_add(1, std::memory_order_relaxed);
  return t_thread_id;
}

// Returns the previous setting so that a caller can restore it and nested uses work.
bool set_diagnostic_context(bool on) {
  bool previous = t_diagnostic;
  t_diagnostic = on;
  return previous;
}
bool diagnostic_context() { return t_diagnostic; }

CommandTrace CommandTrace::start_trace(std::optional<std::string_view> context, std::string_view cmd) {
  CommandTrace t;
  t.cmd = std::string(cmd);
  // The diagnostic flag wins over a context passed by the caller.
  if (t_diagnostic)
    t.context = "(diagnostic)";
  else if (context)
    t.context = std::string(*context);
  t.start = Clock::now();
  // Derived from the same reading as `start`, so the timestamp and the duration share one starting
  // point.
  t.ts = to_trace_us(t.start);
  t.tid = thread_id();
  // A number is taken even when tracing is off, so gaps in the emitted sequence are possible.
  t.seq = g_next_seq.fetch_add(1, std::memory_order_relaxed);
  return t;
}

void command_completed(const CommandTrace& trace, bool ok) {
  if (!trace_enabled()) return;
  emit_command(trace, "cmd_completed", {"ok", ok});
}

void command_errored(const CommandTrace& trace, const Error& error) {
  if (!trace_enabled()) return;
  emit_command(trace, "cmd_errored", {"err", logging::Display{error.full_message()}});
}

void instant_event(std::string_view name) {
  if (!trace_enabled()) return;
  logging::emit({Level::Debug, logging::target::qv_trace, {},
                 {{"kind", std::string("instant")}, {"ts", now_us()}, {"tid", thread_id()},
                  {"event", std::string(name)}}});
}

void span(std::string_view name, std::uint64_t ts, std::uint64_t tid, std::uint64_t dur_us) {
  if (!trace_enabled()) return;
  logging::emit({Level::Debug, logging::target::qv_trace, {},
                 {{"kind", std::string("span")}, {"ts", ts}, {"tid", tid}, {"span", std::string(name)},
                  {"dur_us", dur_us}}});
}

// Keeps only the pointer, so the text must outlive the guard; the overload below owns its string.
SpanGuard::SpanGuard(const char* name) : name_(name), ts_(now_us()) { start_ = Clock::now(); }
SpanGuard::SpanGuard(std::string name) : name_(std::move(name)), ts_(now_us()) { start_ = Clock::now(); }

void SpanGuard::finish() {
  if (done_) return;
  // Set before the level check, so a span finished while logging is off stays finished.
  done_ = true;
  if (!logging::enabled(Level::Debug, logging::target::trace_emit)) return;
  std::string_view name = std::holds_alternative<const char*>(name_) ? std::string_view(std::get<0>(name_))
                                                                     : std::string_view(std::get<1>(name_));
  // span() tests its own target too, so both must be enabled. The thread number is that of the
  // finishing thread.
  span(name, ts_, thread_id(), micros_between(start_, Clock::now()));
}

}  // namespace qv::trace::emit
