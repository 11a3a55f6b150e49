/*
 * Starts children with posix_spawn, waits for them, ends their process groups and drains their
 * pipes. Spawning fills a child handle with the pid, the parent's pipe ends and, inside an
 * abandonable work, a record of the group. Waiting has two stages: noticing that the child has
 * ended, which leaves its pid reserved, and reaping, after which the handle sends no more signals.
 * The group-ending methods rely on that gap. Reading goes through one poll loop, and the two-pipe
 * and line readers are thin layers over it.
 */
#include "shell_exec/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "shell_exec/abandon.hpp"
#include "shell_exec/control.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

extern char** environ;

namespace qv::shell_exec {

using utils::UniqueFd;

// A status that is neither an exit nor a signal death becomes signal 0, so it never counts as
// success.
ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFSIGNALED(status)) return signalled(WTERMSIG(status));
  if (WIFEXITED(status)) return exited(WEXITSTATUS(status));
  return signalled(0);
}

// A status with neither field set reads "exit code -1".
std::string ExitStatus::describe() const {
  if (signal) return fmt::format("signal {}", *signal);
  return fmt::format("exit code {}", code.value_or(-1));
}

namespace {

// The child's environment: ours with the builder's changes applied in order.
std::vector<std::string> child_environment(const ProcessBuilder& b) {
  // Each change first removes the entries of that name, so a later change to a variable wins and
  // no duplicate stays. The '=' check keeps PATH from matching PATHEXT=..., and the size test
  // comes first so that the index stays inside the entry.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : b.env) {
    auto same = [&name = name](const std::string& entry) {  // clang 14 captures no bindings
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    std::erase_if(env, same);
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (platform::open_pipe(fds, false) != 0) return utils::os_error(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Ties the two spawn objects to a scope, so the early returns in `spawn` (a failed pipe, a
// cancelled work) release them too.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

// Describes the child as file actions and attributes, starts it, then fills in the handle. File
// actions run in the child in the order they were added here, so the order of the calls below
// matters.
Result<Child> ProcessBuilder::spawn() const {
  SpawnSetup s;
  Child child;
  // Pipe ends that go to the child; closed here once it has started.
  UniqueFd child_ends[3];
  const Stdio* settings[3] = {&stdin_setting, &stdout_setting, &stderr_setting};
  UniqueFd* parent_ends[3] = {&child.stdin_pipe, &child.stdout_pipe, &child.stderr_pipe};
  for (int target = 0; target < 3; ++target) {
    const Stdio& st = *settings[target];
    switch (st.kind) {
      case Stdio::Kind::Inherit: break;
      case Stdio::Kind::Null:
        posix_spawn_file_actions_addopen(&s.actions_, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Kind::Pipe: {
        QV_TRY(Pipe p, make_pipe());
        if (target == 0) {
          child_ends[0] = std::move(p.read);
          *parent_ends[0] = std::move(p.write);
        } else {
          child_ends[target] = std::move(p.write);
          *parent_ends[target] = std::move(p.read);
        }
        // For a piped stdout, the write end is copied onto descriptor 1 in the child, while the
        // read end is already stored in `child.stdout_pipe`.
        posix_spawn_file_actions_adddup2(&s.actions_, child_ends[target].get(), target);
        break;
      }
      case Stdio::Kind::Fd: posix_spawn_file_actions_adddup2(&s.actions_, st.fd, target); break;
    }
  }
  // Must come after the dup2 actions: their source descriptors are closed by this one.
  posix_spawn_file_actions_addclosefrom_np(&s.actions_, 3);
  if (cwd) posix_spawn_file_actions_addchdir_np(&s.actions_, cwd->c_str());

  // A child with a new session is left out of the work: it is neither recorded there nor refused
  // when the work is given up.
  std::shared_ptr<AbandonableWork> work = new_session ? nullptr : AbandonableWork::current();
  const bool own_group = own_process_group || work;
  // Ignored signals and the signal mask survive exec, so both are reset here. Without that, a
  // child started during a `ForegroundWait` would inherit its ignored SIGQUIT.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&s.attr_, &all);
  posix_spawnattr_setsigmask(&s.attr_, &none);
  if (new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means the child's own pid becomes the group id, which is why the methods below can
    // signal `-pid_`.
    posix_spawnattr_setpgroup(&s.attr_, 0);
  }
  posix_spawnattr_setflags(&s.attr_, flags);

  std::vector<std::string> env = child_environment(*this);
  // These pointers refer into `env`, which must not change or go away before posix_spawn has
  // returned.
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  // argv[0] is the program as given, even when `exec_path` names the file that runs. The copies
  // are needed because posix_spawn takes non-const pointers.
  std::string argv0 = program;
  argv.push_back(argv0.data());
  std::vector<std::string> arg_copies(args);
  for (auto& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Declared outside the `if` so that the lock is held until this function returns: the start and
  // the recording of the group both happen under it.
  std::shared_lock<std::shared_mutex> admitted;
  if (work) {
    admitted = work->admit_start();
    if (!admitted.owns_lock()) return cancelled_error();  // the work was given up
  }
  pid_t pid = -1;
  int rc;
  if (!exec_path.empty())
    rc = posix_spawn(&pid, exec_path.c_str(), &s.actions_, &s.attr_, argv.data(), envp.data());
  else
    rc = posix_spawnp(&pid, program.c_str(), &s.actions_, &s.attr_, argv.data(), envp.data());
  // posix_spawn returns the error number itself, so `rc` is used and not errno.
  if (rc != 0) return utils::os_error(rc);

  child.pid_ = pid;
  // setsid makes the child a group leader as well, so both cases can be signalled as a group.
  child.own_group_ = own_group || new_session;
  if (work) {
    std::string name = std::filesystem::path(program).filename().string();
    work->add_group(pid, name.empty() ? program : name);
    child.work_ = std::move(work);
  }
  // On return `child_ends` closes the parent's copies. A write end kept open here would stop a
  // reader of the child's output from ever reaching end of file.
  return child;
}

// The status is cached, so a repeated call returns it without a second waitpid, which would fail
// once the child is reaped.
Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (work_) {
    // The group stays recorded until the leader has ended; it leaves before the reaping.
    QV_TRY_VOID(wait_until(std::chrono::steady_clock::time_point::max()));
    work_->remove_group(pid_);
    work_.reset();
  }
  int status = 0;
  // A signal handler that runs meanwhile can make waitpid fail with EINTR; that is no failure of
  // the child, so the wait starts again.
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return utils::os_error(errno);
  }
  reaped_ = true;
  pidfd_.reset();
  status_ = ExitStatus::from_wait_status(status);
  return *status_;
}

// Checks for the end with waitid, then sleeps until something may have changed, and checks again.
// The check comes before the deadline test, so a deadline already passed still reports a child
// that has ended.
Result<bool> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (reaped_) return true;
  using namespace std::chrono;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, which keeps its pid from being reused. With WNOHANG and
    // no ended child the call succeeds and `si_pid` stays 0.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return utils::os_error(errno);
    }
    if (info.si_pid == pid_) {
      ended_ = info.si_code == CLD_EXITED ? ExitStatus::exited(info.si_status) : ExitStatus::signalled(info.si_status);
      return true;
    }
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    // Tried once only; if no descriptor can be had, later rounds go straight to the 5 ms sleeps.
    if (!pidfd_ && !pidfd_tried_) {
      pidfd_tried_ = true;
      pidfd_.reset(platform::process_descriptor(pid_));
    }
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      // `left` was cut to whole milliseconds, so 199.7 ms gives 199 and a poll of 200, not one
      // that wakes too early. The 60 second cap keeps a far deadline within int; the loop just
      // polls again.
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
      if (r < 0 && errno != EINTR) return utils::os_error(errno);
    } else {
      std::this_thread::sleep_for(std::min(left, milliseconds(5)));
    }
  }
}

// How long a group that got SIGTERM has before SIGKILL.
constexpr std::chrono::milliseconds kStopGrace{200};

void Child::signal(int sig) {
  if (!reaped_ && pid_ > 0) ::kill(pid_, sig);
}

// Without a group of its own the child alone is signalled.
void Child::kill_process_group() {
  if (reaped_ || pid_ <= 0) return;
  // The child is not reaped yet, so its process-group id cannot have been reused.
  auto send = [&](int sig) {
    if (own_group_) ::kill(-pid_, sig);
    ::kill(pid_, sig);
  };
  send(SIGTERM);
  auto grace = std::chrono::steady_clock::now() + kStopGrace;
  (void)wait_until(grace);
  // Sent even when the child ended within the grace, since other members may have ignored SIGTERM.
  // `wait_until` did not reap, so the id is still valid.
  send(SIGKILL);
  (void)wait();
}

namespace {

// Whether a process other than `except` and other than a zombie is in the group.
bool group_has_live_members(pid_t pgid, pid_t except) {
  bool found = false;
  // `found` is overwritten at each visit, so the callback returns false on a match to end the walk
  // with the answer intact.
  for_each_process([&](const ProcessStat& p) {
    found = p.pid != except && p.pgrp == pgid && p.state != 'Z';
    return !found;
  });
  return found;
}

}  // namespace

// Returns early once only the leader and zombies are left; otherwise it looks every 5 ms, about 40
// times in the 200 ms grace. The leader is left for `wait` to reap.
void Child::end_rest_of_group() {
  if (reaped_ || pid_ <= 0 || !own_group_) return;
  // The unreaped leader keeps its group id from being reused.
  if (::kill(-pid_, SIGTERM) != 0) return;
  auto grace = std::chrono::steady_clock::now() + kStopGrace;
  // Without a process table the group's members cannot be seen: they get the whole grace.
  while (!platform::has_process_table() || group_has_live_members(pid_, pid_)) {
    if (std::chrono::steady_clock::now() >= grace) {
      ::kill(-pid_, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {
// Stops polling the pipes `keep_reading` lets go.
void drop_let_go(std::vector<pollfd>& fds, size_t& open, const std::function<bool(size_t)>& keep_reading) {
  // Works on all pipes, not just the one that delivered, because one chunk may settle the fate of
  // others.
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].fd >= 0 && !keep_reading(i)) {
      fds[i].fd = -1;
      --open;
    }
}
}  // namespace

// A descriptor of -1 in `fds` marks a finished pipe and `open` counts the rest; both change
// together, and the loop ends at 0. Indexes therefore stay those of `fds_in`.
Result<bool> read_pipes(const std::vector<int>& fds_in, const std::function<void(size_t, std::string_view)>& on_chunk,
                        std::optional<std::chrono::steady_clock::time_point> deadline,
                        const std::function<bool(size_t)>& keep_reading) {
  using namespace std::chrono;
  std::vector<pollfd> fds;
  fds.reserve(fds_in.size());
  size_t open = 0;
  for (int fd : fds_in) {
    fds.push_back({fd, POLLIN, 0});
    open += fd >= 0;
  }
  char buf[65536];
  while (open > 0) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = duration_cast<milliseconds>(*deadline - steady_clock::now()).count();
      if (left <= 0) return false;
      timeout_ms = static_cast<int>(std::min<long long>(left + 1, 60'000));
    }
    int r = ::poll(fds.data(), fds.size(), timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return utils::os_error(errno);
    }
    // The poll timed out; the deadline is tested at the top of the loop.
    if (r == 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      // Hang-ups and errors are not told apart from data here: the read below returns the
      // remaining bytes, 0 or the error.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // One read per ready pipe and round, so a busy pipe cannot starve the others.
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        on_chunk(i, std::string_view(buf, static_cast<size_t>(n)));
        if (keep_reading) drop_let_go(fds, open, keep_reading);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (n < 0) return utils::os_error(errno);
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open;
      }
    }
  }
  return true;
}

Result<bool> read_two_chunks(int fd_a, int fd_b, const std::function<void(int, std::string_view)>& on_chunk,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  return read_pipes({fd_a, fd_b}, [&](size_t i, std::string_view bytes) { on_chunk(static_cast<int>(i), bytes); },
                    deadline);
}

Result<bool> read_two(int fd_a, std::string& a, int fd_b, std::string& b,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::string* sinks[2] = {&a, &b};
  return read_two_chunks(fd_a, fd_b, [&](int i, std::string_view bytes) { sinks[i]->append(bytes); }, deadline);
}

// Text after the last newline waits in `pending` for more bytes. With the chunks "ab\ncd" and
// "e\n" the lines are "ab" and "cde", so a character split between chunks is whole again before it
// is converted.
Result<void> read_two_lines(int fd_a, int fd_b, const std::function<void(int, std::string)>& on_line) {
  std::string pending[2];
  auto read = read_two_chunks(fd_a, fd_b, [&](int i, std::string_view bytes) {
    std::string& p = pending[i];
    p.append(bytes);
    size_t start = 0;
    for (size_t nl; (nl = p.find('\n', start)) != std::string::npos; start = nl + 1)
      on_line(i, line_text(std::string_view(p).substr(start, nl + 1 - start)));
    p.erase(0, start);
  });
  // Only an error matters here: without a deadline the read cannot return false. On an error the
  // unfinished lines are not handed over.
  if (!read) return std::move(read).error();
  for (int i = 0; i < 2; ++i)
    if (!pending[i].empty()) on_line(i, line_text(pending[i]));
  return ok();
}

// "a\r\n" gives "a", "a\r\r\n" gives "a\r", and a last line "a\r" without a newline also gives
// "a".
std::string line_text(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return utils::utf8_lossy(raw);
}

}  // namespace qv::shell_exec
