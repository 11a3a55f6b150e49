/*
 * Turns a command description into a child process and collects what it writes. `run` takes a
 * permit, opens a trace, builds the process, refuses early on cancellation, a bad path or a passed
 * deadline, and then hands over to `run_captured`. From there a single child takes the same path
 * as a batch: `collect_children` reads the pipes, and `finish_child` decides whether each child is
 * reaped with its output or ended with its group. The lookups on PATH and the absolute git paths
 * are kept for the whole process and shared by its threads.
 */
#include "shell_exec/cmd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <map>

#include <fmt/format.h>

#include "command_log/command_log.hpp"
#include "shell_exec/command_error.hpp"
#include "logging/logging.hpp"
#include "logging/mask.hpp"
#include "path/path.hpp"
#include "platform/files.hpp"
#include "shell_exec/control.hpp"
#include "shell_exec/runner.hpp"
#include "shell_exec/shell.hpp"
#include "shell_exec/startup.hpp"
#include "shell_exec/subprocess_log.hpp"
#include "utils/abort.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "sync/process_cell.hpp"
#include "utils/text.hpp"

namespace qv::shell_exec {

namespace fs = std::filesystem;
using utils::UniqueFd;

std::string Output::stdout_text() const { return utils::utf8_lossy(stdout_bytes); }
std::string Output::stderr_text() const { return utils::utf8_lossy(stderr_bytes); }

std::string SpawnError::message() const {
  std::string m = "Failed to execute " + utils::utf8_lossy(program);
  if (cwd) m += " @ " + path::format_path_for_display(*cwd);
  return m;
}

Error spawn_error(const ProcessBuilder& builder, Error cause) {
  return std::move(cause).context_of(SpawnError{builder.program, builder.cwd});
}

Cmd Cmd::shell(std::string command_line) {
  Cmd c(std::move(command_line));
  c.shell_ = true;
  return c;
}

// An entry without a value stands for a removal. The entries keep the order of the builder calls,
// so a git variable given with `env` after the scrub comes later in the list than its removal.
void Cmd::add_git_scrub() {
  for (const char* name : kGitLocationVars)
    env_.emplace_back(name, std::nullopt);
}

std::string Cmd::display_text() const {
  // A shell command line is masked as one text, since it has no separate arguments to go by.
  if (shell_ || args_.empty()) return logging::mask_secrets(program_);
  std::string text = logging::mask_secrets(program_);
  bool after_secret_name = false;
  for (const auto& a : args_) {
    text += ' ';
    // Each argument on its own, so that a masked value ends where its argument does; the
    // value after a secret key or option (`git config sendemail.smtpPass VALUE`,
    // `--api-key VALUE`) is masked whole.
    std::string arg = utils::utf8_lossy(a);
    text += after_secret_name ? "***" : logging::mask_secrets(arg);
    // The test looks at the unmasked argument and holds for the next one only: in `--api-key abc
    // -v`, `abc` becomes `***`, and `-v` is shown again unless `abc` is itself a secret name.
    after_secret_name = logging::is_secret_config_key(arg) || logging::is_secret_option(arg);
  }
  return text;
}

bool Cmd::is_redacted() const {
  if (redact_) return true;
  // `git config --get http.extraHeader` (or any secret key) prints the bare value.
  if (fs::path(program_).filename() != "git") return false;
  // The key counts only after the word `config`, wherever that stands, so `git -C dir config --get
  // http.extraHeader` is found despite the options in between.
  bool config = false;
  for (const auto& a : args_) {
    if (a == "config") config = true;
    else if (config && logging::is_secret_config_key(a)) return true;
  }
  return false;
}

namespace {

// PROGRAM_PATH_CACHE: each bare name is searched once per process and value of PATH (the
// program never changes its PATH; a test that puts another PATH in place gets its own
// answers).
std::mutex g_path_cache_mutex;
// A map that is never destroyed can still be used by a thread that starts a command while the
// program is exiting.
auto* g_path_cache = new std::map<std::pair<std::string, std::string>, std::optional<fs::path>>();  // never freed

// A failed search is remembered too: a program installed later is not found until PATH differs.
// The lock is held during the search, so threads asking for the same name search once, and the
// answer is copied out before the lock goes.
std::optional<fs::path> resolve_bare(const std::string& name) {
  const char* search = std::getenv("PATH");
  std::pair<std::string, std::string> key{name, search ? search : ""};
  std::lock_guard lock(g_path_cache_mutex);
  auto it = g_path_cache->find(key);
  if (it == g_path_cache->end()) it = g_path_cache->emplace(std::move(key), find_executable(name)).first;
  return it->second;
}

// INHERITED_GIT_PATHS: relative git location variables of our own environment, made
// absolute against the start-up directory, computed at the first child start.
sync::ProcessCell<std::vector<std::pair<std::string, std::string>>> g_git_paths;

// A child started in another directory would read a relative value against that directory. With a
// start-up directory of `/home/u/repo`, `GIT_DIR=.git` becomes `/home/u/repo/.git`. Empty and
// absolute values are left out of the list, and without a start-up directory the list is empty for
// good.
const std::vector<std::pair<std::string, std::string>>& inherited_git_paths() {
  return g_git_paths.get_or_init([] {
    std::vector<std::pair<std::string, std::string>> out;
    const auto& start = startup_current_dir();
    if (!start) return out;
    for (const char* name : kGitLocationVars) {
      const char* v = std::getenv(name);
      if (v == nullptr || *v == '\0' || fs::path(v).is_absolute()) continue;
      out.emplace_back(name, (*start / v).string());
    }
    return out;
  });
}

}  // namespace

ProcessBuilder Cmd::to_process() const {
  ProcessBuilder b;
  b.program = program_;
  if (!program_.empty() && program_.find('/') == std::string::npos && !shell_) {
    // `program` keeps the name as given, which is what error messages show; only `exec_path` holds
    // the file found. A name not found leaves `exec_path` unset, and the failure then comes from
    // the start itself.
    if (auto found = resolve_bare(program_)) b.exec_path = found->string();
  }
  b.args = args_;
  return b;
}

void Cmd::apply_to_process(ProcessBuilder& b) const {
  if (current_dir_) b.cwd = *current_dir_;
  // The order of these steps counts: the absolute git paths go in before the command's own
  // entries, so that a scrub or an explicit value follows them, and the directive variables are
  // removed last, even if an entry set one.
  for (const auto& [name, value] : inherited_git_paths()) b.set_env(name, value);
  for (const auto& e : env_) b.env.push_back(e);
  for (const char* name : kDirectiveVars) b.remove_env(name);
}

Result<void> Cmd::pre_start_checks(const ProcessBuilder& b) const {
  struct stat st{};
  if (b.cwd) {
    if (::stat(b.cwd->c_str(), &st) != 0) return spawn_error(b, utils::os_error(errno));
    if (!S_ISDIR(st.st_mode))
      return spawn_error(b, utils::io_error(utils::IoKind::NotADirectory, b.cwd->string() + " is not a directory"));
  }
  if (shell_) return ok();
  // A relative path with a slash, such as `./tool`, is not checked here; its failure shows when
  // the child is started.
  if (fs::path(program_).is_absolute()) {
    if (::stat(program_.c_str(), &st) != 0) return spawn_error(b, utils::os_error(errno));
    if (S_ISDIR(st.st_mode))
      return spawn_error(b, utils::io_error(utils::IoKind::PermissionDenied, program_ + " is not an executable file"));
  }
  return ok();
}

// The input is written out in full before the child exists, so nobody has to feed a pipe while the
// child's output is being read.
Result<UniqueFd> stdin_tempfile(std::string_view bytes) {
  std::string dir = utils::system_temp_dir().string();
  UniqueFd fd(platform::open_anonymous_temp(dir.c_str()));
  if (!fd) return utils::os_error(errno);
  if (int err = utils::write_all(fd.get(), bytes); err != 0) return utils::os_error(err);
  // The child reads from the descriptor's current offset. Without the rewind it would start at the
  // end and see empty input.
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return utils::os_error(errno);
  return fd;
}

namespace {

// A child whose pipes were read as far as `read` says: reaped with its output, or, timed out,
// over its capture limit or failed, its whole group ended and the reading stopped, so that a
// grandchild that keeps a pipe open cannot stretch the wait.
Result<Output> finish_child(Child& child, Output out, Result<bool> read, bool over_limit, const CaptureBound& bound,
                            std::optional<std::chrono::steady_clock::time_point> deadline) {
  bool in_time = read.ok() && *read;
  // Closed pipes do not mean that the child has ended: it may close its output and keep running,
  // so the rest of the deadline is spent waiting for its exit.
  if (in_time && deadline && !over_limit) {
    auto ended = child.wait_until(*deadline);
    if (!ended) read = std::move(ended).error();
    in_time = ended.ok() && *ended;
  }
  if (!in_time || over_limit) {
    child.kill_process_group();
    child.stdout_pipe.reset();
    child.stderr_pipe.reset();
    // Going over the limit comes first, then a read or wait error, and a time-out is what remains.
    // `over_limit` is set only where a limit exists, so reading `*bound.limit` is valid.
    if (over_limit) return output_too_large_error(bound.program, *bound.limit);
    if (!read) return std::move(read).error();
    return timed_out_error();
  }
  child.stdout_pipe.reset();
  child.stderr_pipe.reset();
  QV_TRY(out.status, child.wait());
  return out;
}

}  // namespace

Error output_too_large_error(std::string_view program, std::size_t limit) {
  std::string text = fmt::format("{} wrote more than {} of output", utils::utf8_lossy(program), utils::size_text(limit));
  return utils::io_error(utils::IoKind::InvalidData, std::move(text));
}

CaptureBound CaptureBound::of(const Cmd& cmd) {
  // `/usr/bin/gh` is named `gh` in errors. A path that ends in a slash has an empty file name and
  // is then given whole.
  std::string name = fs::path(cmd.get_program()).filename().string();
  return {name.empty() ? cmd.get_program() : name, cmd.capture_limit()};
}

std::optional<std::size_t> Cmd::capture_limit() const {
  // A limit set on the command wins, even for git. Zero counts as set, so the first byte of output
  // is already too much.
  if (capture_limit_) return capture_limit_;
  if (fs::path(program_).filename() == "git") return std::nullopt;
  return kCaptureLimit;
}

std::vector<Result<Output>> collect_children(const std::vector<ChildToCollect>& children,
                                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::vector<Output> outs(children.size());
  std::vector<bool> over(children.size(), false);
  std::vector<int> fds;
  fds.reserve(2 * children.size());
  // Child n owns the pipes 2n (stdout) and 2n+1 (stderr). The callbacks below undo this with `i /
  // 2` and `i % 2`: pipe 5 is the stderr of child 2.
  for (const auto& c : children) {
    fds.push_back(c.child.stdout_pipe.get());
    fds.push_back(c.child.stderr_pipe.get());
  }
  // One read serves all the children, so its outcome is shared: a passed deadline or a read error
  // goes to `finish_child` for each of them, including those whose pipes had closed in time.
  auto read = read_pipes(
      fds,
      [&](size_t i, std::string_view bytes) {
        Output& out = outs[i / 2];
        const auto& limit = children[i / 2].bound.limit;
        // With a limit of 16, 10 bytes of stdout, 4 of stderr and a new piece of 3 make 17, and
        // the piece is dropped whole, unseen by the watcher. Exactly 16 would pass.
        if (limit && out.stdout_bytes.size() + out.stderr_bytes.size() + bytes.size() > *limit) {
          over[i / 2] = true;  // nothing more is kept or read; `finish_child` ends the child
          return;
        }
        if (i % 2 == 1) {
          out.stderr_bytes.append(bytes);
        } else {
          out.stdout_bytes.append(bytes);
          if (const auto& watcher = children[i / 2].watcher) watcher(bytes);
        }
      },
      deadline, [&](size_t i) { return !over[i / 2]; });
  std::vector<Result<Output>> results;
  results.reserve(children.size());
  for (size_t i = 0; i != children.size(); ++i)
    results.push_back(finish_child(children[i].child, std::move(outs[i]), read, over[i], children[i].bound, deadline));
  return results;
}

Result<Output> collect_child(Child& child, std::optional<std::chrono::steady_clock::time_point> deadline,
                             const CaptureBound& bound, const OutputWatcher& watcher) {
  return std::move(collect_children({{child, watcher, bound}}, deadline).front());
}

Result<Output> run_captured(ProcessBuilder& b, const std::optional<std::string>& stdin_bytes,
                            const std::optional<Stdio>& stdin_setting, std::optional<std::chrono::milliseconds> timeout,
                            const CaptureBound& bound, const OutputWatcher& watcher) {
  UniqueFd input;
  // Bytes win over a descriptor. A setting of another kind is ignored in favour of the null
  // device.
  if (stdin_bytes) {
    QV_TRY(input, stdin_tempfile(*stdin_bytes));
    b.stdin_setting = Stdio::from_fd(input.get());
  } else if (stdin_setting && stdin_setting->kind == Stdio::Kind::Fd) {
    b.stdin_setting = *stdin_setting;
  } else {
    b.stdin_setting = Stdio::null();
  }
  b.stdout_setting = Stdio::piped();
  b.stderr_setting = Stdio::piped();
  // A child with a time limit leads its own process group so that the whole group can be
  // ended. Others stay in ours: they can still prompt on the terminal (git credentials)
  // without being stopped as a background group, and Ctrl-C reaches them.
  b.own_process_group = timeout.has_value();
  auto started = b.spawn();
  if (!started) return spawn_error(b, std::move(started).error());
  // Our descriptor has to stay open until the start is over; the child has its own copy by then.
  input.reset();
  Child child = std::move(*started);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The limit counts from after the start, so the time spent starting the child is not charged to
  // it.
  if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
  return collect_child(child, deadline, bound, watcher);
}

Result<Child> spawn_traced(const ProcessBuilder& builder, const trace::emit::CommandTrace& trace) {
  auto started = builder.spawn();
  if (started) return started;
  Error e = spawn_error(builder, std::move(started).error());
  trace::emit::command_errored(trace, e);
  return e;
}

void log_header(const Cmd& cmd, std::string_view display, std::string_view suffix) {
  // Tested first, so that no header text is built when debug logging is off.
  if (!logging::enabled(logging::Level::Debug, logging::target::shell_exec)) return;
  logging::emit({logging::Level::Debug, logging::target::shell_exec,
                 command_header(display, cmd.get_context()) + std::string(suffix), {}});
}

Result<Output> Cmd::run() const {
  if (shell_) utils::abort_with("Cmd::shell() commands must use .stream(), not .run()");
  std::string display = display_text();
  // Taken before the permit, so the duration in the command log includes the wait for one.
  auto log_start = std::chrono::steady_clock::now();
  log_header(*this, display, "");
  auto permit = acquire_permit_if_counted();
  auto trace = trace::emit::CommandTrace::start_trace(context_, display);
  trace.has_stdin = stdin_bytes_.has_value();
  ProcessBuilder b = to_process();
  apply_to_process(b);

  // Each return below goes through here, so that refused commands reach the command log as well,
  // without an exit code.
  auto finish = [&](Result<Output> result) {
    if (external_label_)
      command_log::log_command(*external_label_, display, result.ok() ? result->status.code : std::nullopt,
                               std::chrono::steady_clock::now() - log_start);
    return result;
  };
  // Checked after the permit was obtained, because a cancellation may come during that wait.
  if (!thread_exempt_from_cancellation() && cancelled()) {
    Error e = cancelled_error();
    trace::emit::command_errored(trace, e);
    return finish(std::move(e));
  }
  if (auto checked = pre_start_checks(b); !checked) {
    trace::emit::command_errored(trace, checked.error());
    return finish(std::move(checked).error());
  }
  const auto timeout = bounded_timeout(timeout_);
  if (deadline_passed()) {
    Error e = timed_out_error();
    trace::emit::command_errored(trace, e);
    return finish(std::move(e));
  }
  Result<Output> result = run_captured(b, stdin_bytes_, stdin_, timeout, CaptureBound::of(*this), stdout_watcher_);
  std::optional<std::string_view> input;
  if (stdin_bytes_) input = *stdin_bytes_;
  // Has to come before `result` is moved into `finish`. It receives failed runs too, which is why
  // no separate trace call follows `run_captured`.
  log_subprocess(trace, input, result, is_redacted());
  return finish(std::move(result));
}

Result<void> run_program(std::string_view program, const std::vector<std::string>& args) {
  auto out = Cmd(std::string(program)).args(args).run();
  if (!out) return std::move(out).error().context(fmt::format("Failed to run {} CLI", program));
  // `run` returns a child that exited non-zero as a success, so the status needs its own test.
  if (!out->status.success())
    return Error::of(errors::CommandError::from_output(std::string(program), args, *out));
  return ok();
}

}  // namespace qv::shell_exec
