#include "diagnostic/report.hpp"

#include <fmt/format.h>

#include "log_pipeline/subscriber.hpp"
#include "utils/fs.hpp"
#include "utils/version.hpp"

namespace qv::diagnostic {

std::string diagnostic_report_text(const std::string& command_line, const std::optional<std::string>& error) {
  std::string out = "# qv diagnostic report\n\n";
  out += fmt::format("- version: {}\n", utils::program_version());
  out += fmt::format("- command: `{}`\n", command_line);
  out += error ? fmt::format("- result: failed: {}\n", *error) : std::string("- result: success\n");
  for (const auto* file : {&logging::TRACE_LOG, &logging::TRACE_JSONL, &logging::SUBPROCESS_LOG})
    if (auto path = file->path()) out += fmt::format("- {}: {}\n", file->name(), path->string());
  return out;
}

void write_diagnostic_report(const std::string& command_line, const std::optional<std::string>& error) {
  auto trace = logging::TRACE_LOG.path();
  if (!trace) return;
  (void)utils::write_atomic(trace->parent_path() / "diagnostic.md", diagnostic_report_text(command_line, error));
}

}  // namespace qv::diagnostic
