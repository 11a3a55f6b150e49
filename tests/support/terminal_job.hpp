#pragma once
// The built qv as the foreground job of a pseudo-terminal of its own: it leads a new session
// whose controlling terminal is the pty, with all three standard descriptors on it. Bytes
// typed on the terminal go through its line discipline, so "\x03" is the user's Ctrl-C: a
// SIGINT to the whole foreground process group, qv and the children it shares it with.

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/pty_run.hpp"

namespace qvtest {

class TerminalJob {
 public:
  TerminalJob(Sandbox& sb, const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{QV_BINARY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    int slave = -1;
    winsize size{30, 100, 0, 0};
    EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, &size), 0);
    ExecVectors exec(sb, argv);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
      close(master_);
      close(slave);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      execve(exec.argv[0], exec.argv.data(), exec.envp.data());
      _exit(127);
    }
    close(slave);
    // The terminal is read all along, so qv never blocks on a full one; it ends (EIO) once
    // nothing holds it any more.
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_.load()) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard lock(mutex_);
        screen_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~TerminalJob() {
    // qv, when it still runs, and whatever is left in its process group.
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      if (!status_) ::waitpid(pid_, nullptr, 0);
    }
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

  pid_t pid() const { return pid_; }
  // Types bytes at the terminal, "\x03" being Ctrl-C.
  void type(const std::string& bytes) { EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // The wait status, or nothing when qv still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::minutes(3)) {
    eventually(
        [&] {
          int st = 0;
          if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
          return status_.has_value();
        },
        limit);
    return status_;
  }
  // What the terminal has shown so far, "\r" removed.
  std::string screen() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (char c : screen_)
      if (c != '\r') out += c;
    return out;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<int> status_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string screen_;
};

}  // namespace qvtest
