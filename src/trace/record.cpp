/*
 * Converts a trace record to its JSON line and back. Both directions use the same field names, and
 * parse_json_line compares against the names kind_name gives, so a change to one side must be made
 * in the other. Writing puts out the fields of the record's kind; reading takes whichever known
 * fields are present.
 */
#include "trace/record.hpp"

#include <nlohmann/json.hpp>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace qv::trace {

std::string_view kind_name(TraceKind kind) {
  switch (kind) {
    case TraceKind::CmdCompleted: return "cmd_completed";
    case TraceKind::CmdErrored: return "cmd_errored";
    case TraceKind::Span: return "span";
    case TraceKind::Instant: return "instant";
  }
  // Reached just for a value outside the enumerators.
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
      // Left out when unset, not written as null, so reading the line back gives an unset context
      // again.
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
  return json::compact(j);
}

// Stricter about the kind than about the rest: an unknown kind gives none, but a field that is
// missing or of the wrong JSON type keeps its default. A span without "dur_us" is read with 0.
std::optional<TraceRecord> TraceRecord::parse_json_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::nullopt;
  const json::Node& j = *parsed;
  const json::Node* kind = json::member(j, "kind");
  if (kind == nullptr || kind->kind != json::Node::Kind::String) return std::nullopt;
  TraceRecord r;
  if (kind->text == "cmd_completed")
    r.kind = TraceKind::CmdCompleted;
  else if (kind->text == "cmd_errored")
    r.kind = TraceKind::CmdErrored;
  else if (kind->text == "span")
    r.kind = TraceKind::Span;
  else if (kind->text == "instant")
    r.kind = TraceKind::Instant;
  else
    return std::nullopt;
  // Gives the member only if it has the wanted type, so the helpers below leave their target
  // untouched otherwise.
  auto of_kind = [&](const char* k, json::Node::Kind want) {
    const json::Node* v = json::member(j, k);
    return v != nullptr && v->kind == want ? v : nullptr;
  };
  auto u64 = [&](const char* k, std::uint64_t& out) {
    if (auto* v = of_kind(k, json::Node::Kind::Unsigned)) out = v->unsigned_value;
  };
  auto str = [&](const char* k, std::string& out) {
    if (auto* v = of_kind(k, json::Node::Kind::String)) out = v->text;
  };
  auto flag = [&](const char* k, bool& out) {
    if (auto* v = of_kind(k, json::Node::Kind::Bool)) out = v->boolean;
  };
  u64("ts", r.ts);
  u64("tid", r.tid);
  u64("seq", r.seq);
  u64("dur_us", r.dur_us);
  if (auto* v = of_kind("context", json::Node::Kind::String)) r.context = v->text;
  str("cmd", r.cmd);
  str("err", r.err);
  str("span", r.span);
  str("event", r.event);
  flag("ok", r.ok);
  flag("stdin", r.stdin_given);
  return r;
}

}  // namespace qv::trace
