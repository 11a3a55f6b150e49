// Children whose output belongs on the terminal: `Cmd::stream` and `Cmd::delayed_stream`.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "command_log/command_log.hpp"
#include "app_error/app_error.hpp"
#include "logging/logging.hpp"
#include "shell_exec/capture.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/process_groups.hpp"
#include "shell_exec/runner.hpp"
#include "shell_exec/shell.hpp"
#include "styling/ansi.hpp"
#include "styling/color.hpp"
#include "trace/emit.hpp"
#include "utils/abort.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::shell_exec {

namespace {
using Clock = std::chrono::steady_clock;

// Where this thread's streamed output goes instead of the terminal; null means no capture is
// active. Being per thread, it must be handed over explicitly to a helper thread.
thread_local std::string* t_stream_capture = nullptr;

// Writes a captured child's output to our stderr, or into the thread's capture. The output
// is diagnostic: a failed write (a closed pipe, a full disk under a redirection) loses the
// text, never the command.
void write_stderr(std::string_view text, std::string* capture) {
  if (capture) capture->append(text);
  else (void)utils::write_all(STDERR_FILENO, text);
}

// Shared by the thread that started the child and the one reading its pipes. While both run,
// `mutex` guards `lines` and `streaming`, and also keeps their writes to stderr or `capture` from
// mixing.
struct DelayedStreamState {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool streaming = false;
  std::string* capture = nullptr;  // the starting thread's, read on the reader thread
};

// Takes one line of output: captured, or printed once streaming.
void deliver_line(DelayedStreamState& state, std::string line) {
  // The lock is held through the write as well, so a new line cannot overtake older ones still
  // being printed at the switch.
  std::lock_guard lock(state.mutex);
  if (state.streaming)
    write_stderr(line + "\n", state.capture);
  else
    state.lines.push_back(std::move(line));
}

// Appends the end of what a captured child wrote into `file`.
void append_captured(int file, std::string& into) {
  off_t size = ::lseek(file, 0, SEEK_END);
  if (size < 0) return;
  // Only the last kStreamCaptureLimit bytes are kept: a file 10 bytes over the limit is read from
  // offset 10. The cut falls on a byte, not on a line start.
  off_t from = size > static_cast<off_t>(kStreamCaptureLimit) ? size - static_cast<off_t>(kStreamCaptureLimit) : 0;
  if (::lseek(file, from, SEEK_SET) != from) return;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(file, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

// Reads a decimal with an optional sign; anything malformed or outside the int64 range gives
// nullopt.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto v = utils::parse_unsigned(s);
  // One sign has already been removed, so "++5" is refused here whatever parse_unsigned makes of a
  // leading plus.
  if (!v || (s.size() && s.front() == '+')) return std::nullopt;
  if (negative) {
    // The negative range reaches one further than the positive, so a magnitude of 2^63 is allowed
    // and becomes INT64_MIN. The negation is done unsigned, where it wraps instead of overflowing:
    // 5 becomes 2^64 - 5, which converts to -5.
    if (*v > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - *v);
  }
  if (*v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}
}  // namespace

// Captures nest: the outer target is remembered and put back by the destructor. Such objects must
// therefore end in reverse order, on the thread that made them, and `into` must outlive them.
CaptureStreamedOutput::CaptureStreamedOutput(std::string& into) : previous_(std::exchange(t_stream_capture, &into)) {}
CaptureStreamedOutput::~CaptureStreamedOutput() { t_stream_capture = previous_; }

// Runs the child to its end with its output going straight to the terminal. Under a capture the
// output goes to a temporary file instead, which is read back after the wait, so no pipe can fill
// up and no reader thread is needed. An unsuccessful exit comes back as an AppError carrying the
// code or signal.
Result<void> Cmd::stream() const {
  ProcessBuilder b;
  std::string mode;
  if (shell_) {
    if (!args_.empty()) utils::abort_with("Cmd::shell() cannot use .arg() - include arguments in the shell command string");
    const auto& config = shell_config();
    if (!config) return config.error();
    b = config->command(program_);
    mode = "shell: " + config->name;
  } else {
    b = to_process();
    mode = "direct";
  }
  std::string display = display_text();
  auto log_start = Clock::now();
  log_header(*this, display, fmt::format(" (streaming, {})", mode));

  apply_to_process(b);
  if (directive_file_) {
    b.set_env("QUORVEL_DIRECTIVE_CD_FILE", directive_file_->string());
    // A child that calls shell_cwd() itself then gets the same answer as this process, not the
    // directory it was started in.
    if (auto cwd = shell_cwd()) b.set_env("QUORVEL_SHELL_CWD", cwd->string());
  }
  // The regular trace begins only just before the spawn, so a failure ahead of that point opens a
  // trace of its own and closes it as errored.
  auto fail_before_start = [&](Error e) -> Result<void> {
    auto trace = trace::emit::CommandTrace::start_trace(context_, display);
    trace::emit::command_errored(trace, e);
    return e;
  };
  if (auto checked = pre_start_checks(b); !checked) return fail_before_start(std::move(checked).error());

  utils::UniqueFd input;
  if (stdin_bytes_) {
    auto file = stdin_tempfile(*stdin_bytes_);
    if (!file) return fail_before_start(std::move(file).error().context("Failed to prepare command input"));
    input = std::move(*file);
    // The builder holds only the descriptor number; `input` owns the file and has to stay open
    // until the spawn is done.
    b.stdin_setting = Stdio::from_fd(input.get());
  } else {
    b.stdin_setting = stdin_.value_or(Stdio::null());
  }
  b.stdout_setting = stdout_.value_or(Stdio::inherit());
  b.stderr_setting = Stdio::inherit();
  std::string* capture = t_stream_capture;
  utils::UniqueFd captured;
  if (capture) {
    auto file = stdin_tempfile("");
    if (!file) return fail_before_start(std::move(file).error().context("Failed to prepare command output"));
    captured = std::move(*file);
    // Both streams share one open file and so one write position, which keeps stdout and stderr in
    // the order they were written.
    b.stdout_setting = b.stderr_setting = Stdio::from_fd(captured.get());
    if (b.stdin_setting.kind == Stdio::Kind::Inherit) b.stdin_setting = Stdio::null();
  }

  auto trace = trace::emit::CommandTrace::start_trace(context_, display);
  trace.has_stdin = stdin_bytes_.has_value();
  // A child on the terminal shares its Ctrl-C: from before the start, qv outlives it to
  // report the interruption. A captured child is no terminal's.
  std::optional<ForegroundWait> foreground;
  if (!capture) foreground.emplace();
  auto started = spawn_traced(b, trace);
  if (!started) return std::move(started).error();
  input.reset();
  Child child = std::move(*started);
  auto status = foreground ? foreground->wait(child) : child.wait();
  // This comes before the status check, so that text written ahead of a failed wait still reaches
  // the capture.
  if (capture) append_captured(captured.get(), *capture);
  if (!status) {
    // After a failed wait the child may still be running; it is killed and waited for again so
    // that it is not left behind.
    child.signal(SIGKILL);
    (void)child.wait();
    trace::emit::command_errored(trace, status.error());
    return std::move(status).error().context("Failed to wait for command");
  }
  trace::emit::command_completed(trace, status->success());
  // Unsuccessful exits are logged too, since this runs before the status is judged; a failed wait
  // has already returned.
  if (external_label_) command_log::log_command(*external_label_, display, status->code, Clock::now() - log_start);
  if (status->success()) return ok();
  auto exited = app_error::child_process_exited(status->code, status->signal);
  // A SIGTERM qv passed on is its own cancelling, however the child took it. A Ctrl-C the
  // terminal sent the child too is the child's to answer: only its death by it counts.
  if (foreground && foreground->interrupted() == SIGTERM) exited.cancellation = SIGTERM;
  return Error::of(app_error::AppError{exited});
}

// Holds the child's output back and prints it only if the child is still running after `delay_ms`.
// A quick success therefore stays silent, and a quick failure hands its held lines to the caller
// inside StreamCommandError. A reader thread collects lines while this thread waits for the exit
// or the deadline.
Result<void> Cmd::delayed_stream(std::int64_t delay_ms, std::optional<std::string> header) const {
  if (shell_) utils::abort_with("Cmd::delayed_stream() runs a program directly; Cmd::shell() is not supported");
  // The test variable overrides the caller's delay; a value that does not parse leaves it as it
  // was.
  if (const auto& v = utils::test_variables().delayed_stream_ms)
    if (auto parsed = parse_signed(*v)) delay_ms = *parsed;
  std::string display = display_text();
  log_header(*this, display, fmt::format(" (delayed stream, {}ms)", delay_ms));

  auto trace = trace::emit::CommandTrace::start_trace(context_, display);
  ProcessBuilder b = to_process();
  apply_to_process(b);
  b.stdin_setting = Stdio::null();
  b.stdout_setting = Stdio::piped();
  b.stderr_setting = Stdio::piped();
  auto started = spawn_traced(b, trace);
  if (!started) return std::move(started).error();
  Child child = std::move(*started);

  DelayedStreamState state;
  state.capture = t_stream_capture;
  Result<void> read_result = ok();
  // The pipes have to be drained while this thread waits, otherwise a child with much output would
  // block on a full pipe and not exit. The lambda uses locals by reference, so the thread must be
  // joined before this function returns.
  std::thread reader([&] {
    read_result = read_two_lines(child.stdout_pipe.get(), child.stderr_pipe.get(),
                                 [&](int, std::string line) { deliver_line(state, std::move(line)); });
  });

  auto start = Clock::now();
  bool switch_now = false;
  bool exited_in_time = false;
  // A negative delay never switches, so output stays held to the end. With 0 the deadline is
  // already reached and the switch is immediate; with 500 the child gets half a second to finish
  // quietly.
  if (delay_ms >= 0) {
    auto deadline = start + std::chrono::milliseconds(delay_ms);
    if (deadline > Clock::now()) {
      auto ended = child.wait_until(deadline);
      if (ended.ok() && *ended) {
        exited_in_time = true;
      } else {
        // A wait that failed also switches to streaming; the plain wait further down then settles
        // the status.
        switch_now = true;
        if (logging::enabled(logging::Level::Debug, logging::target::shell_exec)) {
          std::string outcome = ended.ok() ? "command timed out" : ended.error().full_message();
          logging::emit({logging::Level::Debug, logging::target::shell_exec, "No exit status yet; switching to streaming",
                         {{"outcome", logging::Display{outcome}}}});
        }
      }
    } else {
      switch_now = true;
    }
  }
  if (switch_now) {
    // The reader blocks in deliver_line while this lock is held, which fixes the order: header,
    // held lines, then new lines.
    std::lock_guard lock(state.mutex);
    state.streaming = true;
    // The header follows the stream's colour rule; the command's own lines are its own.
    if (header)
      write_stderr((styling::color_enabled(STDERR_FILENO) ? *header : styling::ansi::strip(*header)) + "\n",
                   state.capture);
    for (const auto& line : state.lines) write_stderr(line + "\n", state.capture);
    // Lines already printed must not turn up again in the error text built from `lines` below.
    state.lines.clear();
  }
  (void)exited_in_time;
  std::optional<Error> wait_error;
  auto status = child.wait();
  if (!status) {
    child.signal(SIGKILL);
    (void)child.wait();
    wait_error = status.error();
  }
  // Past this point `read_result` and `state.lines` have a single user and are read without the
  // lock. Destroying a thread that is still joinable would end the program, so both outcomes of
  // the wait lead through here.
  reader.join();

  if (wait_error) {
    trace::emit::command_errored(trace, *wait_error);
    return std::move(*wait_error).context("Failed to wait for command");
  }
  if (!read_result) {
    trace::emit::command_errored(trace, read_result.error());
    return std::move(read_result).error().context("Failed to read command output");
  }
  trace::emit::command_completed(trace, status->success());
  if (status->success()) return ok();
  std::string unprinted;
  // Joins what was held without a final line end: "a" and "b" give "a\nb". Once streaming has
  // begun the list is empty, and so is this text.
  for (size_t i = 0; i < state.lines.size(); ++i) {
    if (i) unprinted += '\n';
    unprinted += state.lines[i];
  }
  int32_t code = app_error::child_process_exited(status->code, status->signal).code;
  return Error::of(StreamCommandError{std::move(unprinted), display, code});
}

}  // namespace qv::shell_exec
