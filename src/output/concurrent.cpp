#include "output/concurrent.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "command_log/command_log.hpp"
#include "errors/report/app_error.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/shell.hpp"
#include "styling/style.hpp"
#include "styling/text.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::output::concurrent {
namespace {

constexpr size_t kReadBuffer = 8192;
constexpr std::string_view kLogTarget = "quorvel::output::concurrent";

// ---- The channel: many readers send, the relay receives until every sender is gone.

struct OutputEvent {
  enum class Kind { Line, Finished };
  Kind kind = Kind::Line;
  std::string name;
  std::string text;
  size_t index = 0;
  std::optional<int> read_errno;  // Finished: the read error, if any
};

class Channel {
 public:
  void add_sender() {
    std::lock_guard l(m_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard l(m_);
    if (--senders_ == 0) cv_.notify_all();
  }
  void send(OutputEvent e) {
    std::lock_guard l(m_);
    q_.push_back(std::move(e));
    cv_.notify_one();
  }
  // Next event, or nothing once the queue is empty and every sender is gone.
  std::optional<OutputEvent> receive() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return !q_.empty() || senders_ == 0; });
    if (q_.empty()) return std::nullopt;
    OutputEvent e = std::move(q_.front());
    q_.pop_front();
    return e;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<OutputEvent> q_;
  size_t senders_ = 0;
};

// ---- Signals arriving during a batch are passed on to the commands' process groups.

constexpr size_t kMaxGroups = 1024;
std::atomic<pid_t> g_groups[kMaxGroups];
std::atomic<int> g_received{0};
std::mutex g_signal_mutex;
int g_active_batches = 0;
struct sigaction g_previous[3];
constexpr int kForwarded[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void forward_signal(int sig) {
  int saved = errno;
  // A second signal during the batch is no longer held back from the program itself.
  if (g_received.exchange(sig) != 0) {
    for (int i = 0; i < 3; ++i)
      if (kForwarded[i] == sig) sigaction(sig, &g_previous[i], nullptr);
    ::raise(sig);
  }
  for (auto& g : g_groups)
    if (pid_t p = g.load(); p > 0) ::kill(-p, sig);
  errno = saved;
}

class ForwardSignals {
 public:
  ForwardSignals() {
    std::lock_guard l(g_signal_mutex);
    if (g_active_batches++ == 0) {
      g_received.store(0);
      struct sigaction sa {};
      sa.sa_handler = forward_signal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      for (int i = 0; i < 3; ++i) sigaction(kForwarded[i], &sa, &g_previous[i]);
    }
  }
  ~ForwardSignals() {
    int received = 0;
    struct sigaction previous {};
    {
      std::lock_guard l(g_signal_mutex);
      if (--g_active_batches != 0) return;
      for (int i = 0; i < 3; ++i) sigaction(kForwarded[i], &g_previous[i], nullptr);
      received = g_received.exchange(0);
      for (int i = 0; i < 3; ++i)
        if (kForwarded[i] == received) previous = g_previous[i];
    }
    // The program's own handler still learns of the signal.
    if (received && !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN && previous.sa_handler)
      previous.sa_handler(received);
  }
  ForwardSignals(const ForwardSignals&) = delete;
  ForwardSignals& operator=(const ForwardSignals&) = delete;
};

void register_group(pid_t pgid) {
  for (auto& g : g_groups) {
    pid_t expected = 0;
    if (g.compare_exchange_strong(expected, pgid)) return;
  }
}
void unregister_group(pid_t pgid) {
  for (auto& g : g_groups) {
    pid_t expected = pgid;
    if (g.compare_exchange_strong(expected, 0)) return;
  }
}

// ---- Starting, reading, waiting.

struct RunningCommand {
  size_t index = 0;
  std::string command;
  trace::emit::CommandTrace trace;
  std::optional<std::string> log_label;
  std::chrono::steady_clock::time_point started;
  shell_exec::Child process;
};

Result<RunningCommand> spawn_scrubbed(const shell_exec::ShellConfig& shell, size_t index, const ConcurrentCommand& c) {
  shell_exec::ProcessBuilder b = shell.command(c.command);
  b.cwd = c.working_dir;
  b.stdin_setting = shell_exec::Stdio::null();
  b.stdout_setting = shell_exec::Stdio::piped();
  b.stderr_setting = shell_exec::Stdio::piped();
  b.own_process_group = true;
  if (c.strip_git_env)
    for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY"})
      b.remove_env(v);
  for (const char* v : {"QUORVEL_DIRECTIVE_CD_FILE", "QUORVEL_DIRECTIVE_EXEC_FILE", "QUORVEL_DIRECTIVE_FILE",
                        "QUORVEL_SHELL_CWD"})
    b.remove_env(v);
  if (c.directive_file) {
    b.set_env("QUORVEL_DIRECTIVE_CD_FILE", c.directive_file->native());
    if (auto cwd = shell_exec::shell_cwd()) b.set_env("QUORVEL_SHELL_CWD", cwd->native());
  }
  if (logging::enabled(logging::Level::Debug, kLogTarget)) {
    logging::emit({logging::Level::Debug, kLogTarget,
                   fmt::format("$ {} (concurrent #{}, shell: {})", c.command, index, shell.name),
                   {{"command", std::string(c.command)}, {"shell", shell.name}}});
  }
  RunningCommand rc;
  rc.index = index;
  rc.command = c.command;
  rc.log_label = c.log_label;
  rc.trace = trace::emit::CommandTrace::start_trace(std::nullopt, c.command);
  auto child = b.spawn();
  if (!child) {
    Error e = shell_exec::spawn_error(b, std::move(child).error());
    trace::emit::command_errored(rc.trace, e);
    return e;
  }
  rc.started = std::chrono::steady_clock::now();
  rc.process = std::move(*child);
  return rc;
}

void send_line(size_t index, const std::string& name, std::string_view bytes, Channel& ch) {
  OutputEvent e;
  e.kind = OutputEvent::Kind::Line;
  e.name = name;
  e.text = line_text(bytes);
  e.index = index;
  ch.send(std::move(e));
}

// Reader thread body: cuts the pipe into lines and sends them; one Finished at the end.
void read_lines(int fd, const std::string& name, size_t index, Channel* ch) {
  std::string line;
  char buf[kReadBuffer];
  std::optional<int> err;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, nl + 1));
      send_line(index, name, line, *ch);
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!line.empty()) send_line(index, name, line, *ch);
  OutputEvent fin;
  fin.kind = OutputEvent::Kind::Finished;
  fin.read_errno = err;
  ch->send(std::move(fin));
}

