#pragma once
// How log events are written: the message of an event, the stderr line with its thread
// letter, and the lines of trace.log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::log_pipeline {

// The fields of a trace record that its log line shows.
struct TraceDisplayFields {
  std::optional<std::string> kind, cmd, context, err, event, span;
  std::optional<std::uint64_t> dur_us;
  std::optional<bool> ok;
};

// A duration of microseconds in its most fitting unit: "1.5ms", "2s", "999µs", "0ns".
std::string format_duration_us(std::uint64_t micros);

// The message of a trace record, by its kind.
std::string format_trace_message(const TraceDisplayFields& fields);

// The letter of a thread number: 1..26 "a".."z", 27..52 "A".."Z", else "?".
char thread_tag(std::uint64_t thread_number);

// The styled stderr line (without its line feed) of a rendered message.
std::string stderr_log_line(char tag, std::string_view message);

// The trace.log line (without its line feed) of a rendered message.
std::string trace_log_line(char tag, std::string_view message);

// Text as written to a log file: trailing line feeds removed, exactly one appended.
std::string file_line(std::string_view text);

}  // namespace qv::log_pipeline
