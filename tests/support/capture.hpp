#pragma once
// Captures what a piece of code writes to one of this process's descriptors.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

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

// Runs `f` with descriptors 1 and 2 going to files (no size limit, and a child writing to them
// sees files); returns (stdout, stderr).
template <class F>
std::pair<std::string, std::string> capture_out_err(F&& f) {
  TempDir dir;
  int saved[2] = {dup(1), dup(2)};
  for (int fd : {1, 2}) {
    int out = open((dir.path() / std::to_string(fd)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, fd);
    close(out);
  }
  f();
  dup2(saved[0], 1);
  dup2(saved[1], 2);
  close(saved[0]);
  close(saved[1]);
  return {read_file(dir.path() / "1").value_or(""), read_file(dir.path() / "2").value_or("")};
}

}  // namespace qvtest
