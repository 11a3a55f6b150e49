#pragma once
// Runs a program with a pseudo-terminal as its stdin (and, when asked, as its stderr too),
// with `typed` already waiting on it: what a user at a terminal answers to a question.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace qvtest {

// The argument and environment vectors of an exec, made before the fork (the sandbox's
// environment, nothing inherited).
struct ExecVectors {
  ExecVectors(Sandbox& sb, const std::vector<std::string>& argv_text) : args(argv_text) {
    for (const auto& [k, v] : sb.env()) env.push_back(k + "=" + v);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
};

// Waits for the child `pid` and records how it ended.
inline void reap_child(pid_t pid, RunResult& result) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// stdout is a pipe. stderr is a pipe, or with `stderr_on_terminal` the terminal: then
// `err` holds what the terminal showed (typed answers are not echoed), "\r" removed.
inline RunResult run_on_terminal(Sandbox& sb, const std::vector<std::string>& argv_text, const fs::path& cwd,
                                 const std::string& typed, bool stderr_on_terminal = false) {
  RunResult result;
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // No echo: the terminal shows only what the program writes.
  termios modes{};
  tcgetattr(slave, &modes);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(slave, TCSANOW, &modes);
  EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  ExecVectors exec(sb, argv_text);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 0);
    dup2(out[1], 1);
    dup2(stderr_on_terminal ? slave : err[1], 2);
    for (int fd : {master, slave, out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  close(slave);
  close(out[1]);
  close(err[1]);
  std::string screen;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
  char buf[4096];
  // The pipes end when the program does; the terminal ends (EIO) once nothing holds it.
  for (int open_reads = 3; open_reads > 0;) {
    if (poll(fds, 3, 30000) <= 0) break;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? result.out : i == 1 ? result.err : screen).append(buf, static_cast<size_t>(n));
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_reads;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  reap_child(pid, result);
  if (stderr_on_terminal) {
    for (char c : screen)
      if (c != '\r') result.err += c;
  }
  return result;
}

// Runs a program with all three standard descriptors on one pseudo-terminal of `rows` x
// `cols`; `out` holds every byte the terminal received, in order (feed it to a ScreenModel).
inline RunResult run_in_terminal(Sandbox& sb, const std::vector<std::string>& argv_text, const fs::path& cwd,
                                 unsigned short rows, unsigned short cols) {
  RunResult result;
  int master = -1, slave = -1;
  winsize size{rows, cols, 0, 0};
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  ExecVectors exec(sb, argv_text);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    close(master);
    close(slave);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  close(slave);
  char buf[4096];
  // The terminal ends (EIO) once nothing holds it any more.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  reap_child(pid, result);
  return result;
}

}  // namespace qvtest
