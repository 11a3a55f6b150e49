#pragma once
// Operating-system processes: a builder that starts a child with posix_spawn and the
// handle of the running child. Every descriptor the program opens is close-on-exec, the
// child gets the default signal dispositions and an empty signal mask, and descriptors
// above 2 are closed in the child, so children never inherit each other's pipes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "platform/processes.hpp"
#include "utils/fd.hpp"

namespace qv::shell_exec {

// How the child ended: an exit code, or the signal that ended it (never both).
struct ExitStatus {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;

  static ExitStatus exited(std::int32_t code) { return {code, std::nullopt}; }
  static ExitStatus signalled(std::int32_t sig) { return {std::nullopt, sig}; }
  static ExitStatus from_wait_status(int status);
  // Exit code 0; a signal death is never success.
  bool success() const { return code && *code == 0; }
  // "exit code 1" or "signal 9".
  std::string describe() const;
  bool operator==(const ExitStatus&) const = default;
};

// A standard-stream setting of a child.
struct Stdio {
  enum class Kind { Inherit, Null, Pipe, Fd };
  Kind kind = Kind::Inherit;
  int fd = -1;  // for Kind::Fd: borrowed, must stay open until spawn returns

  static Stdio inherit() { return {Kind::Inherit, -1}; }
  static Stdio null() { return {Kind::Null, -1}; }
  static Stdio piped() { return {Kind::Pipe, -1}; }
  static Stdio from_fd(int fd) { return {Kind::Fd, fd}; }
};

class Child;

// The system's process table, as the platform layer reads it.
using platform::ProcessStat;
using platform::for_each_process;
class AbandonableWork;

// A process to start. `env` changes the inherited environment, in order; an entry
// without a value removes the variable.
struct ProcessBuilder {
  std::string program;    // as given; errors name it
  std::string exec_path;  // resolved executable; empty means `program` (searched on PATH when bare)
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Stdio stdin_setting = Stdio::inherit();
  Stdio stdout_setting = Stdio::inherit();
  Stdio stderr_setting = Stdio::inherit();
  bool own_process_group = false;  // the child leads a new process group
  bool new_session = false;        // setsid() in the child (detached children)
  // A child started inside an abandonable work's scope leads a group of its own, which the
  // work records until the child is reaped (shell_exec/abandon.hpp).

  void set_env(std::string name, std::string value) { env.emplace_back(std::move(name), std::move(value)); }
  void remove_env(std::string name) { env.emplace_back(std::move(name), std::nullopt); }

  // Starts the child. The error is the system's (kind kept); runners wrap it with
  // `spawn_error`.
  Result<Child> spawn() const;
};

// A running child. It is reaped by `wait` (or `try_wait`); a child dropped without being
// reaped is left alone.
class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }

  // Parent ends of the pipes asked for (invalid otherwise).
  utils::UniqueFd stdin_pipe;
  utils::UniqueFd stdout_pipe;
  utils::UniqueFd stderr_pipe;

  // Blocks until the child ends and reaps it.
  Result<ExitStatus> wait();
  // Waits until the child has ended or the deadline passed, without reaping it.
  // True when it has ended.
  Result<bool> wait_until(std::chrono::steady_clock::time_point deadline);
  // How the child ended, once a wait saw it end (already before it is reaped).
  std::optional<ExitStatus> ended_status() const { return status_ ? status_ : ended_; }
  // Sends a signal to the child (never after it was reaped).
  void signal(int sig);
  // For a child leading its own process group that has ended but is not reaped yet: ends
  // the rest of the group (SIGTERM, up to 200 ms for the members to go, then SIGKILL).
  void end_rest_of_group();
  // Ends the child's whole process group: SIGTERM, a short grace, then SIGKILL; then reaps
  // the child. Only for children started with their own process group.
  void kill_process_group();

 private:
  friend struct ProcessBuilder;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  std::optional<ExitStatus> ended_;  // seen by a wait that did not reap
  utils::UniqueFd pidfd_;  // readable when the child has ended; opened by the first timed wait
  bool pidfd_tried_ = false;
  std::shared_ptr<AbandonableWork> work_;  // the work that records this child's group, if any
};

// Reads two pipes to their end at the same time on the calling thread (either may be
// invalid, i.e. -1). Returns true when both reached their end; with a deadline, stops
// reading when it passes and returns false.
Result<bool> read_two(int fd_a, std::string& a, int fd_b, std::string& b,
                      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Reads every pipe of `fds` to its end at the same time on the calling thread (an invalid one,
// -1, is skipped), handing every chunk to `on_chunk(index in fds, bytes)`. Returns true when all
// reached their end (or were let go); with a deadline, stops reading when it passes and returns
// false. `keep_reading(index)`, when given, is asked after every chunk: a pipe it lets go is no
// longer read.
Result<bool> read_pipes(const std::vector<int>& fds, const std::function<void(size_t, std::string_view)>& on_chunk,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                        const std::function<bool(size_t)>& keep_reading = {});

// `read_two` handing every chunk to `on_chunk(0 for fd_a | 1 for fd_b, bytes)` instead of
// keeping it.
Result<bool> read_two_chunks(int fd_a, int fd_b, const std::function<void(int, std::string_view)>& on_chunk,
                             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Reads two pipes to their end, each cut into lines as they arrive: `on_line(0 | 1, text)`
// with the text as `line_text` gives it; a last line without "\n" is a line too.
Result<void> read_two_lines(int fd_a, int fd_b, const std::function<void(int, std::string)>& on_line);

// One raw line of a child's output as shown: one trailing "\n" then one "\r" removed,
// invalid UTF-8 replaced.
std::string line_text(std::string_view raw);

}  // namespace qv::shell_exec
