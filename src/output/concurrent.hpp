#pragma once
// The concurrent commands of one hook or alias step: every command runs at once through
// the shell, each in its own process group with stdin from /dev/null and its two output
// streams piped; every complete line is relayed to stderr as it arrives, behind the
// command's name in its colour ("build  │ compiling"). Returns one outcome per command, in
// batch order, after every command has ended and all output was relayed.
//
// These children are not counted against QUORVEL_MAX_CONCURRENT_COMMANDS, are not in the
// cancellation registry and have no time limit. While a batch runs, SIGINT, SIGTERM and
// SIGHUP are passed on to the commands' process groups.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"

namespace qv::output::concurrent {

struct ConcurrentCommand {
  std::string name;
  std::string command;  // shell command line, templates already expanded
  std::filesystem::path working_dir;
  std::optional<std::filesystem::path> directive_file;  // handed to the command as its cd file
  std::optional<std::string> log_label;                 // command-log entry under this label
  bool strip_git_env = false;
};

// Success, or the command's failure: a start error ("Failed to execute …"), a child that
// exited non-zero or was killed by a signal (errors::AppError::ChildProcessExited), or a
// failed wait.
using Outcome = Result<void>;

// The outcomes in batch order, or one error for the whole batch (no shell, a failed read).
// QUORVEL_TEST_SERIAL_CONCURRENT (present) runs the commands one after another.
Result<std::vector<Outcome>> run_concurrently(const std::vector<ConcurrentCommand>& commands);

// The relayed line: bold name in the index's colour, padded to `width` characters, reset,
// " │ ", the text.
std::string prefixed_line(std::string_view name, size_t index, size_t width, std::string_view text);

// One raw line as relayed: one trailing "\n" then one "\r" removed, invalid UTF-8 replaced.
std::string line_text(std::string_view raw);

}  // namespace qv::output::concurrent
