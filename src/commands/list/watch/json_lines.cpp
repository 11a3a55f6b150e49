/*
 * Supports a loop that writes lines to stdout until a signal or a departed reader ends it. The
 * signal handler only sets a flag, which the loop has to check through stop_requested between its
 * steps.
 */
#include "commands/list/watch/json_lines.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

#include "output/stream.hpp"

namespace qv::commands::list::watch {
namespace {

std::atomic<bool> g_stop{false};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop(int) { g_stop = true; }

}  // namespace

StopSignals::StopSignals() {
  // old_ is indexed in step with kStopSignals, so a signal added there needs a slot here.
  static_assert(std::size(kStopSignals) == std::size(decltype(old_){}));
  g_stop = false;
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &sa, &old_[i]);
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &old_[i], nullptr);
}

bool stop_requested() { return g_stop; }

bool wait_for_reader(std::chrono::milliseconds timeout) {
  if (output::stdout_closed_at_start()) return false;
  // No events are requested because poll reports POLLERR and POLLHUP regardless; with a live
  // reader the call just sleeps for the timeout. A signal cuts it short with -1, which returns
  // true.
  pollfd out{STDOUT_FILENO, 0, 0};
  int n = ::poll(&out, 1, static_cast<int>(timeout.count()));
  return !(n > 0 && (out.revents & (POLLERR | POLLHUP)));
}

Result<bool> write_line(const std::string& document) {
  switch (output::write_stdout_raw(document + "\n")) {
    case output::WriteStatus::BrokenPipe: return false;
    case output::WriteStatus::Failed: return Error::msg("failed printing to stdout");
    case output::WriteStatus::Ok: break;
  }
  QV_TRY_VOID(output::flush_stdout());
  return true;
}

}  // namespace qv::commands::list::watch
