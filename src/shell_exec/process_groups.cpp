/*
 * Routes signals to children in two ways, both by swapping the program's handlers for a time and
 * putting them back. For batches, a counted scope installs a handler that walks a lock-free
 * registry of process groups. For a foreground child, a wait object publishes one pid, notes
 * interrupts and passes the rest on. Handlers and normal code share only atomics, since a handler
 * must not take a lock. After either, a plain handler that was there before is called with the
 * signal noted meanwhile.
 */
#include "shell_exec/process_groups.hpp"

#include <signal.h>

#include <cerrno>

namespace qv::shell_exec {

// `first_` is part of the registry itself, so only the blocks chained after it are deleted.
ProcessGroupRegistry::~ProcessGroupRegistry() {
  Block* b = first_.next.load(std::memory_order_acquire);
  while (b != nullptr) {
    Block* next = b->next.load(std::memory_order_acquire);
    delete b;
    b = next;
  }
}

// Takes the first slot holding 0, including one that `remove` freed. The 257th group finds the
// first block's 256 slots taken, appends a block and scans again, because other threads may be
// filling the new slots too.
void ProcessGroupRegistry::add(pid_t pgid) {
  for (;;) {
    Block* last = &first_;
    for (Block* b = &first_; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
      for (auto& slot : b->slots) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pgid, std::memory_order_acq_rel)) return;
      }
      last = b;
    }
    // Every slot was taken: append a block, unless another thread just did.
    std::lock_guard lock(grow_);
    while (Block* next = last->next.load(std::memory_order_acquire)) last = next;
    // The release store publishes a block that is fully built, so a walk in a handler sees its
    // slots as zeros or group ids.
    last->next.store(new Block, std::memory_order_release);
  }
}

// Compare-and-swap clears the slot only if it still holds this id, and the return leaves a second
// entry of the same id in place.
void ProcessGroupRegistry::remove(pid_t pgid) {
  for (Block* b = &first_; b != nullptr; b = b->next.load(std::memory_order_acquire))
    for (auto& slot : b->slots) {
      pid_t expected = pgid;
      if (slot.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
    }
}

namespace {

// Constant-initialised, so it is usable before any dynamic initialisation has run.
constinit ProcessGroupRegistry g_recorded_groups;
std::atomic<int> g_received{0};
std::mutex g_scope_mutex;
int g_active_scopes = 0;
struct sigaction g_groups_previous[3];

extern "C" void forward_signal(int sig) {
  int saved = errno;
  // The first signal only goes to the groups. On a later one, say SIGTERM after SIGINT, the
  // previous SIGTERM disposition returns and the raised signal takes effect once this handler
  // ends, as the signal is blocked while it runs.
  if (g_received.exchange(sig) != 0) {
    restore_forwarded_signal(sig, g_groups_previous);
    ::raise(sig);
  }
  g_recorded_groups.for_each([sig](pid_t p) { ::kill(-p, sig); });
  errno = saved;
}

}  // namespace

void install_forwarding_handler(void (*handler)(int), struct sigaction (&previous)[3]) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kForwardedSignals[i], &sa, &previous[i]);
}

void restore_forwarded_signal(int sig, const struct sigaction (&previous)[3]) {
  for (int i = 0; i < 3; ++i)
    if (kForwardedSignals[i] == sig) sigaction(sig, &previous[i], nullptr);
}

ProcessGroupRegistry& forwarded_groups() { return g_recorded_groups; }

void forward_signals_to_group(pid_t pgid) {
  // Recording comes first: a signal landing between the two steps finds the group in the handler's
  // walk and may reach it twice, whereas the reverse order could miss it.
  g_recorded_groups.add(pgid);
  if (int sig = g_received.load()) ::kill(-pgid, sig);
}

ForwardSignalsToGroups::ForwardSignalsToGroups() {
  std::lock_guard lock(g_scope_mutex);
  // Only the first scope installs the handler. A nested one would save our own handler as the
  // previous one.
  if (g_active_scopes++ != 0) return;
  g_received.store(0);
  install_forwarding_handler(forward_signal, g_groups_previous);
}

