// Several captured children from one call: concurrent batches and pipes.

#include <signal.h>

#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "logging/logging.hpp"
#include "shell_exec/abandon.hpp"
#include "shell_exec/batch.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/control.hpp"
#include "shell_exec/runner.hpp"
#include "shell_exec/subprocess_log.hpp"
#include "sync/stop_scope.hpp"
#include "utils/abort.hpp"
#include "utils/io_error.hpp"

namespace qv::shell_exec {

// Opens the trace before the checks, so that a command refused for cancellation, a failed
// pre-start check or a passed time limit still appears in the trace with its error. The child is
// left running with both pipes unread; collect_all reads them.
Result<BatchChild> spawn_batch_child(const Cmd& cmd) {
  std::string display = cmd.display_text();
  log_header(cmd, display, "");
  auto trace = trace::emit::CommandTrace::start_trace(cmd.get_context(), display);
  ProcessBuilder b = cmd.to_process();
  cmd.apply_to_process(b);
  if (!thread_exempt_from_cancellation() && cancelled()) {
    Error e = cancelled_error();
    trace::emit::command_errored(trace, e);
    return e;
  }
  if (auto checked = cmd.pre_start_checks(b); !checked) {
    trace::emit::command_errored(trace, checked.error());
    return std::move(checked).error();
  }
  // Looked at after the pre-start checks, so the time those took counts against the limit too.
  if (deadline_passed()) {
    Error e = timed_out_error();
    trace::emit::command_errored(trace, e);
    return e;
  }
  // Under a time limit the child leads its own group, so that the whole group can be ended.
  b.own_process_group = thread_deadline().has_value();
  b.stdin_setting = Stdio::null();
  b.stdout_setting = Stdio::piped();
  b.stderr_setting = Stdio::piped();
  auto started = spawn_traced(b, trace);
  if (!started) return std::move(started).error();
  // collect_all sees the BatchChild and not the Cmd, so redaction, watcher and capture bound
  // travel with the child.
  return BatchChild{std::move(*started), std::move(trace), cmd.is_redacted(), cmd.get_stdout_watcher(),
                    CaptureBound::of(cmd)};
}

namespace {

// Unsupported options are a mistake in the calling code, not a runtime failure, so they abort
// instead of becoming a Result.
void check_batch_commands(const std::vector<Cmd>& cmds) {
  for (const auto& c : cmds)
    if (c.is_shell() || c.get_stdin_bytes() || c.get_timeout() || c.get_external_label())
      utils::abort_with("run_concurrently supports captured commands without stdin, timeout, external() or shell");
}

// Starts commands begin to end - 1 in order. A failed start keeps its place as an error and does
// not stop the later ones, so entry i belongs to command begin + i.
std::vector<Result<BatchChild>> spawn_all(const std::vector<Cmd>& cmds, size_t begin, size_t end) {
  std::vector<Result<BatchChild>> started;
  started.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) started.push_back(spawn_batch_child(cmds[i]));
  return started;
}

// Each start holds its thread until the child runs, and on a busy machine that wait is the
// scheduler's: the children of a started batch start from threads of their own, each under
// the caller's stop token, time limit, cancellation exemption and abandonable work.
std::vector<Result<BatchChild>> spawn_side_by_side(const std::vector<Cmd>& cmds) {
  if (cmds.size() < 2) return spawn_all(cmds, 0, cmds.size());
  // One slot per command, sized up front: each thread writes its own element and the vector does
  // not grow, so no lock is needed.
  std::vector<std::optional<Result<BatchChild>>> started(cmds.size());
  auto work = AbandonableWork::current();
  const auto deadline = thread_deadline();
  // Also true when the caller is the main thread. The new threads are not, so they need the
  // explicit exemption below to be treated alike.
  const bool exempt = thread_exempt_from_cancellation();
  std::vector<std::thread> threads;
  threads.reserve(cmds.size() - 1);
  size_t handed = 1;  // the commands before this one have a thread
  for (; handed < cmds.size(); ++handed) {
    try {
      // The index is copied because `handed` moves on while the thread runs; the rest is captured
      // by reference and outlives the threads, which are joined below.
      threads.emplace_back(sync::carry_stop_token([&, i = handed] {
        AbandonableWork::Scope in(work);
        DeadlineScope limit(deadline);
        std::optional<ExemptFromCancellation> exemption;
        if (exempt) exemption.emplace();
        started[i] = spawn_batch_child(cmds[i]);
      }));
    } catch (const std::system_error&) {
      // With 5 commands and the failure at handed = 3, threads hold commands 1 and 2, and this
      // thread starts 0, 3 and 4.
      break;  // no thread to spare: the rest start here
    }
  }
  started[0] = spawn_batch_child(cmds[0]);
  for (size_t i = handed; i < cmds.size(); ++i) started[i] = spawn_batch_child(cmds[i]);
  // After the joins every slot is filled: 0 and the leftovers by this thread, the others by
  // theirs. The dereference below relies on that.
  for (auto& t : threads) t.join();
  std::vector<Result<BatchChild>> out;
  out.reserve(cmds.size());
  for (auto& s : started) out.push_back(std::move(*s));
  return out;
}

// The started children are read side by side; those that could not start keep their error.
std::vector<Result<Output>> collect_all(const std::vector<Result<BatchChild>*>& started) {
  // Holds the started children alone, so its positions differ from those in `started`; `next` maps
  // between them. For started, failed, started, the results are outs[0], the start error, outs[1].
  std::vector<ChildToCollect> running;
  for (auto* s : started)
    if (*s) running.push_back({(*s)->child, (*s)->watcher, (*s)->bound});
  auto outs = collect_children(running, thread_deadline());
  std::vector<Result<Output>> results;
  results.reserve(started.size());
  size_t next = 0;
  for (auto* s : started) {
    if (!*s) {
      results.push_back(std::move(*s).error());
      continue;
    }
    log_subprocess((*s)->trace, std::nullopt, outs[next], (*s)->redact);
    results.push_back(std::move(outs[next++]));
  }
  return results;
}

// The pointers lead into `started`, which must neither grow nor go away until collect_all has
// returned.
std::vector<Result<BatchChild>*> all_of(std::vector<Result<BatchChild>>& started) {
  std::vector<Result<BatchChild>*> all;
  for (auto& s : started) all.push_back(&s);
  return all;
}

// Fills the place of a taken command in collect(), so that the other results keep their command's
// index.
Error taken_error() { return Error::msg("The command's output was taken before the batch was collected"); }

}  // namespace

