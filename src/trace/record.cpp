#include "trace/record.hpp"

#include <nlohmann/json.hpp>

namespace qv::trace {

std::string_view kind_name(TraceKind kind) {
  switch (kind) {
    case TraceKind::CmdCompleted: return "cmd_completed";
    case TraceKind::CmdErrored: return "cmd_errored";
    case TraceKind::Span: return "span";
    case TraceKind::Instant: return "instant";
  }
  return "instant";
}

std::string TraceRecord::to_json_line() const {
  nlohmann::ordered_json j;
  j["kind"] = kind_name(kind);
  j["ts"] = ts;
  j["tid"] = tid;
  switch (kind) {
    case TraceKind::CmdCompleted:
    case TraceKind::CmdErrored:
      j["seq"] = seq;
      if (context) j["context"] = *context;
      j["cmd"] = cmd;
      j["dur_us"] = dur_us;
      if (kind == TraceKind::CmdCompleted)
        j["ok"] = ok;
      else
        j["err"] = err;
      j["stdin"] = stdin_given;
      break;
    case TraceKind::Span:
      j["span"] = span;
      j["dur_us"] = dur_us;
      break;
    case TraceKind::Instant: j["event"] = event; break;
  }
  j["level"] = "debug";
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<TraceRecord> TraceRecord::parse_json_line(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("kind") || !j["kind"].is_string()) return std::nullopt;
  TraceRecord r;
  std::string kind = j["kind"];
  if (kind == "cmd_completed")
    r.kind = TraceKind::CmdCompleted;
  else if (kind == "cmd_errored")
    r.kind = TraceKind::CmdErrored;
  else if (kind == "span")
    r.kind = TraceKind::Span;
  else if (kind == "instant")
    r.kind = TraceKind::Instant;
  else
    return std::nullopt;
  auto u64 = [&](const char* k, std::uint64_t& out) {
    if (j.contains(k) && j[k].is_number_unsigned()) out = j[k].get<std::uint64_t>();
  };
  auto str = [&](const char* k, std::string& out) {
    if (j.contains(k) && j[k].is_string()) out = j[k].get<std::string>();
  };
  auto flag = [&](const char* k, bool& out) {
    if (j.contains(k) && j[k].is_boolean()) out = j[k].get<bool>();
  };
  u64("ts", r.ts);
  u64("tid", r.tid);
  u64("seq", r.seq);
  u64("dur_us", r.dur_us);
  if (j.contains("context") && j["context"].is_string()) r.context = j["context"].get<std::string>();
  str("cmd", r.cmd);
  str("err", r.err);
  str("span", r.span);
  str("event", r.event);
  flag("ok", r.ok);
  flag("stdin", r.stdin_given);
  return r;
}

}  // namespace qv::trace
