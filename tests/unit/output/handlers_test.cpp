/*
 * Runs shell commands with streamed output and checks which stream each part reaches and how a
 * failing exit comes back. The style reset depends on the colour setting, so each test fixes that
 * setting before the run and clears it afterwards.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app_error/app_error.hpp"
#include "output/handlers.hpp"
#include "styling/color.hpp"
#include "support/capture.hpp"
#include "support/sandbox.hpp"

namespace h = qv::output::handlers;
namespace fs = std::filesystem;

namespace {
using qvtest::capture_out_err;
}  // namespace

TEST(StreamedCommand, ResetsStyleThenStreams) {
  qv::styling::set_color_override(true);
  auto [out, err] = capture_out_err([] {
    EXPECT_TRUE(h::run_command_streaming(fs::current_path(), "echo data; echo note >&2", std::nullopt, std::nullopt,
                                         false, h::InputMode::Null, false));
  });
  qv::styling::set_color_override(std::nullopt);
  EXPECT_EQ(out, "data\n");
  // The reset goes to stderr alone, so stdout holds exactly what the command printed.
  EXPECT_EQ(err, "\x1b[0mnote\n");
}

TEST(StreamedCommand, StdoutToStderrAndFailure) {
  qv::styling::set_color_override(false);
  qv::Result<void> r;
  auto [out, err] = capture_out_err([&] {
    r = h::run_command_streaming(fs::current_path(), "echo data; exit 3", std::nullopt, std::nullopt, true,
                                 h::InputMode::Null, true);
  });
  qv::styling::set_color_override(std::nullopt);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "data\n");  // the reset is removed with colour off
  ASSERT_FALSE(r);
  const auto* app = r.error().find<qv::app_error::AppError>();
  // The exit status travels inside the error as a typed value, so a caller can read 3 without
  // parsing a message.
  ASSERT_TRUE(app && app->as<qv::app_error::AppError::ChildProcessExited>());
  EXPECT_EQ(app->as<qv::app_error::AppError::ChildProcessExited>()->code, 3);
}
