#pragma once
// The performance profile of one run, read back from its trace.jsonl: time spent waiting
// for children, how many ran at once, the costliest command types, contexts and calls, the
// commands re-run in the same context, and the milestones of the list collection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::trace::profile {

// The kinds of a record read back. Durations and times are whole microseconds.
struct CommandCompleted {
  bool ok = false;
};
struct CommandErrored {
  std::string err;
};
struct CommandRecord {
  std::string cmd;
  uint64_t dur = 0;
  std::variant<CommandCompleted, CommandErrored> outcome;
};
struct SpanRecord {
  std::string name;
  uint64_t dur = 0;
};
struct InstantRecord {
  std::string event;
};

// One record read back.
struct TraceEntry {
  using Completed = CommandCompleted;
  using Errored = CommandErrored;
  using Command = CommandRecord;
  using Span = SpanRecord;
  using Instant = InstantRecord;

  std::optional<uint64_t> ts;
  std::optional<uint64_t> tid;
  std::optional<std::string> context;
  bool stdin_given = false;
  std::variant<Command, Span, Instant> kind;
};

struct KeyIntervals {
  std::optional<uint64_t> time_to_skeleton_us;
  std::optional<uint64_t> time_to_first_result_us;
  std::optional<uint64_t> parallel_phase_us;
  std::optional<uint64_t> collect_total_us;
};

struct TypeStats {
  std::string command;
  uint64_t count = 0;
  uint64_t total_us = 0;
  uint64_t max_us = 0;
  uint64_t avg_us = 0;
};

struct ContextStats {
  std::string context;
  uint64_t count = 0;
  uint64_t total_us = 0;
};

struct SlowCall {
  uint64_t dur_us = 0;
  std::string label;
};

struct DuplicateCommand {
  std::string command;
  uint64_t max_per_context = 0;
  uint64_t extra_calls = 0;
  uint64_t extra_us = 0;
  std::vector<ContextStats> contexts;
};

struct CacheStats {
  std::vector<DuplicateCommand> same_context_duplicates;
  uint64_t same_context_extra_calls = 0;
  uint64_t same_context_extra_us = 0;
};

struct Phase {
  std::string name;
  uint64_t at_us = 0;
  std::optional<uint64_t> delta_us;
};

struct ProfileReport {
  uint64_t traced_us = 0;
  uint64_t command_count = 0;
  uint64_t command_total_us = 0;
  uint64_t span_total_us = 0;
  std::optional<double> parallelism;
  std::optional<uint64_t> peak_concurrency;
  uint64_t thread_count = 0;
  KeyIntervals key_intervals;
  std::vector<TypeStats> by_type;
  std::vector<ContextStats> by_context;
  std::vector<SlowCall> slowest;
  CacheStats cache;
  std::vector<Phase> phases;
  // An instant "List collect started" with a time exists (not in the JSON document).
  bool has_list_collection = false;
};

// The entries of a trace.jsonl text in file order; lines that are not records are skipped.
std::vector<TraceEntry> parse_trace(std::string_view text);
std::optional<TraceEntry> parse_trace_line(std::string_view line);

// Never fails; entries of the context "(diagnostic)" are left out.
ProfileReport analyze(const std::vector<TraceEntry>& entries);

// "git -C /repo rev-parse --git-common-dir" -> "git rev-parse": the program and up to two
// subcommand words.
std::string command_type(std::string_view cmd);
// The command text with its context and failure.
std::string call_label(const TraceEntry& entry);
CacheStats same_context_duplicates(const std::vector<TraceEntry>& entries);

// The report as its JSON document (keys in field order).
nlohmann::ordered_json to_json(const ProfileReport& report);

// The text report, every line ending in a line feed; styled with cyan and dim.
std::string render_report(const ProfileReport& report, std::string_view source_label);
enum class Align { Left, Right };
std::string render_table(const std::vector<std::vector<std::string>>& rows, const std::vector<Align>& alignments);
// 1234 µs -> "1.23ms".
std::string format_ms(uint64_t us);

}  // namespace qv::trace::profile
