/*
 * Runs a background thread for each live line and clears that line from stderr when its handle
 * stops. Handle and thread share a state object: the stop request and the worker's counters go in,
 * and a record of what was drawn comes back. The thread waits out a first delay, then redraws in a
 * loop until the stop flag is set. Stopping joins the thread before erasing, so no redraw can
 * follow the erase. Where spinners are not allowed no thread starts, and stopping does nothing.
 */
#include "progress/progress.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "progress/format.hpp"
#include "styling/ansi.hpp"
#include "styling/color.hpp"
#include "styling/cursor.hpp"
#include "styling/format.hpp"
#include "styling/line.hpp"
#include "styling/message.hpp"
#include "styling/wraps.hpp"
#include "styling/terminal.hpp"
#include "utils/abort.hpp"
#include "utils/test_variables.hpp"

namespace qv::progress {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool detail::Parker::park_until(SteadyClock::time_point deadline, const Clock* clock) {
  std::unique_lock l(m);
  // Nothing notifies the sleeper when a handed-in clock moves, so that case polls; without one, a
  // single wait lasts until the deadline.
  if (!clock) {
    // The predicate is tested before sleeping and again after a wake-up, so an earlier stop
    // returns at once and a spurious wake-up goes back to sleep.
    cv.wait_until(l, deadline, [&] { return stop.load(); });
    return stop.load();
  }
  while (!stop.load() && clock->now() < deadline) cv.wait_for(l, 1ms);
  return stop.load();
}

void detail::Parker::wake() {
  {
    // The flag changes under the mutex the sleeper holds while testing it; otherwise the
    // notification could fall between its test and its sleep and be lost until the deadline.
    std::lock_guard l(m);
    stop.store(true);
  }
  cv.notify_all();
}

namespace {

bool spinners_allowed() {
  if (utils::test_variables().spinners == "0") return false;
  return styling::is_terminal(2);
}

// Styled content for the terminal: escape sequences removed when colour is off.
std::string for_stderr(const std::string& text) {
  return styling::color_enabled(2) ? text : styling::ansi::strip(text);
}

// Column 0, up over the lines above, clear to the end of the screen.
std::string erase_sequence(uint64_t lines) {
  std::string s = "\r";
  // The cursor stands on the last drawn line, so three lines need two steps up, and zero or one
  // need none.
  if (lines > 1) s += styling::cursor::up(lines - 1);
  s += styling::cursor::kClearToEnd;
  return s;
}

template <class F>
std::thread spawn(F&& f) {
  try {
    return std::thread(std::forward<F>(f));
  } catch (const std::system_error&) {
    utils::abort_with("failed to spawn thread");
  }
}

void spinner_thread(std::shared_ptr<Spinner::State> st, std::string message, std::optional<std::string> detail,
                    std::shared_ptr<const Clock> clock) {
  auto now = [&] { return clock ? clock->now() : SteadyClock::now(); };
  const auto start = now();
  // Work that ends within four seconds leaves the terminal untouched.
  if (st->parker.park_until(start + 4s, clock.get())) return;
  std::vector<std::string> last;
  for (;;) {
    if (st->parker.stop.load()) return;
    const auto elapsed = now() - start;
    const uint64_t secs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    std::vector<std::string> lines;
    std::string first = waiting_line(message, secs);
    // The waiting line has to stay on one row, because the erase moves up by the number of lines;
    // with an unknown width it is not cut.
    if (auto w = styling::terminal_width()) first = styling::line::truncate_to_width(first, *w);
    lines.push_back(std::move(first));
    if (detail && elapsed >= 10s) {
      st->detail_shown.store(true);
      // The rows are views into the rendered text, which must outlive them.
      const std::string rendered = styling::format::format_bash_with_gutter(*detail);
      for (auto row : styling::format::split_lines(rendered)) lines.emplace_back(row);
    }
    // The seconds change far less often than the loop runs, so a round with the same text writes
    // nothing.
    if (lines != last) {
      // Erase and redraw go out as one string under one lock, so output that takes the same lock
      // can't land between them.
      std::string text = erase_sequence(st->lines_drawn.load());
      std::string body;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i) body += '\n';
        body += lines[i];
      }
      text += for_stderr(body);
      auto lock = output::lock_stderr();
      if (output::write_stderr_raw(text) == output::WriteStatus::Ok) {
        // Recorded only after a successful write: a failed one leaves `last` unchanged, so the
        // next round tries again and erases by the last good count.
        st->lines_drawn.store(lines.size());
        last = std::move(lines);
      }
    }
    if (st->parker.park_until(now() + 100ms, clock.get())) return;
  }
}

