/*
 * Runs shell commands together, or one by one under a test setting, and hands their output to the
 * caller line by line. Each child has a reader thread that sends lines into a channel; the calling
 * thread receives them and calls the sink, so the sink needs no lock. One waiter thread reaps the
 * children in order. Commands are known by their index in the batch, which ties lines and outcomes
 * to the right command even when some did not start.
 */
#include "shell_exec/line_batch.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "command_log/command_log.hpp"
#include "app_error/app_error.hpp"
#include "logging/logging.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/process_groups.hpp"
#include "shell_exec/runner.hpp"
#include "shell_exec/shell.hpp"
#include "sync/channel.hpp"
#include "trace/emit.hpp"
#include "utils/abort.hpp"
#include "utils/test_variables.hpp"

namespace qv::shell_exec {
namespace {

// ---- The channel: one reader per child sends, the calling thread receives until every
// sender is gone.

struct BatchEvent {
  enum class Kind { Line, Finished };
  Kind kind = Kind::Line;
  OutputLine line;
  std::optional<Error> read_error;  // Finished: the read failure, if any
};

using Channel = sync::Channel<BatchEvent>;

// ---- Starting, reading, waiting.

struct RunningCommand {
  // Position in the whole batch, not among the running ones, which leave out commands that failed
  // to start.
  size_t index = 0;
  trace::emit::CommandTrace trace;
  std::chrono::steady_clock::time_point started;
  Child process;
};

Result<RunningCommand> spawn_scrubbed(const ShellConfig& shell, size_t index, const ShellBatchCommand& c,
                                      std::string_view log_target) {
  ProcessBuilder b = shell.command(c.command);
  b.cwd = c.working_dir;
  b.stdin_setting = Stdio::null();
  b.stdout_setting = Stdio::piped();
  b.stderr_setting = Stdio::piped();
  // A group of its own lets signals be passed on to the command together with the processes it
  // starts.
  b.own_process_group = true;
  if (c.strip_git_env)
    for (const char* v : kGitLocationVars)
      b.remove_env(v);
  // Removal comes before the settings below, so that it cannot take them away again.
  for (const char* v : kDirectiveVars) b.remove_env(v);
  if (c.directive_file) {
    b.set_env("QUORVEL_DIRECTIVE_CD_FILE", c.directive_file->native());
    if (auto cwd = shell_cwd()) b.set_env("QUORVEL_SHELL_CWD", cwd->native());
  }
  if (logging::enabled(logging::Level::Debug, log_target)) {
    logging::emit({logging::Level::Debug, log_target,
                   fmt::format("$ {} (concurrent #{}, shell: {})", c.command, index, shell.name),
                   {{"command", std::string(c.command)}, {"shell", shell.name}}});
  }
  RunningCommand rc;
  rc.index = index;
  rc.trace = trace::emit::CommandTrace::start_trace(std::nullopt, c.command);
  auto child = spawn_traced(b, rc.trace);
  if (!child) return std::move(child).error();
  // Taken after the spawn, so the logged duration leaves out the time spent starting.
  rc.started = std::chrono::steady_clock::now();
  rc.process = std::move(*child);
  return rc;
}

// Reader thread body: both pipes of one child cut into lines; one Finished at the end.
void read_command_output(utils::UniqueFd out, utils::UniqueFd err, size_t index, Channel::Sender ch,
                         std::atomic<bool>* failed) {
  try {
    auto read = read_two_lines(out.get(), err.get(), [&](int which, std::string text) {
      ch.send({BatchEvent::Kind::Line, {index, which == 0 ? OutputStream::Stdout : OutputStream::Stderr,
                                         std::move(text)}, std::nullopt});
    });
    BatchEvent fin;
    fin.kind = BatchEvent::Kind::Finished;
    if (!read) fin.read_error = std::move(read).error();
    ch.send(std::move(fin));
  } catch (...) {
    // An exception leaving a thread would end the process; the flag lets read_outputs return an
    // error instead.
    failed->store(true);
  }
  out.reset();
  err.reset();
  ch.release();
}

BatchOutcome wait_child(RunningCommand& rc, const ShellBatchCommand& c) {
  // The group stops receiving forwarded signals before the leader is reaped, so a reaped
  // pid is never signalled.
  auto ended = rc.process.wait_until(std::chrono::steady_clock::time_point::max());
  // A leader killed by a signal leaves no helpers of its own running.
  if (ended && rc.process.ended_status() && rc.process.ended_status()->signal) rc.process.end_rest_of_group();
  // Done on failure too, so the group is off the forwarding list whichever way the wait ended.
  forwarded_groups().remove(rc.process.pid());
  auto status = ended ? rc.process.wait() : Result<ExitStatus>(std::move(ended).error());
  if (!status) {
    // The child's state is unknown after a failed wait, so its group is ended rather than left
    // running.
    rc.process.kill_process_group();
    Error e = std::move(status).error();
    trace::emit::command_errored(rc.trace, e);
    return std::move(e).context(fmt::format("failed to wait for concurrent command '{}'", c.name));
  }
  const auto& st = *status;
  trace::emit::command_completed(rc.trace, st.success());
  auto elapsed = std::chrono::steady_clock::now() - rc.started;
  if (c.log_label)
    command_log::log_command(*c.log_label, c.command, st.code,
                             std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  if (st.success()) return ok();
  // A signal death is a failure that carries the signal.
  return Error::of(app_error::AppError{app_error::child_process_exited(st.code, st.signal)});
}

using IndexedOutcomes = std::vector<std::pair<size_t, BatchOutcome>>;

// Returns the outcomes once every reader has let go of its sender and the waiter is done. A failed
// read or thread gives one error for the whole call, and the outcomes are dropped.
Result<IndexedOutcomes> read_outputs(std::vector<RunningCommand>& running, const std::vector<ShellBatchCommand>& batch,
                                     const LineSink& on_line) {
  Channel ch;
  std::atomic<bool> reader_failed{false};
  std::vector<std::thread> readers;
  {
    // The inner block matters as well: if this sender lived on, receive() below would never report
    // the end.
    auto own = ch.sender();  // keeps the channel open while the readers are started
    for (auto& rc : running) {
      utils::UniqueFd out = std::move(rc.process.stdout_pipe);
      utils::UniqueFd err = std::move(rc.process.stderr_pipe);
      try {
        readers.emplace_back(read_command_output, std::move(out), std::move(err), rc.index, ch.sender(),
                             &reader_failed);
      } catch (const std::system_error&) {
        utils::abort_with("failed to spawn thread");
      }
    }
  }

  IndexedOutcomes outcomes;
  bool waiter_failed = false;
  // Waits while the output is still being read: when a signal killed a leader, wait_child ends its
  // helpers, which could otherwise hold the pipes open and keep the readers from finishing.
  std::thread waiter([&] {
    try {
      for (auto& rc : running) outcomes.emplace_back(rc.index, wait_child(rc, batch[rc.index]));
    } catch (...) {
      waiter_failed = true;
    }
  });
  std::optional<Error> read_error;
  // The first read error is kept and the loop goes on, so the lines of the other children still
  // reach the sink.
  while (auto ev = ch.receive()) {
    if (ev->kind == BatchEvent::Kind::Line)
      on_line(ev->line);
    else if (ev->read_error && !read_error)
      read_error = std::move(ev->read_error);
  }
  // `outcomes` and `waiter_failed` are plain variables written by the waiter, so they may be read
  // only after this join.
  waiter.join();
  for (auto& t : readers) t.join();
  if (waiter_failed) return Error::msg("concurrent child waiter panicked");
  if (reader_failed) return Error::msg("concurrent output reader panicked");
  if (read_error) return std::move(*read_error).context("Failed to read concurrent command output");
  return outcomes;
}

}  // namespace

Result<std::vector<BatchOutcome>> run_shell_batch(const std::vector<ShellBatchCommand>& commands,
                                                  const LineSink& on_line, std::string_view log_target) {
  if (commands.empty()) return std::vector<BatchOutcome>{};
  const auto& shell = shell_config();
  if (!shell) return shell.error();

  // One slot per command, filled by a failed start or by the waiter's outcome, so results come
  // back in command order.
  std::vector<std::optional<BatchOutcome>> slots(commands.size());
  // In place before the first child starts, since each start adds its group to the forwarding.
  ForwardSignalsToGroups forward;
  auto start = [&](size_t i) -> std::optional<RunningCommand> {
    auto rc = spawn_scrubbed(*shell, i, commands[i], log_target);
    if (!rc) {
      // A command that cannot start fails alone; the rest of the batch still runs.
      slots[i] = BatchOutcome(std::move(rc).error());
      return std::nullopt;
    }
    forward_signals_to_group(rc->process.pid());
    return std::move(*rc);
  };
  auto run = [&](std::vector<RunningCommand>& running) -> Result<void> {
    auto outs = read_outputs(running, commands, on_line);
    if (!outs) return std::move(outs).error();
    for (auto& [i, o] : *outs) slots[i] = std::move(o);
    return ok();
  };

  // Each command goes through the same path as a batch of one, finishing before the next starts. A
  // failed command does not stop the loop, but a failure to read does.
  if (utils::test_variables().serial_concurrent) {
    for (size_t i = 0; i < commands.size(); ++i) {
      auto rc = start(i);
      if (!rc) continue;
      std::vector<RunningCommand> one;
      one.push_back(std::move(*rc));
      if (auto r = run(one); !r) return std::move(r).error();
    }
  } else {
    std::vector<RunningCommand> running;
    for (size_t i = 0; i < commands.size(); ++i)
      if (auto rc = start(i)) running.push_back(std::move(*rc));
    if (auto r = run(running); !r) return std::move(r).error();
  }
  std::vector<BatchOutcome> result;
  result.reserve(slots.size());
  for (auto& s : slots)
    result.push_back(s ? std::move(*s) : BatchOutcome(Error::msg("concurrent command did not run")));
  return result;
}

}  // namespace qv::shell_exec
