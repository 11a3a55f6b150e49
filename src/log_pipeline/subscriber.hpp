#pragma once
// The process-wide logging pipeline: stderr and, at -vv, trace.log, trace.jsonl and
// subprocess.log under `<git common dir>/qv/logs/`.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "logging/logging.hpp"
#include "log_pipeline/filter.hpp"
#include "log_pipeline/sink.hpp"
#include "sync/once_cell.hpp"

namespace qv::log_pipeline {

// One log file of a run, opened at most once and kept open while the object lives.
class LogFile {
 public:
  explicit constexpr LogFile(std::string_view name) : name_(name) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();
  std::string_view name() const { return name_; }

  // Creates `<logs_dir>/<name>` (and the directory), truncating an existing file, for
  // appending whole lines; answers whether this call opened it. Failure is silent: the file then gets no output.
  bool open_in(const std::filesystem::path& logs_dir);
  bool is_open() const { return state_.is_set(); }
  // The file's full path when it was opened in this run.
  std::optional<std::filesystem::path> path() const;
  // Writes one line: invalid UTF-8 replaced, trailing line feeds cut, one "\n" added.
  void write(std::string_view text) const;

 private:
  struct State {
    std::filesystem::path path;
    int fd = -1;  // opened for appending
    std::unique_ptr<std::mutex> mutex = std::make_unique<std::mutex>();
  };
  std::string_view name_;
  sync::OnceCell<State> state_;
};

// The files of the installed pipeline (a test case starts with unopened ones).
struct LogFiles {
  LogFile trace_log{"trace.log"};
  LogFile trace_jsonl{"trace.jsonl"};
  LogFile subprocess_log{"subprocess.log"};
};
LogFiles& log_files();

// The rendered message of an event for stderr and trace.log (secrets masked, escaped for
// display: control and bidirectional characters, and bytes that are no UTF-8).
std::string format_event(const logging::Event& event);
// The trace.jsonl object of an event (secrets masked in every text).
std::string format_json_event(const logging::Event& event);

// Which outputs take a target, decided by its exact name.
bool stderr_accepts_target(std::string_view target);
bool trace_log_accepts_target(std::string_view target);
bool subprocess_target_filter(std::string_view target);  // the trace.jsonl rule
bool subprocess_log_accepts_target(std::string_view target);

FilterLevel to_filter_level(logging::Level level);

// The stacked outputs, as installed by `init_logging`.
class PipelineSubscriber final : public logging::Subscriber {
 public:
  struct Output {
    enum class Kind { Stderr, TraceLog, TraceJsonl, SubprocessLog } kind;
    LevelFilter filter;
    const LogFile* file = nullptr;  // null for stderr
  };
  PipelineSubscriber(std::vector<Output> outputs, FilterLevel cap, StderrSink sink);

  logging::Level max_level() const override;
  bool enabled(logging::Level level, std::string_view target) const override;
  void event(const logging::Event& event) override;

 private:
  bool accepts(const Output& out, logging::Level level, std::string_view target) const;
  std::vector<Output> outputs_;
  FilterLevel cap_;
  StderrSink sink_;
};

}  // namespace qv::log_pipeline
