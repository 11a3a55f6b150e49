/*
 * Turns the run's log files into short texts for the report. Each of the three functions without
 * parameters asks log_files() for its file; two read it whole through read_log and pass the text
 * to profile_of or tail_of, while subprocess_log_path gives only the path. A missing result at any
 * step is passed up as an empty optional.
 */
#include "diagnostic/trace_summary.hpp"

#include <vector>

#include "log_pipeline/subscriber.hpp"
#include "styling/ansi.hpp"
#include "trace/profile.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"

namespace qv::diagnostic {
namespace {

std::optional<std::string> read_log(const log_pipeline::LogFile& file) {
  auto path = file.path();
  if (!path) return std::nullopt;
  auto text = utils::read_file(*path);
  if (!text || !utils::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::optional<std::string> profile_of(std::string_view jsonl) {
  std::vector<trace::profile::TraceEntry> entries;
  for (auto line : utils::split(jsonl, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines that don't parse are dropped, so one half-written record doesn't cost the whole
    // profile.
    if (auto entry = trace::profile::parse_trace_line(line)) entries.push_back(std::move(*entry));
  }
  if (entries.empty()) return std::nullopt;
  return styling::ansi::strip(trace::profile::render_report(trace::profile::analyze(entries), "trace.jsonl"));
}

std::optional<std::string> tail_of(std::string_view log) {
  std::string_view text = utils::trim(log);
  if (text.empty()) return std::nullopt;
  if (text.size() <= kTraceLogTailBytes) return std::string(text);
  // For 60,000 bytes the cut starts at 8,800, moved back if that falls inside a character, so kept
  // may be slightly over the limit before its first, possibly partial, line goes.
  size_t cut = utils::floor_char_boundary(text, text.size() - kTraceLogTailBytes);
  std::string_view kept = text.substr(cut);
  if (size_t nl = kept.find('\n'); nl != std::string_view::npos) kept.remove_prefix(nl + 1);
  return std::string(kTraceLogTruncated) + "\n" + std::string(kept);
}

std::optional<std::string> performance_profile() {
  auto text = read_log(log_pipeline::log_files().trace_jsonl);
  if (!text) return std::nullopt;
  return profile_of(*text);
}

std::optional<std::string> trace_log_tail() {
  auto text = read_log(log_pipeline::log_files().trace_log);
  if (!text) return std::nullopt;
  return tail_of(*text);
}

std::optional<std::string> subprocess_log_path() {
  auto path = log_pipeline::log_files().subprocess_log.path();
  if (!path) return std::nullopt;
  return utils::utf8_lossy(path->string());
}

}  // namespace qv::diagnostic