void read_command_output(int fd, std::string name, size_t index, Channel* ch, std::atomic<bool>* failed) {
  utils::UniqueFd owned(fd);
  try {
    read_lines(fd, name, index, ch);
  } catch (...) {
    failed->store(true);
  }
  owned.reset();
  ch->drop_sender();
}

Outcome wait_child(RunningCommand& rc, const ConcurrentCommand& c) {
  // The group stops receiving forwarded signals before the leader is reaped, so a reaped
  // pid is never signalled.
  auto ended = rc.process.wait_until(std::chrono::steady_clock::time_point::max());
  unregister_group(rc.process.pid());
  auto status = ended ? rc.process.wait() : Result<shell_exec::ExitStatus>(std::move(ended).error());
  if (!status) {
    rc.process.kill_process_group();
    Error e = std::move(status).error();
    trace::emit::command_errored(rc.trace, e);
    return std::move(e).context(fmt::format("failed to wait for concurrent command '{}'", c.name));
  }
  const auto& st = *status;
  trace::emit::command_completed(rc.trace, st.success());
  auto elapsed = std::chrono::steady_clock::now() - rc.started;
  if (rc.log_label)
    command_log::log_command(*rc.log_label, rc.command, st.code,
                             std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  if (st.success()) return ok();
  // A signal death is a failure that carries the signal.
  return Error::of(errors::AppError{errors::child_process_exited(st.code, st.signal)});
}

using IndexedOutcomes = std::vector<std::pair<size_t, Outcome>>;

Result<IndexedOutcomes> read_outputs(std::vector<RunningCommand>& running, const std::vector<ConcurrentCommand>& batch,
                                     size_t width) {
  Channel ch;
  std::atomic<bool> reader_failed{false};
  std::vector<std::thread> readers;
  ch.add_sender();  // the runner's own, dropped once the readers are started
  for (auto& rc : running) {
    const std::string& name = batch[rc.index].name;
    for (utils::UniqueFd* pipe : {&rc.process.stdout_pipe, &rc.process.stderr_pipe}) {
      if (!pipe->valid()) continue;
      ch.add_sender();
      int fd = pipe->release();
      try {
        readers.emplace_back(read_command_output, fd, name, rc.index, &ch, &reader_failed);
      } catch (const std::system_error&) {
        ::close(fd);
        ch.drop_sender();
        std::fprintf(stderr, "failed to spawn thread\n");
        std::abort();
      }
    }
  }
  ch.drop_sender();

  IndexedOutcomes outcomes;
  bool waiter_failed = false;
  std::thread waiter([&] {
    try {
      for (auto& rc : running) outcomes.emplace_back(rc.index, wait_child(rc, batch[rc.index]));
    } catch (...) {
      waiter_failed = true;
    }
  });
  std::optional<int> read_error;
  while (auto ev = ch.receive()) {
    if (ev->kind == OutputEvent::Kind::Line) {
      std::string line = prefixed_line(ev->name, ev->index, width, ev->text);
      line += '\n';
      (void)write_stderr(line);
    } else if (ev->read_errno && !read_error) {
      read_error = ev->read_errno;
    }
  }
  waiter.join();
  for (auto& t : readers) t.join();
  if (waiter_failed) return Error::msg("concurrent child waiter panicked");
  if (reader_failed) return Error::msg("concurrent output reader panicked");
  if (read_error)
    return Error::msg(std::strerror(*read_error)).context("Failed to read concurrent command output");
  return outcomes;
}

}  // namespace

