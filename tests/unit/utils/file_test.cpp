/*
 * Runs the whole-write and whole-read helpers on real pipes and temporary files, where a failure
 * comes back as an errno value.
 */
#include "utils/file.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

TEST(WriteAll, FinishesShortWritesAndReportsTheFailedWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than a pipe holds: the writer sees short writes while the reader drains.
  std::string big(1 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(qv::utils::write_all(fds[1], big), 0);
  ::close(fds[1]);
  // The reader ends only at end of file, so the write end has to be closed before this join.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, big);

  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // By default SIGPIPE would kill the test process before EPIPE could be returned.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(qv::utils::write_all(fds[1], "lost"), EPIPE);
  ::signal(SIGPIPE, old);
  ::close(fds[1]);
  EXPECT_EQ(qv::utils::write_all(-1, "x"), EBADF);
}

TEST(ReadFile, WholeBytesOrTheReason) {
  qvtest::TempDir dir;
  // The explicit length keeps the bytes after the NUL.
  std::string bytes("a\0b\xFF\n", 5);
  qvtest::write_file(dir.path() / "f", bytes);
  EXPECT_EQ(qv::utils::read_file(dir.path() / "f"), bytes);

  int err = 0;
  EXPECT_FALSE(qv::utils::read_file(dir.path() / "missing", &err));
  EXPECT_EQ(err, ENOENT);
}

}  // namespace
