#pragma once
// The stderr sink the log pipeline's installer hands down to it.

#include <string_view>

namespace qv::log_pipeline {

// Where the pipeline's stderr output goes. The program's stderr stream lives in a layer above
// logging, so the installer hands it down (`output::stderr_log_sink()`).
struct StderrSink {
  // Writes a log line; a failed write is dropped.
  void (*write)(std::string_view text) = nullptr;
  // Prints a notice line the way every stderr print of the program does.
  void (*println)(std::string_view line) = nullptr;
};

}  // namespace qv::log_pipeline
