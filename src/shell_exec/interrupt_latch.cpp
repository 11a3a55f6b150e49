/*
 * Swaps in a handler that stores the signal number in a process-wide atomic for the caller to
 * poll.
 */
#include "shell_exec/interrupt_latch.hpp"

#include <signal.h>

#include <atomic>

namespace qv::shell_exec {

namespace {

std::atomic<int> g_noted{0};
constexpr int kLatched[2] = {SIGINT, SIGTERM};
struct sigaction g_latch_previous[2];

extern "C" void note_signal(int sig) {
  int expected = 0;
  // Succeeds only while nothing is noted, so the first signal stays.
  g_noted.compare_exchange_strong(expected, sig);
}

}  // namespace

InterruptLatch::InterruptLatch() {
  // Cleared before the handlers go in; afterwards it could erase a fresh signal.
  g_noted.store(0);
  struct sigaction sa {};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) sigaction(kLatched[i], &sa, &g_latch_previous[i]);
}

InterruptLatch::~InterruptLatch() {
  for (int i = 0; i < 2; ++i) sigaction(kLatched[i], &g_latch_previous[i], nullptr);
}

std::optional<int> InterruptLatch::received() {
  if (int sig = g_noted.load()) return sig;
  return std::nullopt;
}

}  // namespace qv::shell_exec
