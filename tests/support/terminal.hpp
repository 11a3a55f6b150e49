#pragma once
// Runs code under a terminal of a chosen size, or under none, whatever the test run itself
// has: the size query asks stderr, stdout and stdin, then COLUMNS.

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qvtest {

// Puts a pseudo-terminal `columns` wide (or /dev/null when nullopt: no terminal) on
// descriptors 0, 1 and 2 and removes COLUMNS, until the scope ends. Nothing written to
// stdout or stderr inside it is seen, GoogleTest's failure messages included: take the
// value under test inside and check it after the scope (see `with_terminal`).
class TerminalScope {
 public:
  explicit TerminalScope(std::optional<unsigned short> columns) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (const char* c = std::getenv("COLUMNS")) columns_env_ = c;
    unsetenv("COLUMNS");
    int fd = -1;
    if (columns) {
      struct winsize ws {};
      ws.ws_col = *columns;
      ws.ws_row = 24;
      int slave = -1;
      EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, &ws), 0);
      fd = slave;
    } else {
      fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      EXPECT_GE(fd, 0);
    }
    for (int i = 0; i < 3; ++i) {
      saved_[i] = dup(i);
      dup2(fd, i);
    }
    close(fd);
  }
  ~TerminalScope() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 3; ++i) {
      dup2(saved_[i], i);
      close(saved_[i]);
    }
    if (master_ >= 0) close(master_);
    if (columns_env_) setenv("COLUMNS", columns_env_->c_str(), 1);
  }
  TerminalScope(const TerminalScope&) = delete;
  TerminalScope& operator=(const TerminalScope&) = delete;

 private:
  int saved_[3] = {-1, -1, -1};
  int master_ = -1;
  std::optional<std::string> columns_env_;
};

// What `f` returns when run in a TerminalScope of `columns`.
template <class F>
auto with_terminal(std::optional<unsigned short> columns, F&& f) {
  TerminalScope scope(columns);
  return f();
}

}  // namespace qvtest
