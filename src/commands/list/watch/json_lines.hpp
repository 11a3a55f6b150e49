#pragma once
// What the watches that write JSON lines share: the stop signals caught while they run, the
// wait that notices a reader gone, and one line written whole.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <string>

#include "errors/error.hpp"

namespace qv::commands::list::watch {

// While one lives, SIGINT, SIGTERM and SIGHUP end the loop (`stop_requested`) instead of the
// process.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_[3] {};
};

bool stop_requested();

// Waits up to `timeout`; false once the reader of stdout has gone, or at once when stdout was
// closed from the start.
bool wait_for_reader(std::chrono::milliseconds timeout);

// The document and its line feed; false once the reader has gone.
Result<bool> write_line(const std::string& document);

}  // namespace qv::commands::list::watch
