#pragma once
// Captures what a piece of code writes to one of this process's descriptors.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace qvtest {

// Runs `f` with descriptor `fd` redirected to a pipe and returns what it wrote there.
// The output must fit in the pipe's buffer (64 KiB), since it is read after `f` returns.
template <class F>
std::string capture_fd(int fd, F&& f) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(fd);
  dup2(fds[1], fd);
  close(fds[1]);
  f();
  dup2(saved, fd);
  close(saved);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

}  // namespace qvtest