// Runs the commands in chunks of at most the limit and collects a whole chunk before starting the
// next; results come in command order. 70 commands under a limit of 32 run as 0-31, 32-63 and
// 64-69.
std::vector<Result<Output>> run_concurrently(const std::vector<Cmd>& cmds) {
  check_batch_commands(cmds);
  std::vector<Result<Output>> results;
  results.reserve(cmds.size());
  if (cmds.empty()) return results;
  // One permit stands for the whole call, not one per child; an empty list has returned before
  // taking any.
  auto permit = acquire_permit_if_counted();
  size_t chunk = max_concurrent_commands();
  for (size_t begin = 0; begin < cmds.size(); begin += chunk) {
    // Compares with what remains instead of adding first: without a limit `chunk` is the largest
    // size_t, and begin + chunk could wrap around.
    size_t end = chunk >= cmds.size() - begin ? cmds.size() : begin + chunk;
    auto started = spawn_all(cmds, begin, end);
    for (auto& out : collect_all(all_of(started))) results.push_back(std::move(out));
  }
  return results;
}

// A batch within the limit has its children started when the constructor returns. `started_` stays
// empty for an empty batch and for one over the limit, and take() and collect() choose their path
// by it.
StartedBatch::StartedBatch(std::vector<Cmd> cmds) : cmds_(std::move(cmds)), permit_(acquire_permit_if_counted()) {
  check_batch_commands(cmds_);
  // Beyond the limit of live children the batch runs in collect(), chunk by chunk.
  if (!cmds_.empty() && cmds_.size() <= max_concurrent_commands()) started_ = spawn_side_by_side(cmds_);
}