ForwardSignalsToGroups::~ForwardSignalsToGroups() {
  int received = 0;
  struct sigaction previous {};
  {
    std::lock_guard lock(g_scope_mutex);
    // The last scope to end restores, whichever thread it is on.
    if (--g_active_scopes != 0) return;
    for (int i = 0; i < 3; ++i) sigaction(kForwardedSignals[i], &g_groups_previous[i], nullptr);
    received = g_received.exchange(0);
    for (int i = 0; i < 3; ++i)
      if (kForwardedSignals[i] == received) previous = g_groups_previous[i];
  }
  // Handlers with SA_SIGINFO take other arguments and are not called. With the default or ignore
  // disposition nothing is replayed either, so the signal does not end the program here.
  if (received && !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
      previous.sa_handler != SIG_IGN && previous.sa_handler)
    previous.sa_handler(received);
}

namespace {

std::atomic<pid_t> g_foreground_child{0};
std::atomic<int> g_foreground_pending{0};  // SIGTERM or SIGHUP that came before the child
std::atomic<int> g_foreground_interrupt{0};  // the first SIGINT or SIGTERM of the wait
std::mutex g_foreground_mutex;               // one foreground wait at a time

constexpr int kForegroundSignals[4] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};  // noted, ignored, passed on

// The exchange succeeds only from 0, so the first signal is kept.
void note_foreground_interrupt(int sig) {
  int none = 0;
  g_foreground_interrupt.compare_exchange_strong(none, sig);
}

// SIGINT: the terminal sent it to the child too; only noted here.
extern "C" void note_interrupt_of_foreground(int sig) { note_foreground_interrupt(sig); }

// SIGHUP is passed on but not noted, so `interrupted` stays empty for it.
extern "C" void pass_on_to_foreground_child(int sig) {
  int saved = errno;
  if (sig == SIGTERM) note_foreground_interrupt(sig);
  if (pid_t p = g_foreground_child.load(); p > 0) {
    ::kill(p, sig);
  } else {
    g_foreground_pending.store(sig);
    // The child may have been adopted meanwhile: whoever takes the signal back sends it.
    if (pid_t q = g_foreground_child.load(); q > 0 && g_foreground_pending.exchange(0) != 0) ::kill(q, sig);
  }
  errno = saved;
}

}  // namespace

// The lock is held for the object's whole life, so another thread's wait blocks here, and one
// thread must not nest two. The atomics are cleared before the handlers go in, or an early signal
// would be wiped.
ForegroundWait::ForegroundWait() : lock_(g_foreground_mutex) {
  struct sigaction note {}, ignore {}, pass {};
  note.sa_handler = note_interrupt_of_foreground;
  sigemptyset(&note.sa_mask);
  note.sa_flags = SA_RESTART;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  pass.sa_handler = pass_on_to_foreground_child;
  sigemptyset(&pass.sa_mask);
  pass.sa_flags = SA_RESTART;
  g_foreground_pending.store(0);
  g_foreground_interrupt.store(0);
  const struct sigaction* chosen[4] = {&note, &ignore, &pass, &pass};
  for (int i = 0; i < 4; ++i) sigaction(kForegroundSignals[i], chosen[i], &previous_[i]);
}

// Runs once, from `wait` or the destructor. The child's pid is withdrawn before the old
// dispositions return.
void ForegroundWait::restore() {
  if (restored_) return;
  restored_ = true;
  g_foreground_child.store(0);
  for (int i = 0; i < 4; ++i) sigaction(kForegroundSignals[i], &previous_[i], nullptr);
  g_foreground_pending.store(0);
  int sig = g_foreground_interrupt.exchange(0);
  if (sig == 0) return;
  interrupted_ = sig;
  // A handler of the program's own (an interrupt latch) learns of it as if it had come now.
  const struct sigaction& before = previous_[sig == SIGINT ? 0 : 2];
  if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN &&
      before.sa_handler)
    before.sa_handler(sig);
}

ForegroundWait::~ForegroundWait() { restore(); }

// Publishes the pid before collecting an early signal; the handler does the reverse, storing the
// signal and then looking for the pid. The exchange on both sides lets just one of them send it.
Result<ExitStatus> ForegroundWait::wait(Child& child) {
  g_foreground_child.store(child.pid());
  if (int early = g_foreground_pending.exchange(0); early != 0) ::kill(child.pid(), early);
  // Does not reap, so the pid stays valid for the handler until `restore` has removed it. If this
  // fails, the dispositions are back but the child is not reaped.
  auto ended = child.wait_until(std::chrono::steady_clock::time_point::max());
  restore();
  if (!ended) return std::move(ended).error();
  return child.wait();
}

}  // namespace qv::shell_exec