void copy_thread(std::shared_ptr<CopyProgress::State> st, std::string message) {
  const auto start = SteadyClock::now();
  if (st->parker.park_until(start + 300ms)) return;
  for (;;) {
    if (st->parker.stop.load()) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    // The frame follows elapsed time, not rounds: at 1250 ms it is 12, which copy_line wraps to
    // index 2.
    std::string line = copy_line(message, static_cast<size_t>(ms / 100), st->files.load(), st->bytes.load());
    {
      auto lock = output::lock_stderr();
      if (output::write_stderr_raw("\r" + std::string(styling::cursor::kClearLine) + for_stderr(line)) == output::WriteStatus::Ok) st->drawn.store(true);
    }
    if (st->parker.park_until(SteadyClock::now() + 100ms)) return;
  }
}

}  // namespace

std::string waiting_line(const std::string& message, uint64_t seconds) {
  return styling::hint_message(fmt::format("Waiting for {} ({}s)", message, seconds));
}

std::string copy_line(const std::string& message, size_t frame, uint64_t files, uint64_t bytes) {
  static constexpr const char* kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  const char* f = kFrames[frame % 10];
  std::string frame_text = styling::colored(styling::colors::cyan, f);
  // Before the first file is counted there are no numbers worth showing, only the message with
  // dots.
  if (files == 0) return fmt::format("{} {}...", frame_text, message);
  return fmt::format("{} {} {} {} · {}", frame_text, message, format_count(files), files == 1 ? "file" : "files",
                     format_bytes(bytes));
}

Spinner Spinner::start(std::string message, std::optional<std::string> detail, std::shared_ptr<const Clock> clock) {
  Spinner s;
  if (!spinners_allowed() || logging::verbosity() != 0) return s;
  // The thread holds its own reference to the state, so moving the handle while it draws does not
  // disturb it.
  s.thread_ = spawn([st = s.state_, m = std::move(message), d = std::move(detail), c = std::move(clock)]() mutable {
    spinner_thread(std::move(st), std::move(m), std::move(d), std::move(c));
  });
  return s;
}

void Spinner::stop() {
  // A moved-from or already stopped handle has no joinable thread and leaves here, before its
  // state, null after a move, is touched.
  if (!join()) return;
  if (uint64_t n = state_->lines_drawn.exchange(0); n > 0) {
    auto lock = output::lock_stderr();
    (void)output::write_stderr_raw(erase_sequence(n));
  }
}

CopyProgress CopyProgress::disabled() { return CopyProgress(); }

CopyProgress CopyProgress::start(std::string message) {
  CopyProgress p = disabled();
  if (!spinners_allowed()) return p;
  p.thread_ = spawn([st = p.state_, m = std::move(message)]() mutable { copy_thread(std::move(st), std::move(m)); });
  return p;
}

void CopyProgress::stop() {
  if (!join()) return;
  // A copy stopped within the first 300 ms drew nothing, so there is nothing to clear.
  if (state_->drawn.exchange(false)) {
    auto lock = output::lock_stderr();
    (void)output::write_stderr_raw("\r" + std::string(styling::cursor::kClearLine));
  }
}

}  // namespace qv::progress
