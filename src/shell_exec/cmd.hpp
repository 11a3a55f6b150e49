#pragma once
// `Cmd`: the description of one child process and the ways to run it.
//
//   auto out = Cmd("git").args({"rev-parse", "HEAD"}).current_dir(dir).context("main").run();
//   if (!out) return std::move(out).error();      // could not run (SpawnError, timeout, …)
//   if (!out->status.success()) …                  // ran and failed: the caller decides
//
// Builder operations work on temporaries and on named values. Misuse (a shell command
// given to a captured runner, stdin bytes in a batch, …) stops the program with a fixed
// message. Failures of a child are errors whose I/O kind callers may test with
// `utils::io_kind` ("not found", "timed out", "interrupted" for cancellation).

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "shell_exec/process.hpp"

namespace qv::shell_exec {

// The variables that point git at a repository, a work tree or its stores. A child meant to
// act on the directory it runs in gets none of them.
inline constexpr std::array<const char*, 5> kGitLocationVars = {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR",
                                                                "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY"};

// The shell wrapper's directive variables: meant for qv itself, never for a child.
inline constexpr std::array<const char*, 4> kDirectiveVars = {"QUORVEL_DIRECTIVE_CD_FILE", "QUORVEL_DIRECTIVE_EXEC_FILE",
                                                              "QUORVEL_DIRECTIVE_FILE", "QUORVEL_SHELL_CWD"};

// What a captured run keeps of a child other than git (stdout and stderr together). A child
// that writes more is ended, and the run is an error naming it (`output_too_large_error`).
// Git's output follows the repository's own size and is kept whole.
inline constexpr std::size_t kCaptureLimit = 16 * 1024 * 1024;

// "gh wrote more than 16 MiB of output": kind "invalid data".
Error output_too_large_error(std::string_view program, std::size_t limit);

// The result of a captured child that ran to its end. A non-zero exit is not an error.
struct Output {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;

  // Standard output as UTF-8 with invalid bytes replaced.
  std::string stdout_text() const;
  std::string stderr_text() const;
};

// Sees each piece of a captured child's standard output as it arrives.
using OutputWatcher = std::function<void(std::string_view)>;

// Both children of `Cmd::pipe_into`; the source's stdout went to the sink and is empty.
struct PipeOutput {
  Output source;
  Output sink;
};

// A child that could not be started: "Failed to execute git @ ~/repo". The error that
// carries it keeps the kind of its cause (the next link of the chain).
struct SpawnError {
  std::string program;
  std::optional<std::filesystem::path> cwd;
  std::string message() const;
};

// Wraps the cause of a failed start in a SpawnError naming the builder's program and
// working directory.
Error spawn_error(const ProcessBuilder& builder, Error cause);

// A delayed-stream child that exited non-zero; its text is the output not yet shown.
struct StreamCommandError {
  std::string output;
  std::string command;
  std::int32_t status = 1;
  std::string message() const { return output; }
};

class Cmd {
 public:
  using EnvEntry = std::pair<std::string, std::optional<std::string>>;

  explicit Cmd(std::string program) : program_(std::move(program)) {}
  // A command line for the shell (bash -c); only `stream` runs it.
  static Cmd shell(std::string command_line);

#define QV_CMD_BUILDER(NAME, PARAMS, BODY) \
  Cmd& NAME PARAMS& {                      \
    BODY;                                  \
    return *this;                          \
  }                                        \
  Cmd&& NAME PARAMS&& {                    \
    BODY;                                  \
    return std::move(*this);               \
  }
  QV_CMD_BUILDER(arg, (std::string a), args_.push_back(std::move(a)))
  QV_CMD_BUILDER(args, (std::initializer_list<std::string_view> list),
                 for (auto a : list) args_.emplace_back(a))
  QV_CMD_BUILDER(args, (const std::vector<std::string>& list), args_.insert(args_.end(), list.begin(), list.end()))
  QV_CMD_BUILDER(env, (std::string name, std::string value), env_.emplace_back(std::move(name), std::move(value)))
  QV_CMD_BUILDER(env_remove, (std::string name), env_.emplace_back(std::move(name), std::nullopt))
  // Removes the git location variables (kGitLocationVars), so git acts on the directory it
  // runs in.
  QV_CMD_BUILDER(scrub_git_env, (), add_git_scrub())
  QV_CMD_BUILDER(current_dir, (std::filesystem::path dir), current_dir_ = std::move(dir))
  QV_CMD_BUILDER(context, (std::string label), context_ = std::move(label))
  QV_CMD_BUILDER(stdin_bytes, (std::string bytes), stdin_bytes_ = std::move(bytes))
  // Standard input / output of streamed commands (when no stdin bytes are given); a captured
  // run takes a descriptor given as its standard input too.
  QV_CMD_BUILDER(stdin_to, (Stdio setting), stdin_ = setting)
  QV_CMD_BUILDER(stdout_to, (Stdio setting), stdout_ = setting)
  // The shell wrapper's cd-directive file, handed to a streamed child.
  QV_CMD_BUILDER(directive_file, (std::filesystem::path path), directive_file_ = std::move(path))
  // Records the command in the command log under this label.
  QV_CMD_BUILDER(external, (std::string label), external_label_ = std::move(label))
  QV_CMD_BUILDER(timeout, (std::chrono::milliseconds limit), timeout_ = limit)
  // Bytes a captured run keeps before it ends the child (default: `capture_limit()`).
  QV_CMD_BUILDER(capture_limit, (std::size_t bytes), capture_limit_ = bytes)
  // The output is secret: logs show "[redacted]".
  QV_CMD_BUILDER(redact_output, (), redact_ = true)
  // A captured run (`run`, `run_concurrently`) hands each piece of its standard output to
  // `watcher` as it arrives, on the thread that collects the child; the output still holds it all.
  QV_CMD_BUILDER(watch_stdout, (OutputWatcher watcher), stdout_watcher_ = std::move(watcher))
#undef QV_CMD_BUILDER