std::string line_text(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return utils::utf8_lossy(raw);
}

std::string prefixed_line(std::string_view name, size_t index, size_t width, std::string_view text) {
  static constexpr styling::Color kColors[] = {styling::colors::cyan,        styling::colors::magenta,
                                               styling::colors::yellow,      styling::colors::green,
                                               styling::colors::blue,        styling::colors::bright_cyan,
                                               styling::colors::bright_magenta, styling::colors::bright_yellow};
  std::string out = styling::Style().bold().fg(kColors[index % 8]).escape();
  out += name;
  size_t chars = styling::text::char_count(name);
  if (chars < width) out.append(width - chars, ' ');
  out += styling::kReset;
  out += " │ ";
  out += text;
  return out;
}

Result<std::vector<Outcome>> run_concurrently(const std::vector<ConcurrentCommand>& commands) {
  if (commands.empty()) return std::vector<Outcome>{};
  size_t width = 0;
  for (const auto& c : commands) width = std::max(width, styling::text::char_count(c.name));
  const auto& shell = shell_exec::shell_config();
  if (!shell) return shell.error();

  std::vector<std::optional<Outcome>> slots(commands.size());
  ForwardSignals forward;
  auto start = [&](size_t i) -> std::optional<RunningCommand> {
    auto rc = spawn_scrubbed(*shell, i, commands[i]);
    if (!rc) {
      slots[i] = Outcome(std::move(rc).error());
      return std::nullopt;
    }
    register_group(rc->process.pid());
    return std::move(*rc);
  };
  auto store = [&](IndexedOutcomes&& outs) {
    for (auto& [i, o] : outs) slots[i] = std::move(o);
  };

  if (std::getenv("QUORVEL_TEST_SERIAL_CONCURRENT")) {
    for (size_t i = 0; i < commands.size(); ++i) {
      auto rc = start(i);
      if (!rc) continue;
      std::vector<RunningCommand> one;
      one.push_back(std::move(*rc));
      auto outs = read_outputs(one, commands, width);
      if (!outs) return std::move(outs).error();
      store(std::move(*outs));
    }
  } else {
    std::vector<RunningCommand> running;
    for (size_t i = 0; i < commands.size(); ++i)
      if (auto rc = start(i)) running.push_back(std::move(*rc));
    auto outs = read_outputs(running, commands, width);
    if (!outs) return std::move(outs).error();
    store(std::move(*outs));
  }
  std::vector<Outcome> result;
  result.reserve(slots.size());
  for (auto& s : slots) result.push_back(s ? std::move(*s) : Outcome(Error::msg("concurrent command did not run")));
  return result;
}

}  // namespace qv::output::concurrent
