#pragma once
// The trace record format as it appears in trace.jsonl, and reading it back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::trace {

enum class TraceKind { CmdCompleted, CmdErrored, Span, Instant };

// One record. Fields that a kind does not have stay empty.
struct TraceRecord {
  TraceKind kind = TraceKind::Instant;
  std::uint64_t ts = 0;
  std::uint64_t tid = 0;
  std::uint64_t seq = 0;               // commands
  std::optional<std::string> context;  // commands with a label
  std::string cmd;                     // commands
  std::uint64_t dur_us = 0;            // commands and spans
  bool ok = false;                     // cmd_completed
  std::string err;                     // cmd_errored
  bool stdin_given = false;            // commands: the field `stdin`
  std::string span;                    // span name
  std::string event;                   // instant name

  // One trace.jsonl line: the kind's fields in order, then "level":"debug".
  std::string to_json_line() const;
  // A trace.jsonl line; none for other events (no `kind`) and lines that do not parse.
  static std::optional<TraceRecord> parse_json_line(std::string_view line);
};

std::string_view kind_name(TraceKind kind);

}  // namespace qv::trace
