/*
 * Runs the interactive watch: a loop waits for keys or a resize, calls `look` on every pass, and
 * calls `redraw` when the interval has gone by without a change. ScreenTable holds the drawn table
 * and tells whether it can still be used for a new header, size or fit.
 */
#include "commands/list/watch/screen.hpp"

#include <poll.h>

#include "commands/list/watch/watch.hpp"

namespace qv::commands::list::watch {

Result<std::unique_ptr<finder::Terminal>> open_watch_terminal() {
  auto opened = finder::Terminal::open();
  if (!opened) return std::move(opened).error().context("--watch needs a terminal");
  keep_output_processing((*opened)->input_fd());
  return opened;
}

bool ScreenTable::fits(const std::string& header, const ScreenPlan& plan) const {
  // table_ is tested first because the comparisons after it dereference it.
  return table_ && header == header_ && table_->width() == width() && table_->height() == height() &&
         table_->fit() == plan.fit;
}

Result<void> ScreenTable::rebuild(const std::string& header, const std::vector<std::string>& rows,
                                  const std::string& foot, const ScreenPlan& plan) {
  // The old table must be erased before emplace destroys it.
  if (table_) QV_TRY_VOID(table_->erase(height()));
  header_ = header;
  table_.emplace(header, rows, foot, width(), height(), plan.fit);
  return table_->draw();
}

Result<void> run_watch(finder::Terminal& terminal, ScreenTable& table, std::chrono::milliseconds interval,
                       const std::function<Result<bool>(bool resized)>& look,
                       const std::function<Result<void>()>& redraw) {
  using Clock = std::chrono::steady_clock;
  auto refreshed = Clock::now();
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{terminal.input_fd(), POLLIN, 0}, {terminal.wake_fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(kPollInterval.count()));
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && read_keys(terminal.input_fd(), pending)) break;
    const bool resized = n > 0 && (fds[1].revents & POLLIN) && terminal.take_resize();
    QV_TRY(bool changed, look(resized));
    if (changed) {
      // A change restarts the interval: with 2 s and a change at 1.5 s, the next redraw is due
      // from 3.5 s on.
      refreshed = Clock::now();
    } else if (Clock::now() - refreshed >= interval) {
      QV_TRY_VOID(redraw());
      refreshed = Clock::now();
    }
  }
  // The table is left while the terminal is still in its watch mode, and only then is the terminal
  // restored.
  QV_TRY_VOID(table.leave());
  terminal.restore();
  return ok();
}

}  // namespace qv::commands::list::watch
