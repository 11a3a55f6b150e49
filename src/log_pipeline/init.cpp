#include "log_pipeline/init.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "log_pipeline/filter.hpp"
#include "log_pipeline/subscriber.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::logging {

std::uint8_t parse_verbosity(std::string_view text) {
  auto value = utils::parse_unsigned(utils::trim(text));
  return value && *value <= 255 ? static_cast<std::uint8_t>(*value) : 0;
}

std::uint8_t verbosity_from_env() {
  const char* value = std::getenv("QUORVEL_VERBOSE");
  return value ? parse_verbosity(value) : 0;
}

namespace {
std::once_flag g_install_once;

[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] {
  utils::reconstruct_for_tests(g_install_once);
  for (LogFile* file : {&TRACE_LOG, &TRACE_JSONL, &SUBPROCESS_LOG}) file->reset_for_tests();
});
}  // namespace

void install_logging(std::uint8_t verbosity, const std::optional<std::filesystem::path>& logs_dir,
                     StderrSink sink) {
  std::call_once(g_install_once, [&] {
    set_verbosity(verbosity);
    bool files = verbosity >= 2 && logs_dir.has_value();
    if (files) {
      TRACE_LOG.open_in(*logs_dir);
      TRACE_JSONL.open_in(*logs_dir);
      SUBPROCESS_LOG.open_in(*logs_dir);
    }
    auto variable = filter_variable();
    using Output = PipelineSubscriber::Output;
    std::vector<Output> outputs;
    outputs.push_back(
        {Output::Kind::Stderr, LevelFilter::build(verbosity == 0 ? FilterLevel::Off : FilterLevel::Info, variable)});
    if (files) {
      const std::pair<Output::Kind, const LogFile*> file_outputs[] = {{Output::Kind::TraceLog, &TRACE_LOG},
                                                                      {Output::Kind::TraceJsonl, &TRACE_JSONL},
                                                                      {Output::Kind::SubprocessLog, &SUBPROCESS_LOG}};
      for (const auto& [kind, file] : file_outputs)
        if (file->is_open()) outputs.push_back({kind, LevelFilter::build(FilterLevel::Debug, variable), file});
    }
    set_subscriber(std::make_shared<PipelineSubscriber>(std::move(outputs), plain_record_cap(verbosity, variable), sink));
    if (verbosity >= 2) {
      if (auto path = TRACE_LOG.path(); path && sink.println) {
        sink.println(styling::info_message(
            fmt::format("Verbose logging @ {}/", path::format_path_for_display(path->parent_path()))));
      }
    }
  });
}

}  // namespace qv::logging
