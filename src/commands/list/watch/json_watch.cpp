#include "commands/list/watch/json_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "commands/list/watch/changes.hpp"
#include "commands/list/watch/mod.hpp"
#include "commands/list/watch/refresh.hpp"
#include "commands/list/watch/snapshot.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"

namespace qv::commands::list::watch {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stop{false};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop(int) { g_stop = true; }

// The stop signals end the loop instead of the process while it runs.
class StopSignals {
 public:
  StopSignals() {
    g_stop = false;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &sa, &old_[i]);
  }
  ~StopSignals() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &old_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_[std::size(kStopSignals)] {};
};

// Waits up to `timeout`; false once the reader of stdout has gone.
bool wait_for_reader(std::chrono::milliseconds timeout) {
  pollfd out{STDOUT_FILENO, 0, 0};
  int n = ::poll(&out, 1, static_cast<int>(timeout.count()));
  return !(n > 0 && (out.revents & (POLLERR | POLLHUP)));
}

// The document and its line feed; false once the reader has gone.
Result<bool> write_line(const std::string& document) {
  switch (output::write_stdout_raw(document + "\n")) {
    case output::WriteStatus::BrokenPipe: return false;
    case output::WriteStatus::Failed: return Error::msg("failed printing to stdout");
    case output::WriteStatus::Ok: break;
  }
  QV_TRY_VOID(output::flush_stdout());
  return true;
}

}  // namespace

Result<void> watch_json(const git::Repository& repo, const cli::ListArgs& args, std::chrono::milliseconds) {
  StopSignals signals;
  const auto common_dir = repo.git_common_dir();
  Snapshot seen = take_snapshot(common_dir);
  Remembered remembered;
  auto first = collect_json(repo, args, remembered);
  if (!first) {
    if (g_stop) return ok();
    return std::move(first).error();
  }
  JsonListing last = std::move(*first);
  QV_TRY(bool reading, write_line(last.line));
  while (reading && !g_stop) {
    if (!wait_for_reader(kPollInterval)) break;
    // Taken before the collection: a change made while it runs is seen by the next look.
    Snapshot now = take_snapshot(common_dir);
    if (now == seen) continue;
    auto targets = rows_touched(seen, now, common_dir);
    seen = std::move(now);
    // The rows the change touched when it touched only some, else the whole collection.
    std::optional<JsonListing> rows;
    if (targets)
      if (auto refreshed = refresh_json_rows(repo, last, *targets); refreshed && *refreshed) rows = std::move(*refreshed);
    auto document = rows ? Result<JsonListing>(std::move(*rows)) : collect_json(repo, args, remembered);
    if (!document) {
      // A refresh that failed (a worktree removed while it ran) writes nothing; the next one
      // collects everything again.
      if (g_stop) break;
      last.output.basis = nullptr;
      logging::log(logging::Level::Debug, "quorvel::commands::list::watch", "Refresh failed: {}",
                   document.error().full_message());
      continue;
    }
    const bool changed = document->line != last.line;
    last = std::move(*document);
    if (!changed) continue;
    QV_TRY(reading, write_line(last.line));
  }
  return ok();
}

}  // namespace qv::commands::list::watch
