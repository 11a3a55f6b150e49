/*
 * Sends text straight to descriptors 1 and 2 with write(2), deciding per descriptor whether escape
 * sequences go along. The print helpers build a whole line, the write functions take the stream's
 * lock and push out buffered stdio text first, and the resulting status comes back to `checked`,
 * which ends the process on a hard failure. A per-thread capture diverts stderr text before any of
 * this. The descriptor repair has to run before other files are opened, and broken pipes show up
 * as a status only once SIGPIPE is ignored.
 */
#include "output/stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "styling/ansi.hpp"
#include "styling/color.hpp"
#include "utils/file.hpp"

namespace qv::output {
namespace {

std::recursive_mutex& stderr_mutex() {
  static std::recursive_mutex m;
  return m;
}
std::recursive_mutex& stdout_mutex() {
  static std::recursive_mutex m;
  return m;
}

WriteStatus write_all(int fd, std::string_view text) {
  int err = utils::write_all(fd, text);
  if (err == 0) return WriteStatus::Ok;
  return err == EPIPE ? WriteStatus::BrokenPipe : WriteStatus::Failed;
}

WriteStatus write_styled(int fd, std::string_view text) {
  // Text without an ESC byte needs no stripping and is written without a copy.
  if (!styling::color_enabled(fd) && text.find('\x1b') != std::string_view::npos)
    return write_all(fd, styling::ansi::strip(text));
  return write_all(fd, text);
}

// Null means no capture. Being thread-local, it diverts one thread's output while the others still
// reach the terminal.
thread_local std::string* t_stderr_capture = nullptr;

void checked(WriteStatus s, std::string_view stream) {
  if (s == WriteStatus::Failed) fatal_write_error(stream, errno);
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_stderr() { return std::unique_lock(stderr_mutex()); }
std::unique_lock<std::recursive_mutex> lock_stdout() { return std::unique_lock(stdout_mutex()); }

// Captures nest: each remembers the one it replaced, so they must end in reverse order on the
// thread that started them.
CaptureStderr::CaptureStderr(std::string& into) : previous_(std::exchange(t_stderr_capture, &into)) {}
CaptureStderr::~CaptureStderr() { t_stderr_capture = previous_; }

WriteStatus write_stderr(std::string_view text) {
  // Captured text keeps its escape sequences, because the colour rule is applied only on the way
  // to the descriptor.
  if (t_stderr_capture) {
    t_stderr_capture->append(text);
    return WriteStatus::Ok;
  }
  auto lock = lock_stderr();
  std::fflush(stderr);
  return write_styled(2, text);
}

WriteStatus write_stdout(std::string_view text) {
  auto lock = lock_stdout();
  // Text still buffered in stdio goes out first, or it would appear after this direct write.
  std::cout.flush();
  std::fflush(stdout);
  return write_styled(1, text);
}

WriteStatus write_stderr_raw(std::string_view text) {
  if (t_stderr_capture) {
    t_stderr_capture->append(text);
    return WriteStatus::Ok;
  }
  auto lock = lock_stderr();
  return write_all(2, text);
}

WriteStatus write_stdout_raw(std::string_view text) {
  auto lock = lock_stdout();
  return write_all(1, text);
}

void eprint(std::string_view text) { checked(write_stderr(text), "stderr"); }

void eprintln(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  checked(write_stderr(line), "stderr");
}

void print(std::string_view text) { checked(write_stdout(text), "stdout"); }

void println(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  checked(write_stdout(line), "stdout");
}

Result<void> flush_stderr() {
  std::cerr.flush();
  if (std::fflush(stderr) != 0) return Error::msg(fmt::format("failed to flush stderr: {}", std::strerror(errno)));
  return ok();
}

Result<void> flush_stdout() {
  std::cout.flush();
  if (std::fflush(stdout) != 0) return Error::msg(fmt::format("failed to flush stdout: {}", std::strerror(errno)));
  return ok();
}

log_pipeline::StderrSink stderr_log_sink() {
  return {[](std::string_view text) { (void)write_stderr(text); }, [](std::string_view line) { eprintln(line); }};
}

namespace {
bool g_stdout_closed = false;
}  // namespace

void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 1) g_stdout_closed = true;
    // The lowest free descriptor is `fd` itself: the ones below it are open by now.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool stdout_closed_at_start() { return g_stdout_closed; }

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

void fatal_write_error(std::string_view stream, int err) {
  std::string msg = fmt::format("failed printing to {}: {}\n", stream, std::strerror(err));
  (void)write_all(2, msg);
  // Leaves at once: no destructors, exit handlers or stdio flushes run.
  std::_Exit(1);
}

}  // namespace qv::output
