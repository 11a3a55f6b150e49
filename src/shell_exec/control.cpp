/*
 * Keeps the limits that captured runs consult before and while a child runs. Exemption and
 * deadline are thread-local and set by scope objects that restore the previous value, so a new
 * thread starts with neither until scopes are opened on it. The semaphore is shared by the whole
 * process and taken by background threads only.
 */
#include "shell_exec/control.hpp"

#include <cstdlib>
#include <limits>

#include "shell_exec/startup.hpp"
#include "sync/process_cell.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::shell_exec {

namespace {
thread_local bool t_exempt = false;
thread_local std::optional<Deadline> t_deadline;
}  // namespace

size_t max_concurrent_commands() {
  const char* raw = std::getenv("QUORVEL_MAX_CONCURRENT_COMMANDS");
  if (raw == nullptr) return 32;
  auto v = utils::parse_unsigned(raw);
  if (!v || *v > std::numeric_limits<size_t>::max()) return 32;
  if (*v == 0) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(*v);
}

namespace {
sync::ProcessCell<std::shared_ptr<sync::Semaphore>> g_semaphore;  // sized at first use
}  // namespace

const std::shared_ptr<sync::Semaphore>& command_semaphore() {
  // The size is fixed by the first call; a later change of the environment variable still affects
  // max_concurrent_commands, but not this semaphore.
  return g_semaphore.get_or_init([] { return sync::Semaphore::create(max_concurrent_commands()); });
}

bool cancelled() { return sync::current_stop_token().stop_requested(); }

bool thread_exempt_from_cancellation() { return t_exempt || is_main_thread(); }

ExemptFromCancellation::ExemptFromCancellation() : previous_(t_exempt) { t_exempt = true; }
ExemptFromCancellation::~ExemptFromCancellation() { t_exempt = previous_; }

DeadlineScope::DeadlineScope(std::optional<Deadline> deadline) : previous_(t_deadline) {
  // A scope can only tighten the limit: no deadline, or one later than the outer scope's, leaves
  // the outer one in force.
  if (deadline && (!t_deadline || *deadline < *t_deadline)) t_deadline = deadline;
}
DeadlineScope::~DeadlineScope() { t_deadline = previous_; }

std::optional<Deadline> thread_deadline() { return t_deadline; }

std::optional<std::chrono::milliseconds> bounded_timeout(std::optional<std::chrono::milliseconds> own) {
  if (!t_deadline) return own;
  // Rounded up, so 0.4 ms left gives 1 ms and zero is kept for a limit that has passed. With 200
  // ms left, an own timeout of 500 ms becomes 200 ms.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*t_deadline - std::chrono::steady_clock::now());
  if (left < std::chrono::milliseconds::zero()) left = std::chrono::milliseconds::zero();
  return own && *own < left ? *own : left;
}

bool deadline_passed() { return t_deadline && *t_deadline <= std::chrono::steady_clock::now(); }

Error timed_out_error() { return utils::io_error(utils::IoKind::TimedOut, "command timed out"); }

Error cancelled_error() { return utils::io_error(utils::IoKind::Interrupted, "background command cancelled"); }

std::optional<sync::SemaphorePermit> acquire_permit_if_counted() {
  if (is_main_thread()) return std::nullopt;
  return command_semaphore()->acquire();
}

}  // namespace qv::shell_exec
