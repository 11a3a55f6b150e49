#pragma once
// The program's stderr and stdout streams. Texts always carry their escape sequences; the
// stream removes them when colour is off for it (styling::color_enabled). Each call is one
// write(2) loop under the stream's process-wide lock, so lines from different threads never
// mix within a line.
//
// eprint/eprintln: a broken pipe is ignored; any other failure stops the program with
// "failed printing to stderr: {error}" (stdout: "failed printing to stdout: {error}"),
// exit code 1.

#include <mutex>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "log_pipeline/sink.hpp"

namespace qv::output {

enum class WriteStatus { Ok, BrokenPipe, Failed };

// The locks of the two streams; recursive, so a holder may print through eprint.
std::unique_lock<std::recursive_mutex> lock_stderr();
std::unique_lock<std::recursive_mutex> lock_stdout();

// While alive, what the calling thread writes to stderr through this stream is appended to
// `into` instead: work on a background thread while another part of the program owns the
// terminal.
class CaptureStderr {
 public:
  explicit CaptureStderr(std::string& into);
  ~CaptureStderr();
  CaptureStderr(const CaptureStderr&) = delete;
  CaptureStderr& operator=(const CaptureStderr&) = delete;

 private:
  std::string* previous_;
};

// Writes to fd 2 / fd 1 (colour rule applied), reporting the outcome; errno is kept on failure.
WriteStatus write_stderr(std::string_view text);
WriteStatus write_stdout(std::string_view text);
// The same without stripping escape sequences (terminal control such as cursor moves).
WriteStatus write_stderr_raw(std::string_view text);
WriteStatus write_stdout_raw(std::string_view text);

void eprint(std::string_view text);
void eprintln(std::string_view text);  // text and "\n" in one write
void print(std::string_view text);
void println(std::string_view text);

// Flushes the C and C++ stdio buffers of stderr; the error when that fails.
Result<void> flush_stderr();
Result<void> flush_stdout();

// The logging pipeline's way to stderr: log lines through `write_stderr` (a lost line is
// dropped), notices through `eprintln`.
log_pipeline::StderrSink stderr_log_sink();

// A standard descriptor closed at start would be taken by the next file opened (a log file),
// and our messages and every child's output would go into it: /dev/null stands in. Called
// first thing at start.
void open_closed_standard_streams();
// Whether stdout was closed when the program started: nothing reads what it writes.
bool stdout_closed_at_start();

// Makes a write to a closed pipe fail with EPIPE instead of ending the process.
void ignore_sigpipe();

// Stops the program after a failed write of the named stream ("stderr"/"stdout").
[[noreturn]] void fatal_write_error(std::string_view stream, int err);

}  // namespace qv::output
