/*
 * Fans each logging event out to stderr and the run's log files. An event first meets the cap,
 * then each output's target rule and level filter, and only an accepting output renders it: styled
 * text for stderr, plain text for trace.log, a JSON object for trace.jsonl, the bare message for
 * subprocess.log. Message text goes through secret masking on each of these paths. Log files must
 * be opened before use and then stay open; a write to an unopened one does nothing.
 */
#include "log_pipeline/subscriber.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "json/writer.hpp"
#include "log_pipeline/format.hpp"
#include "logging/mask.hpp"
#include "trace/emit.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::log_pipeline {

namespace {
utils::Renewable<LogFiles> g_log_files;
}  // namespace

LogFiles& log_files() { return g_log_files.get(); }

LogFile::~LogFile() {
  if (const auto* s = state_.get()) ::close(s->fd);
}

bool LogFile::open_in(const std::filesystem::path& logs_dir) {
  // A second call changes nothing: reopening would truncate the lines already written.
  if (is_open()) return false;
  auto path = utils::prepare_log_path(logs_dir / std::string(name_));
  if (!path) return false;
  // Truncated once at the start of the run; every later write goes to the end, so runs that
  // share the file (concurrent -vv runs) never write over each other's lines.
  auto opened = utils::open_own_file(*path, utils::OwnFileWrite::TruncateThenAppend);
  if (!opened) return false;
  int fd = opened->release();
  // The descriptor belongs to this function until the cell takes the state. `State` holds its
  // mutex by pointer because a mutex cannot be moved.
  State state;
  state.path = *path;
  state.fd = fd;
  // If another thread filled the cell first, its file stays and this descriptor is closed here,
  // since `State` does not close it on destruction.
  if (!state_.set(std::move(state))) {
    ::close(fd);
    return false;
  }
  return true;
}

std::optional<std::filesystem::path> LogFile::path() const {
  if (const auto* s = state_.get()) return s->path;
  return std::nullopt;
}

void LogFile::write(std::string_view text) const {
  const auto* s = state_.get();
  if (s == nullptr) return;
  // The line is complete before the lock is taken, so the locked part is just the write; the lock
  // keeps threads of this process from mixing their lines.
  std::string line = file_line(utils::utf8_lossy(text));
  // One write per line: appends of other processes land before or after it, never inside.
  std::lock_guard lock(*s->mutex);
  (void)utils::write_all(s->fd, line);
}

FilterLevel to_filter_level(logging::Level level) {
  switch (level) {
    case logging::Level::Error: return FilterLevel::Error;
    case logging::Level::Warn: return FilterLevel::Warn;
    case logging::Level::Info: return FilterLevel::Info;
    case logging::Level::Debug: return FilterLevel::Debug;
    case logging::Level::Trace: return FilterLevel::Trace;
  }
  // Reached only by a value outside the enum; ranking it as Trace means only a filter at Trace
  // admits it.
  return FilterLevel::Trace;
}

bool stderr_accepts_target(std::string_view target) { return target != logging::target::subprocess_full; }
bool trace_log_accepts_target(std::string_view target) { return target != logging::target::subprocess_full; }
// Both subprocess targets are refused here, while stderr and trace.log still take the bounded one.
bool subprocess_target_filter(std::string_view target) {
  return target != logging::target::subprocess_bounded && target != logging::target::subprocess_full;
}
bool subprocess_log_accepts_target(std::string_view target) { return target == logging::target::subprocess_full; }

namespace {

// A field's text for display: texts as they are, debug values in their rendering, numbers
// and flags in their usual form.
std::string display_text(const logging::FieldValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, logging::Display>) return x.text;
        else if constexpr (std::is_same_v<T, logging::Debug>) return x.rendering;
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else return std::to_string(x);
      },
      v);
}

std::optional<std::string> text_field(const logging::Event& e, std::string_view name) {
  if (const auto* v = e.field(name)) return display_text(*v);
  return std::nullopt;
}

TraceDisplayFields trace_fields(const logging::Event& e) {
  TraceDisplayFields f;
  f.kind = text_field(e, "kind");
  f.cmd = text_field(e, "cmd");
  f.context = text_field(e, "context");
  f.err = text_field(e, "err");
  f.event = text_field(e, "event");
  f.span = text_field(e, "span");
  // A signed duration counts when it is not negative; another type leaves the field empty, and a
  // message that shows a duration then prints "0ns".
  if (const auto* v = e.field("dur_us")) {
    if (const auto* u = std::get_if<std::uint64_t>(v)) f.dur_us = *u;
    else if (const auto* i = std::get_if<std::int64_t>(v); i && *i >= 0) f.dur_us = static_cast<std::uint64_t>(*i);
  }
  // Only a real bool counts; a text "true" leaves `ok` empty, which a completed command shows as
  // "✗".
  if (const auto* v = e.field("ok"))
    if (const auto* b = std::get_if<bool>(v)) f.ok = *b;
  return f;
}

