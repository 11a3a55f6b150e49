/*
 * Holds a terminal device in raw mode and puts its modes back through one shared routine, reached
 * from restore and from the signal handler. The handler gets no object, so the saved modes, leave
 * text and wake pipe are globals. A window-size change takes another path: the handler sets a flag
 * and writes a byte to the pipe, and take_resize drains the pipe and reports the flag.
 */
#include "finder/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/files.hpp"

namespace qv::finder {
namespace {

// Process-wide, for the signal handlers: one finder owns the terminal at a time.
int g_fd = -1;
termios g_saved{};
std::atomic<bool> g_raw{false};
// Created by the first open that gets that far and reused by later ones; the destructor leaves it
// open.
int g_wake[2] = {-1, -1};
std::atomic<bool> g_resized{false};
constexpr size_t kLeaveMax = 256;
std::array<char, kLeaveMax> g_leave{};
std::atomic<size_t> g_leave_len{0};
// Entry i belongs to kSignals[i].
struct sigaction g_old_actions[4];
constexpr int kSignals[4] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT};

// Finishes partial writes and gives up silently on other errors, as a handler has nobody to report
// to.
void write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// Async-signal-safe: the leave text and the saved modes.
void restore_modes() {
  // The exchange lets one caller through, so a repeated call writes nothing.
  if (!g_raw.exchange(false)) return;
  write_all(g_fd, g_leave.data(), g_leave_len.load());
  tcsetattr(g_fd, TCSAFLUSH, &g_saved);
}

void on_signal(int sig) {
  if (sig == SIGWINCH) {
    // The signal may land between a failed call and the code that reads its errno.
    int saved = errno;
    g_resized = true;
    char b = 'w';
    [[maybe_unused]] ssize_t n = ::write(g_wake[1], &b, 1);
    errno = saved;
    return;
  }
  restore_modes();
  // With the default action back, the raised signal ends the process once this handler returns and
  // unblocks it, so the parent sees a death by signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &sa, &g_old_actions[i]);
}

void remove_handlers() {
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &g_old_actions[i], nullptr);
}

Error os_error(const char* what) { return Error::msg(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::open(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return os_error(("cannot open " + device).c_str());
  if (tcgetattr(fd, &g_saved) != 0) {
    // Built before close, which may change errno.
    Error e = os_error("cannot read the terminal modes");
    ::close(fd);
    return e;
  }
  if (g_wake[0] < 0 && platform::open_pipe(g_wake, true) != 0) {
    Error e = os_error("cannot create a pipe");
    ::close(fd);
    return e;
  }
  termios raw = g_saved;
  cfmakeraw(&raw);
  // A read waits for at least one byte, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_fd = fd;
  g_leave_len = 0;
  install_handlers();
  if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
    Error e = os_error("cannot set the terminal modes");
    remove_handlers();
    ::close(fd);
    return e;
  }
  g_raw = true;
  return std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::~Terminal() {
  restore();
  ::close(fd_);
  g_fd = -1;
}

int Terminal::wake_fd() const { return g_wake[0]; }

bool Terminal::take_resize() {
  char buf[64];
  // Ends only when read returns 0 or less, so the read end must not block.
  while (::read(g_wake[0], buf, sizeof buf) > 0) {
  }
  return g_resized.exchange(false);
}

TerminalSize Terminal::size() const {
  winsize ws{};
  TerminalSize size;
  // A failed call or a zero dimension keeps the 80 by 24 defaults.
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    size.columns = ws.ws_col;
    size.lines = ws.ws_row;
  }
  return size;
}

Result<void> Terminal::write(std::string_view bytes) {
  const char* data = bytes.data();
  size_t len = bytes.size();
  while (len > 0) {
    ssize_t n = ::write(fd_, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error("cannot write to the terminal");
    data += n;
    len -= static_cast<size_t>(n);
  }
  return ok();
}

void Terminal::set_leave_text(std::string_view bytes) {
  // The buffer is fixed, so the handler needs no allocation; bytes past 256 are cut.
  size_t n = std::min(bytes.size(), kLeaveMax);
  g_leave_len = 0;  // a handler running now writes nothing rather than half a text
  std::memcpy(g_leave.data(), bytes.data(), n);
  g_leave_len = n;
}

void Terminal::restore() {
  // Without this, the destructor after an explicit restore would put the old signal actions back a
  // second time, over any installed since.
  if (restored_) return;
  restored_ = true;
  restore_modes();
  remove_handlers();
}

}  // namespace qv::finder