// Each command can be taken once; a second take or an index out of range aborts. `taken_` is empty
// until the first take, hence the size check before it is read.
Result<Output> StartedBatch::take(size_t i) {
  if (i >= cmds_.size() || (i < taken_.size() && taken_[i])) utils::abort_with("StartedBatch::take: no such command");
  taken_.resize(cmds_.size());
  taken_[i] = true;
  if (started_) return std::move(collect_all({&(*started_)[i]}).front());
  // A batch over the limit runs in chunks: this one runs now, alone.
  return std::move(run_concurrently({cmds_[i]}).front());
}

// Gives one result per command, in command order, with an error in the place of those already
// taken.
std::vector<Result<Output>> StartedBatch::collect() {
  std::vector<Result<Output>> results;
  if (cmds_.empty()) return results;
  taken_.resize(cmds_.size());
  if (!started_) {
    // run_concurrently acquires a permit itself. Keeping this one meanwhile would count the batch
    // twice, and under a limit of one a background thread would wait for itself.
    permit_.reset();
    std::vector<Cmd> rest;
    for (size_t i = 0; i < cmds_.size(); ++i)
      if (!taken_[i]) rest.push_back(cmds_[i]);
    auto ran = run_concurrently(rest);
    size_t next = 0;
    // `next` moves on for untaken commands only: with command 1 of three taken, the results are
    // ran[0], the taken error, ran[1].
    for (size_t i = 0; i < cmds_.size(); ++i) results.push_back(taken_[i] ? Result<Output>(taken_error()) : std::move(ran[next++]));
    return results;
  }
  std::vector<Result<BatchChild>*> rest;
  for (size_t i = 0; i < cmds_.size(); ++i)
    if (!taken_[i]) rest.push_back(&(*started_)[i]);
  auto outs = collect_all(rest);
  size_t next = 0;
  results.reserve(cmds_.size());
  for (size_t i = 0; i < cmds_.size(); ++i)
    results.push_back(taken_[i] ? Result<Output>(taken_error()) : std::move(outs[next++]));
  started_.reset();
  return results;
}