  const std::string& get_program() const { return program_; }
  const std::vector<std::string>& get_args() const { return args_; }
  const std::optional<std::string>& get_context() const { return context_; }
  const std::optional<std::string>& get_stdin_bytes() const { return stdin_bytes_; }
  const std::optional<std::string>& get_external_label() const { return external_label_; }
  const std::optional<std::chrono::milliseconds>& get_timeout() const { return timeout_; }
  const OutputWatcher& get_stdout_watcher() const { return stdout_watcher_; }
  // The bytes a captured run keeps: as set, else none for git and `kCaptureLimit` for
  // every other program.
  std::optional<std::size_t> capture_limit() const;
  // The output is kept out of the logs: `redact_output`, or git printing the value of a
  // header-like config key.
  bool is_redacted() const;
  bool is_shell() const { return shell_; }

  // "git log -1": program and arguments joined by spaces, unquoted; a shell command's
  // text is its command line. Written to logs only, so secrets are masked.
  std::string display_text() const;
  // Program (resolved on PATH once per bare name) and arguments.
  ProcessBuilder to_process() const;
  // Working directory, inherited relative git paths made absolute, the env entries, and
  // the shell-directive variables removed.
  void apply_to_process(ProcessBuilder& builder) const;
  // Refuses a missing or non-directory working directory and an absolute program path
  // that is missing or a directory.
  Result<void> pre_start_checks(const ProcessBuilder& builder) const;

  // Captured run: stdin from the bytes (or the null device), stdout and stderr collected.
  Result<Output> run() const;
  // Output straight to the terminal; success when the child exited with 0, else
  // `app_error::AppError::ChildProcessExited`.
  Result<void> stream() const;
  // Captured while fast; shown on stderr (after `header`) once running longer than the
  // delay. A non-zero exit is a `StreamCommandError` holding the output not yet shown.
  Result<void> delayed_stream(std::int64_t delay_ms, std::optional<std::string> header = std::nullopt) const;
  // This command's stdout feeds the sink's stdin, like a shell pipe.
  Result<PipeOutput> pipe_into(const Cmd& sink) const;

 private:
  void add_git_scrub();

  std::string program_;
  std::vector<std::string> args_;
  std::vector<EnvEntry> env_;
  std::optional<std::filesystem::path> current_dir_;
  std::optional<std::string> context_;
  std::optional<std::string> stdin_bytes_;
  std::optional<Stdio> stdin_;
  std::optional<Stdio> stdout_;
  std::optional<std::filesystem::path> directive_file_;
  std::optional<std::string> external_label_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::size_t> capture_limit_;
  OutputWatcher stdout_watcher_;
  bool redact_ = false;
  bool shell_ = false;
};

// Runs captured commands side by side, at most `max_concurrent_commands` alive at once,
// and returns one result per command in input order.
std::vector<Result<Output>> run_concurrently(const std::vector<Cmd>& cmds);

// `Cmd::run` of program and arguments: an I/O error gets "Failed to run <program> CLI",
// a non-zero exit is a `errors::CommandError`.
Result<void> run_program(std::string_view program, const std::vector<std::string>& args);

}  // namespace qv::shell_exec
