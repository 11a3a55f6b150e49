#pragma once
// Shell command lines run side by side with their output handed over line by line: the
// commands of a concurrent hook or alias step. Every command runs as `bash -c <line>` in its
// own process group, stdin from /dev/null, stdout and stderr piped; each complete line goes
// to the caller as it arrives. Returns one outcome per command, in batch order, after every
// command has ended and all its output was handed over.
//
// These children are not counted against QUORVEL_MAX_CONCURRENT_COMMANDS, are not in the
// cancellation registry, have no time limit and write no subprocess log; they do write
// trace records and, when labelled, command-log entries. While a batch runs, SIGINT,
// SIGTERM and SIGHUP are passed on to the commands' process groups.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"

namespace qv::shell_exec {

struct ShellBatchCommand {
  std::string name;     // names the command in the error of a failed wait
  std::string command;  // shell command line, templates already expanded
  std::filesystem::path working_dir;
  std::optional<std::filesystem::path> directive_file;  // handed to the command as its cd file
  std::optional<std::string> log_label;                 // command-log entry under this label
  bool strip_git_env = false;
};

enum class OutputStream { Stdout, Stderr };

struct OutputLine {
  size_t index = 0;  // the command's position in the batch
  OutputStream stream = OutputStream::Stdout;
  std::string text;  // as `line_text` gives it
};

// Called on the calling thread, one line at a time; lines of one stream come in order.
using LineSink = std::function<void(const OutputLine&)>;

// Success, or the command's failure: a start error ("Failed to execute …"), a child that
// exited non-zero or was killed by a signal (app_error::AppError::ChildProcessExited), or a
// failed wait.
using BatchOutcome = Result<void>;

// The outcomes in batch order, or one error for the whole batch (no shell, a failed read).
// Each start is logged at debug level on `log_target`. QUORVEL_TEST_SERIAL_CONCURRENT
// (present) runs the commands one after another.
Result<std::vector<BatchOutcome>> run_shell_batch(const std::vector<ShellBatchCommand>& commands,
                                                  const LineSink& on_line, std::string_view log_target);

}  // namespace qv::shell_exec
