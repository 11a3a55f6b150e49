#pragma once
// The finder's terminal: /dev/tty in raw mode, never stdout.
//
// The modes are put back on every way out: the destructor, and SIGTERM, SIGHUP and SIGINT
// (whose handlers also write the text that clears the finder's lines, then end the process as
// the signal would have). SIGWINCH wakes the event loop through `wake_fd`.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::finder {

struct TerminalSize {
  size_t columns = 80;
  size_t lines = 24;
};

class Terminal {
 public:
  // The controlling terminal, or another terminal device (a pseudo-terminal in tests).
  static Result<std::unique_ptr<Terminal>> open(const std::string& device = "/dev/tty");
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int input_fd() const { return fd_; }
  // Readable after a window-size change (drain with `take_resize`).
  int wake_fd() const;
  bool take_resize();
  TerminalSize size() const;

  // Writes all of the bytes in one call where the terminal takes them.
  Result<void> write(std::string_view bytes);
  // What a signal handler writes before the modes go back (the current frame's clean-up).
  void set_leave_text(std::string_view bytes);
  // The modes back, the leave text written; idempotent.
  void restore();

 private:
  explicit Terminal(int fd) : fd_(fd) {}
  int fd_;
  bool restored_ = false;
};

}  // namespace qv::finder
