#pragma once
// Live progress lines on stderr, each drawn by a thread of its own.
//
//   {
//     auto spinner = progress::Spinner::start("the PR lookup", std::nullopt);
//     … long work …
//   }  // stopping erases what was drawn
//
// `Spinner` shows "↳ Waiting for {message} ({s}s)" after 4 seconds (and the detail command
// after 10); `CopyProgress` shows "⠋ Copying 12 files · 3.0 MiB" after 300 ms, fed by
// counters the worker updates. Both draw only when stderr is a terminal and
// QUORVEL_TEST_SPINNERS is not "0"; `Spinner` also only at verbosity 0.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "copy/copy.hpp"

namespace qv::progress {

// The time a progress line runs on: the steady clock unless a test hands in one it moves.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

namespace detail {
// A flag and a wake-up shared by a handle and its drawing thread.
struct Parker {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> stop{false};
  // Sleeps until the deadline of `clock` (the steady clock when null) or a stop; true when
  // stopped. A clock of a test is looked at again every millisecond.
  bool park_until(std::chrono::steady_clock::time_point deadline, const Clock* clock = nullptr);
  void wake();
};

// A shared state and the optional drawing thread; `Derived::stop` ends and erases.
template <class Derived, class State>
class Handle {
 public:
  Handle(Handle&&) noexcept = default;
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      static_cast<Derived*>(this)->stop();
      state_ = std::move(o.state_);
      thread_ = std::move(o.thread_);
    }
    return *this;
  }
  bool active() const { return thread_.joinable(); }
  const std::shared_ptr<State>& state() const { return state_; }

 protected:
  Handle() : state_(std::make_shared<State>()) {}
  ~Handle() = default;
  // Wakes and joins the thread; false when there was none.
  bool join() {
    if (!thread_.joinable()) return false;
    state_->parker.wake();
    thread_.join();
    return true;
  }
  std::shared_ptr<State> state_;
  std::thread thread_;
};
}  // namespace detail

struct SpinnerState {
  std::atomic<uint64_t> lines_drawn{0};
  std::atomic<bool> detail_shown{false};
  detail::Parker parker;
};

class Spinner : public detail::Handle<Spinner, SpinnerState> {
 public:
  using State = SpinnerState;
  static Spinner start(std::string message, std::optional<std::string> detail = std::nullopt,
                       std::shared_ptr<const Clock> clock = nullptr);
  Spinner(Spinner&&) noexcept = default;
  Spinner& operator=(Spinner&&) noexcept = default;
  ~Spinner() { stop(); }
  // Ends the thread and erases what it drew (also done by the destructor).
  void stop();

 private:
  Spinner() = default;
};

// The copy engine adds to the counters (`reflinked` and `copied` are not shown by the line).
struct CopyProgressState : copy::CopyStats {
  std::atomic<bool> drawn{false};
  detail::Parker parker;
};

class CopyProgress : public detail::Handle<CopyProgress, CopyProgressState> {
 public:
  using State = CopyProgressState;
  static CopyProgress start(std::string message);
  // An inert handle: counters, no thread, nothing drawn.
  static CopyProgress disabled();
  CopyProgress(CopyProgress&&) noexcept = default;
  CopyProgress& operator=(CopyProgress&&) noexcept = default;
  ~CopyProgress() { stop(); }
  // Ends the thread and erases the line; read the counters first.
  void stop();

 private:
  CopyProgress() = default;
};

// The waiting line (before cutting to the terminal width).
std::string waiting_line(const std::string& message, uint64_t seconds);
// The copy line for a frame number and the counters.
std::string copy_line(const std::string& message, size_t frame, uint64_t files, uint64_t bytes);

}  // namespace qv::progress
