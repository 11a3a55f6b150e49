/*
 * Builds the run's logging once: it opens the log files, reads the filter variable, assembles one
 * output per usable destination and hands the result to the logging facade as its subscriber. The
 * files have to be opened before the outputs are assembled, because only an open file gets an
 * output.
 */
#include "log_pipeline/init.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "log_pipeline/filter.hpp"
#include "log_pipeline/subscriber.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "sync/process_cell.hpp"
#include "utils/text.hpp"

namespace qv::log_pipeline {

std::uint8_t parse_verbosity(std::string_view text) {
  auto value = utils::parse_unsigned(utils::trim(text));
  // Too large a number is not clamped: "255" stays 255, "256" becomes 0.
  return value && *value <= 255 ? static_cast<std::uint8_t>(*value) : 0;
}

std::uint8_t verbosity_from_env() {
  const char* value = std::getenv("QUORVEL_VERBOSE");
  return value ? parse_verbosity(value) : 0;
}

namespace {
sync::ProcessCell<bool> g_installed;
}  // namespace

void install_logging(std::uint8_t verbosity, const std::optional<std::filesystem::path>& logs_dir,
                     StderrSink sink) {
  g_installed.get_or_init([&] {
    LogFiles& logs = log_files();
    logging::set_verbosity(verbosity);
    bool files = verbosity >= 2 && logs_dir.has_value();
    if (files) {
      logs.trace_log.open_in(*logs_dir);
      logs.trace_jsonl.open_in(*logs_dir);
      logs.subprocess_log.open_in(*logs_dir);
    }
    auto variable = filter_variable();
    using Output = PipelineSubscriber::Output;
    std::vector<Output> outputs;
    // At verbosity 0 the stderr output still exists with level Off, so the filter variable alone
    // can turn it on.
    outputs.push_back(
        {Output::Kind::Stderr, LevelFilter::build(verbosity == 0 ? FilterLevel::Off : FilterLevel::Info, variable)});
    if (files) {
      const std::pair<Output::Kind, const LogFile*> file_outputs[] = {{Output::Kind::TraceLog, &logs.trace_log},
                                                                      {Output::Kind::TraceJsonl, &logs.trace_jsonl},
                                                                      {Output::Kind::SubprocessLog, &logs.subprocess_log}};
      // The output keeps a bare pointer to the file, which must outlive the subscriber.
      for (const auto& [kind, file] : file_outputs)
        if (file->is_open()) outputs.push_back({kind, LevelFilter::build(FilterLevel::Debug, variable), file});
    }
    set_subscriber(std::make_shared<PipelineSubscriber>(std::move(outputs), plain_record_cap(verbosity, variable), sink));
    if (verbosity >= 2) {
      // The path is present only when trace.log was opened, so the notice does not name a
      // directory without one.
      if (auto path = logs.trace_log.path(); path && sink.println) {
        sink.println(styling::info_message(
            fmt::format("Verbose logging @ {}/", path::format_path_for_display(path->parent_path()))));
      }
    }
    return true;
  });
}

}  // namespace qv::log_pipeline
