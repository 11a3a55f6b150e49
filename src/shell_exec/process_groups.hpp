#pragma once
// Passing SIGINT, SIGTERM and SIGHUP on to the process groups of running children while a
// batch of them runs, and waiting for a child in the terminal's foreground as a shell does.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>

#include "errors/error.hpp"
#include "shell_exec/process.hpp"

namespace qv::shell_exec {

// A set of process-group ids that a signal handler can walk. Adding may allocate (it grows
// by blocks, so there is no fixed number of groups); walking and removing take no lock and
// allocate nothing, so they are safe inside a signal handler. Blocks are kept until the
// registry is destroyed, so a walk never meets freed memory.
class ProcessGroupRegistry {
 public:
  constexpr ProcessGroupRegistry() = default;
  ~ProcessGroupRegistry();
  ProcessGroupRegistry(const ProcessGroupRegistry&) = delete;
  ProcessGroupRegistry& operator=(const ProcessGroupRegistry&) = delete;

  void add(pid_t pgid);     // pgid > 0
  void remove(pid_t pgid);  // one entry of it; nothing when absent
  // Calls `visit(pgid)` for every registered group.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Block* b = &first_; b != nullptr; b = b->next.load(std::memory_order_acquire))
      for (const auto& slot : b->slots)
        if (pid_t p = slot.load(std::memory_order_acquire); p > 0) visit(p);
  }

 private:
  static constexpr size_t kBlockSize = 256;
  struct Block {
    std::atomic<pid_t> slots[kBlockSize]{};
    std::atomic<Block*> next{nullptr};
  };
  Block first_;
  std::mutex grow_;
};

// The signals passed on to children's process groups: SIGINT, SIGTERM, SIGHUP.
inline constexpr int kForwardedSignals[3] = {SIGINT, SIGTERM, SIGHUP};
// Installs `handler` for the three (SA_RESTART, nothing blocked), keeping what was there.
void install_forwarding_handler(void (*handler)(int), struct sigaction (&previous)[3]);
// Inside a handler: the disposition `previous` kept for `sig` becomes current again.
void restore_forwarded_signal(int sig, const struct sigaction (&previous)[3]);

// While one of these scopes is alive (they may nest and overlap across threads), SIGINT,
// SIGTERM and SIGHUP are passed on to every group in `forwarded_groups()`. A second signal
// during the scope is no longer held back from the program itself; when the last scope ends
// the previous handlers return, and a handler of the program's own learns of a signal that
// arrived.
class ForwardSignalsToGroups {
 public:
  ForwardSignalsToGroups();
  ~ForwardSignalsToGroups();
  ForwardSignalsToGroups(const ForwardSignalsToGroups&) = delete;
  ForwardSignalsToGroups& operator=(const ForwardSignalsToGroups&) = delete;
};

// The groups the forwarding handler signals. A group leaves before its leader is reaped, so
// a reaped pid is never signalled.
ProcessGroupRegistry& forwarded_groups();
// Adds a group to `forwarded_groups()`; a signal that the current scope received before
// (while the group's leader was starting) is sent to it at once, so none is lost.
void forward_signals_to_group(pid_t pgid);

// Waiting for a child that shares the program's terminal (started without a group of its
// own), as a shell waits for its foreground job. From construction, before the child starts,
// SIGINT and SIGQUIT end nothing here (the terminal sends them to the child as well, and the
// child decides), and SIGTERM and SIGHUP are passed on to the child (one that arrives before
// it started is passed on once it has). A SIGINT or SIGTERM is noted: `interrupted` tells it,
// and a handler of the program's own that was in place learns of it when the wait ends. The
// child gets the default dispositions when it starts; the previous ones return before it is
// reaped, so a signal never reaches a reused pid.
class ForegroundWait {
 public:
  ForegroundWait();
  ~ForegroundWait();
  ForegroundWait(const ForegroundWait&) = delete;
  ForegroundWait& operator=(const ForegroundWait&) = delete;

  // Waits for the child and reaps it.
  Result<ExitStatus> wait(Child& child);
  // The first SIGINT or SIGTERM that came before the wait ended.
  std::optional<int> interrupted() const { return interrupted_; }

 private:
  std::unique_lock<std::mutex> lock_;
  struct sigaction previous_[4];
  bool restored_ = false;
  std::optional<int> interrupted_;
  void restore();
};

}  // namespace qv::shell_exec
