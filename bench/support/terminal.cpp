/*
 * Starts a program on a new pseudo-terminal or on a pipe and times its output with a steady clock.
 * The start time is taken just before the fork, so every span includes process start-up. The
 * parent then drains the descriptor and reaps the child. A failed fork or pipe aborts the
 * benchmark, while a child that cannot enter its directory or exec ends with exit code 127.
 */
#include "support/terminal.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qv::bench {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// In the child: into `cwd`, `env` added, `argv` executed.
[[noreturn]] void exec_in(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                          const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (chdir(cwd.c_str()) != 0) _exit(127);
  // Set before execvp, so a PATH given in `env` also decides where argv[0] is found.
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  execvp(args[0], args.data());
  _exit(127);
}

// Reads `fd` to its end (EIO for a terminal whose other side closed), then reaps `pid`.
TerminalRun read_to_end(int fd, pid_t pid, Clock::time_point t0, const std::function<void()>& at_first_byte) {
  TerminalRun run;
  char buf[4096];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
    // Zero doubles as "not seen yet". The time is stored before the callback runs, so the
    // callback's duration counts towards the later spans.
    if (run.first_byte_us == 0) {
      run.first_byte_us = since(t0);
      if (at_first_byte) at_first_byte();
    }
    // Counts over all output so far because lines can span reads: "a\nb" then "c\n" gives 1, then
    // 2, so the second read sets the time.
    if (run.first_row_us == 0 && std::count(run.output.begin(), run.output.end(), '\n') >= 2)
      run.first_row_us = since(t0);
  }
  run.total_us = since(t0);
  close(fd);
  while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

TerminalRun run_on_terminal(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                            const std::vector<std::pair<std::string, std::string>>& env,
                            const std::function<void()>& at_first_byte, TerminalSize size) {
  int master = -1;
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.columns;
  auto t0 = Clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, size.rows ? &ws : nullptr);
  if (pid < 0) fail("forkpty");
  if (pid == 0) exec_in(argv, cwd, env);
  return read_to_end(master, pid, t0, at_first_byte);
}

TerminalRun run_piped(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  int fds[2];
  if (pipe(fds) != 0) fail("pipe");
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    exec_in(argv, cwd, env);
  }
  // While the parent held this write end open, read would never report the end of the output.
  close(fds[1]);
  return read_to_end(fds[0], pid, t0, {});
}

}  // namespace qv::bench
