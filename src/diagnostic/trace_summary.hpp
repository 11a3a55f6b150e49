#pragma once
// The three summaries of the run's log files that the diagnostic report shows: the
// performance profile of trace.jsonl, the tail of trace.log and where subprocess.log lies.
// Each is absent when its file was not opened or cannot be read.

#include <optional>
#include <string>
#include <string_view>

namespace qv::diagnostic {

inline constexpr size_t kTraceLogTailBytes = 51200;
inline constexpr std::string_view kTraceLogTruncated = "(log truncated to last ~50KB)";

std::optional<std::string> performance_profile();
std::optional<std::string> trace_log_tail();
std::optional<std::string> subprocess_log_path();

// The profile of a trace.jsonl text, escapes removed; none without a record.
std::optional<std::string> profile_of(std::string_view jsonl);
// The trace.log text trimmed and, past 51,200 bytes, its last whole lines after the marker.
std::optional<std::string> tail_of(std::string_view log);

}  // namespace qv::diagnostic
