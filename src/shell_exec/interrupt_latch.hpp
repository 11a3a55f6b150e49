#pragma once
// Holding SIGINT and SIGTERM for a caller that must stop at a point of its own choosing
// (after the current removal, say) instead of where the signal happens to arrive.

#include <optional>

namespace qv::shell_exec {

// While one is alive, SIGINT and SIGTERM only note that they came; the previous handlers
// return when it goes. Children still start with the default dispositions, and the scopes
// that pass signals on to children (process groups, a foreground child) keep doing so and
// report to this one. Not nested.
class InterruptLatch {
 public:
  InterruptLatch();
  ~InterruptLatch();
  InterruptLatch(const InterruptLatch&) = delete;
  InterruptLatch& operator=(const InterruptLatch&) = delete;

  // The first signal noted since the latch was set.
  static std::optional<int> received();
};

}  // namespace qv::shell_exec