nlohmann::ordered_json json_value(const logging::FieldValue& v) {
  return std::visit(
      [](const auto& x) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, logging::Display>) return logging::mask_secrets(utils::utf8_lossy(x.text));
        else if constexpr (std::is_same_v<T, logging::Debug>) return logging::mask_secrets(utils::utf8_lossy(x.rendering));
        else if constexpr (std::is_same_v<T, std::string>) return logging::mask_secrets(utils::utf8_lossy(x));
        else return x;
      },
      v);
}

}  // namespace

std::string format_event(const logging::Event& event) {
  // A trace record is rendered from its fields, and its own message text is not used.
  std::string m = event.target == logging::target::qv_trace ? format_trace_message(trace_fields(event)) : event.message;
  // Masking runs before escaping so that it searches the original text and not the escape
  // sequences.
  return utils::escape_for_display(logging::mask_secrets(m));
}

std::string format_json_event(const logging::Event& event) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  std::string_view level = level_name(event.level);
  bool has_ts = false, has_tid = false;
  if (!event.message.empty()) j["message"] = logging::mask_secrets(utils::utf8_lossy(event.message));
  for (const auto& f : event.fields) {
    std::string name(f.name);
    if (name == "ts") has_ts = true;
    if (name == "tid") has_tid = true;
    // A field named "level" keeps its place in the order but takes the event's level. A repeated
    // name overwrites the earlier value in the earlier place.
    j[name] = name == "level" ? nlohmann::ordered_json(level) : json_value(f.value);
  }
  if (!has_ts) j["ts"] = trace::emit::now_us();
  if (!has_tid) j["tid"] = trace::emit::thread_id();
  j["level"] = level;
  return json::compact(j);
}

PipelineSubscriber::PipelineSubscriber(std::vector<Output> outputs, FilterLevel cap, StderrSink sink)
    : outputs_(std::move(outputs)), cap_(cap), sink_(sink) {}

logging::Level PipelineSubscriber::max_level() const {
  FilterLevel most = FilterLevel::Off;
  for (const auto& o : outputs_) most = std::max(most, o.filter.max_level());
  most = std::min(most, cap_);
  switch (most) {
    case FilterLevel::Trace: return logging::Level::Trace;
    case FilterLevel::Debug: return logging::Level::Debug;
    case FilterLevel::Info: return logging::Level::Info;
    case FilterLevel::Warn: return logging::Level::Warn;
    // `Level` has no Off, so a pipeline that lets nothing through still reports Error; `enabled`
    // then refuses the events.
    default: return logging::Level::Error;
  }
}

bool PipelineSubscriber::accepts(const Output& out, logging::Level level, std::string_view target) const {
  bool target_ok = false;
  switch (out.kind) {
    case Output::Kind::Stderr: target_ok = stderr_accepts_target(target); break;
    case Output::Kind::TraceLog: target_ok = trace_log_accepts_target(target); break;
    case Output::Kind::TraceJsonl: target_ok = subprocess_target_filter(target); break;
    case Output::Kind::SubprocessLog: target_ok = subprocess_log_accepts_target(target); break;
  }
  return target_ok && out.filter.enabled(target, to_filter_level(level));
}

bool PipelineSubscriber::enabled(logging::Level level, std::string_view target) const {
  if (to_filter_level(level) > cap_) return false;
  for (const auto& o : outputs_)
    if (accepts(o, level, target)) return true;
  return false;
}

void PipelineSubscriber::event(const logging::Event& event) {
  if (to_filter_level(event.level) > cap_) return;
  // Rendered at first use and kept, so stderr and trace.log share one rendering, and an event
  // bound only for the JSON or subprocess file skips it.
  std::optional<std::string> rendered;
  auto message = [&]() -> const std::string& {
    if (!rendered) rendered = format_event(event);
    return *rendered;
  };
  char tag = thread_tag(trace::emit::thread_id());
  for (const auto& o : outputs_) {
    // The facade passes an event on when one output wants it, so each output has to decide again.
    if (!accepts(o, event.level, event.target)) continue;
    switch (o.kind) {
      case Output::Kind::Stderr: {
        auto line = stderr_log_line(tag, message());
        line += '\n';
        if (sink_.write) sink_.write(line);  // a lost line is not worth stopping for
        break;
      }
      case Output::Kind::TraceLog: o.file->write(trace_log_line(tag, message())); break;
      case Output::Kind::TraceJsonl: o.file->write(format_json_event(event)); break;
      // Captured output goes in without display escaping or a thread tag.
      case Output::Kind::SubprocessLog: o.file->write(logging::mask_secrets(event.message)); break;
    }
  }
}

}  // namespace qv::log_pipeline
