#pragma once
// The process-wide controls every captured runner shares: the limit on captured commands
// in flight on background threads, cancellation, and time limits.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "errors/error.hpp"
#include "sync/semaphore.hpp"
#include "sync/stop_scope.hpp"

namespace qv::shell_exec {

// QUORVEL_MAX_CONCURRENT_COMMANDS: unsigned decimal (one leading "+" allowed); unset or
// invalid gives 32; 0 means no limit (the largest size_t).
size_t max_concurrent_commands();

// The command semaphore, created on first use from `max_concurrent_commands`.
const std::shared_ptr<sync::Semaphore>& command_semaphore();

// Cancellation follows the work a thread runs under (sync/stop_scope.hpp): once that work's
// stop source was asked to stop, captured runs, batches and pipes on the thread fail with
// "background command cancelled"; children already running finish. Work of other sources,
// and threads under no source, go on as before.
bool cancelled();

// The main thread and threads inside an `ExemptFromCancellation` scope are exempt.
bool thread_exempt_from_cancellation();

// Marks the calling thread exempt for the scope, and runs it (with the pool tasks it hands
// over) under no stop source; the previous state returns after.
class ExemptFromCancellation {
 public:
  ExemptFromCancellation();
  ~ExemptFromCancellation();
  ExemptFromCancellation(const ExemptFromCancellation&) = delete;
  ExemptFromCancellation& operator=(const ExemptFromCancellation&) = delete;

 private:
  bool previous_;
  sync::StopScope unstoppable_{std::stop_token()};
};

// A time limit on the captured children the calling thread starts (single runs and
// batches): each may run for the time left and is ended with its group then, and none
// starts once the limit has passed (kind "timed out", "command timed out"). Scopes nest;
// the earlier limit holds. Work handed to other threads takes the limit along itself.
using Deadline = std::chrono::steady_clock::time_point;
class DeadlineScope {
 public:
  explicit DeadlineScope(std::optional<Deadline> deadline);
  ~DeadlineScope();
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

 private:
  std::optional<Deadline> previous_;
};
// The calling thread's limit, if any.
std::optional<Deadline> thread_deadline();
// The time a child of the calling thread may take: `own` bounded by the thread's limit;
// zero once that passed.
std::optional<std::chrono::milliseconds> bounded_timeout(std::optional<std::chrono::milliseconds> own);
// Whether the calling thread's limit has passed.
bool deadline_passed();
Error timed_out_error();

// The error of a refused command: kind "interrupted", "background command cancelled".
Error cancelled_error();

// A permit of the command semaphore on counted threads (every thread but the main thread).
std::optional<sync::SemaphorePermit> acquire_permit_if_counted();

}  // namespace qv::shell_exec
