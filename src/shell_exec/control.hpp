#pragma once
// The process-wide controls every captured runner shares: the limit on captured commands
// in flight on background threads, and cancellation.

#include <cstddef>
#include <memory>
#include <optional>

#include "errors/error.hpp"
#include "sync/semaphore.hpp"

namespace qv::shell_exec {

// QUORVEL_MAX_CONCURRENT_COMMANDS: unsigned decimal (one leading "+" allowed); unset or
// invalid gives 32; 0 means no limit (the largest size_t).
size_t max_concurrent_commands();

// COMMAND_SEMAPHORE, created on first use from `max_concurrent_commands`.
const std::shared_ptr<sync::Semaphore>& command_semaphore();

// Sets the process-wide cancellation flag (never cleared). From then on captured runs,
// batches and pipes on non-exempt threads fail with "background command cancelled";
// children already running finish.
void cancel_all_children();
bool cancelled();

// The main thread and threads inside an `ExemptFromCancellation` scope are exempt.
bool thread_exempt_from_cancellation();

// Marks the calling thread exempt for the scope; the previous value returns after.
class ExemptFromCancellation {
 public:
  ExemptFromCancellation();
  ~ExemptFromCancellation();
  ExemptFromCancellation(const ExemptFromCancellation&) = delete;
  ExemptFromCancellation& operator=(const ExemptFromCancellation&) = delete;

 private:
  bool previous_;
};

// The error of a refused command: kind "interrupted", "background command cancelled".
Error cancelled_error();

// A permit of COMMAND_SEMAPHORE on counted threads (every thread but the main thread).
std::optional<sync::SemaphorePermit> acquire_permit_if_counted();

}  // namespace qv::shell_exec
