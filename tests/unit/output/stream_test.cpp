/*
 * Tests how text reaches stdout and stderr: escape sequences are kept or removed by the colour
 * setting, the environment decides when no override is set, and a closed pipe does not stop the
 * program.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/capture.hpp"
#include "output/stream.hpp"
#include "styling/color.hpp"
#include "styling/message.hpp"

TEST(Streams, StripEscapesWhenColourIsOff) {
  using namespace qv;
  styling::set_color_override(false);
  // Both hyperlink sequences go as a whole, including the target "u", so only the visible "done x"
  // remains.
  EXPECT_EQ(qvtest::capture_fd(2, [] { output::eprintln(styling::success_message("done \x1b]8;;u\x1b\\x\x1b]8;;\x1b\\")); }),
            "✓ done x\n");
  // A stray ESC is dropped, never the line feed after it.
  EXPECT_EQ(qvtest::capture_fd(2, [] { output::eprintln("a\x1b"); }), "a\n");
  // Only the ESC is dropped; the three bytes of the character after it stay together.
  EXPECT_EQ(qvtest::capture_fd(2, [] { output::eprintln("\x1b\xe4\xb8\xad"); }), "\xe4\xb8\xad\n");
  styling::set_color_override(true);
  EXPECT_EQ(qvtest::capture_fd(1, [] { output::println(styling::success_message("done")); }),
            "\x1b[32m✓\x1b[39m \x1b[32mdone\x1b[39m\n");
  styling::set_color_override(std::nullopt);
}

TEST(Streams, ColourDecisionFromEnvironment) {
  using qv::styling::color_enabled;
  qv::styling::set_color_override(std::nullopt);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // a pipe is not a terminal
  unsetenv("NO_COLOR");
  unsetenv("CLICOLOR");
  unsetenv("CLICOLOR_FORCE");
  EXPECT_FALSE(color_enabled(fds[1]));
  setenv("CLICOLOR_FORCE", "1", 1);
  EXPECT_TRUE(color_enabled(fds[1]));
  setenv("CLICOLOR_FORCE", "0", 1);
  EXPECT_FALSE(color_enabled(fds[1]));
  setenv("CLICOLOR_FORCE", "1", 1);
  // NO_COLOR beats CLICOLOR_FORCE when both are set.
  setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(color_enabled(fds[1]));
  setenv("NO_COLOR", "", 1);  // empty NO_COLOR does not count
  EXPECT_TRUE(color_enabled(fds[1]));
  close(fds[0]);
  close(fds[1]);
}

TEST(Streams, ClosedStderrPipeIsIgnored) {
  qv::output::ignore_sigpipe();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  int saved = dup(2);
  dup2(fds[1], 2);
  close(fds[1]);
  // eprintln ignores the broken pipe, while write_stderr reports it to its caller.
  qv::output::eprintln("lost");
  EXPECT_EQ(qv::output::write_stderr("x"), qv::output::WriteStatus::BrokenPipe);
  dup2(saved, 2);
  close(saved);
}
