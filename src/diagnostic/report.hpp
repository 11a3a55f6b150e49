#pragma once
// The end-of-run report written at -vv beside the trace files.

#include <optional>
#include <string>

namespace qv::diagnostic {

// The text of diagnostic.md: the version, the command line, the outcome and the log files.
std::string diagnostic_report_text(const std::string& command_line, const std::optional<std::string>& error);

// Writes diagnostic.md into the log directory of this run (the directory of trace.log);
// nothing when the trace files were not opened. Failures are silent.
void write_diagnostic_report(const std::string& command_line, const std::optional<std::string>& error);

}  // namespace qv::diagnostic