// Connects the source's stdout pipe straight to the sink's stdin, so those bytes never pass
// through this process. Only the source's stderr and the sink's two streams are read here.
Result<PipeOutput> Cmd::pipe_into(const Cmd& sink) const {
  if (shell_ || sink.shell_) utils::abort_with("Cmd::shell() commands cannot be used with pipe_into");
  if (sink.stdin_bytes_) utils::abort_with("pipe_into sink cannot use stdin_bytes (stdin comes from source)");
  if (timeout_ || sink.timeout_) utils::abort_with("pipe_into does not support timeouts");
  if (external_label_ || sink.external_label_) utils::abort_with("pipe_into does not support external() logging");

  std::string src_display = display_text();
  std::string sink_display = sink.display_text();
  // One redacted side redacts the log of both, since the sink's output may derive from the
  // source's.
  bool redact = is_redacted() || sink.is_redacted();
  log_header(*this, src_display, "");
  log_header(sink, sink_display, "");
  auto permit = acquire_permit_if_counted();

  ProcessBuilder src_b = to_process();
  apply_to_process(src_b);
  ProcessBuilder sink_b = sink.to_process();
  sink.apply_to_process(sink_b);

  // The regular traces start just before each spawn; a command refused earlier gets one here,
  // opened and ended at once.
  auto errored = [](const Cmd& c, const std::string& display, const Error& e) {
    auto t = trace::emit::CommandTrace::start_trace(c.context_, display);
    trace::emit::command_errored(t, e);
  };
  if (!thread_exempt_from_cancellation() && cancelled()) {
    Error e = cancelled_error();
    errored(*this, src_display, e);
    return e;
  }
  // Both sides are checked before either starts, so a sink that fails its check leaves no source
  // running.
  if (auto checked = pre_start_checks(src_b); !checked) {
    errored(*this, src_display, checked.error());
    return std::move(checked).error();
  }
  if (auto checked = sink.pre_start_checks(sink_b); !checked) {
    errored(sink, sink_display, checked.error());
    return std::move(checked).error();
  }

  auto src_trace = trace::emit::CommandTrace::start_trace(context_, src_display);
  src_trace.has_stdin = stdin_bytes_.has_value();
  utils::UniqueFd input;
  if (stdin_bytes_) {
    auto file = stdin_tempfile(*stdin_bytes_);
    if (!file) {
      trace::emit::command_errored(src_trace, file.error());
      return std::move(file).error();
    }
    input = std::move(*file);
    src_b.stdin_setting = Stdio::from_fd(input.get());
  } else {
    src_b.stdin_setting = Stdio::null();
  }
  src_b.stdout_setting = Stdio::piped();
  src_b.stderr_setting = Stdio::piped();
  auto src_started = spawn_traced(src_b, src_trace);
  if (!src_started) return std::move(src_started).error();
  // The child has its own copy of the descriptor by now.
  input.reset();
  Child source = std::move(*src_started);

  sink_b.stdin_setting = Stdio::from_fd(source.stdout_pipe.get());
  sink_b.stdout_setting = Stdio::piped();
  sink_b.stderr_setting = Stdio::piped();
  auto sink_trace = trace::emit::CommandTrace::start_trace(sink.context_, sink_display);
  auto sink_started = spawn_traced(sink_b, sink_trace);
  // A read end kept open here would also keep the source from getting SIGPIPE when the sink ends
  // early.
  source.stdout_pipe.reset();  // the sink holds the read end now; it sees EOF when the source closes
  if (!sink_started) {
    Error e = std::move(sink_started).error();
    // Nobody is left to read the source's output, so it is killed, then waited for so that no
    // zombie remains.
    source.signal(SIGKILL);
    (void)source.wait();
    trace::emit::command_completed(src_trace, false);
    return e;
  }
  Child sink_child = std::move(*sink_started);

  std::string src_err;
  Result<bool> src_read = true;
  // The source's stderr needs a reader while the sink is collected: a source blocked on a full
  // stderr pipe would not close its stdout, and the sink would wait for EOF forever.
  std::thread reader([&] {
    std::string unused;
    src_read = read_two(source.stderr_pipe.get(), src_err, -1, unused);
  });
  Result<Output> sink_out = collect_child(sink_child, std::nullopt, CaptureBound::of(sink));
  log_subprocess(sink_trace, std::nullopt, sink_out, redact);
  auto src_status = source.wait();
  // `src_read` and `src_err` belong to the reader thread until this join.
  reader.join();

  Result<Output> src_out = [&]() -> Result<Output> {
    if (!src_status) return src_status.error();
    if (!src_read) return src_read.error();
    // Stdout is empty because it went to the sink.
    return Output{*src_status, {}, std::move(src_err)};
  }();
  std::optional<std::string_view> src_input;
  if (stdin_bytes_) src_input = *stdin_bytes_;
  log_subprocess(src_trace, src_input, src_out, redact);
  // The source's error wins when both sides failed to run or be read. A non-zero exit is no error
  // here; both statuses reach the caller in PipeOutput.
  if (!src_out) return std::move(src_out).error();
  if (!sink_out) return std::move(sink_out).error();
  return PipeOutput{std::move(*src_out), std::move(*sink_out)};
}

}  // namespace qv::shell_exec
