/*
 * Runs finish in child processes whose stdout cannot be written, and tells a full device, which
 * fails the run, from a closed pipe, which does not.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "main/finish.hpp"

namespace {

TEST(FinishDeathTest, AFailedStdoutFlushFailsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The full buffer holds the text back, so the write error first appears when finish flushes.
  // Status 99 marks a failed setup.
  EXPECT_EXIT(
      {
        if (std::freopen("/dev/full", "w", stdout) == nullptr) std::_Exit(99);
        std::setvbuf(stdout, nullptr, _IOFBF, 4096);
        std::fputs("{\"document\": true}\n", stdout);
        auto code = qv::main::finish(0, "qv x", nullptr);
        std::_Exit(code.value_or(0));
      },
      ::testing::ExitedWithCode(1), "failed printing to stdout: No space left on device");
}

TEST(FinishDeathTest, ABrokenPipeOnStdoutIsNoFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SIGPIPE is ignored so that the flush gets an error instead of the signal ending the child.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(99);
        close(fds[0]);
        std::signal(SIGPIPE, SIG_IGN);
        if (dup2(fds[1], 1) < 0) std::_Exit(98);
        std::fputs("lost\n", stdout);
        auto code = qv::main::finish(0, "qv x", nullptr);
        std::_Exit(code.value_or(0));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
