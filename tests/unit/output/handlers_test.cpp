#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "errors/report/app_error.hpp"
#include "output/handlers.hpp"
#include "styling/color.hpp"
#include "support/sandbox.hpp"

namespace h = qv::output::handlers;
namespace fs = std::filesystem;

namespace {
// Runs `f` with fd 1 and 2 going to files; returns (stdout, stderr).
template <class F>
std::pair<std::string, std::string> capture(F&& f) {
  qvtest::TempDir dir;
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
  auto read = [&](int fd) {
    std::ifstream in(dir.path() / std::to_string(fd));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  return {read(1), read(2)};
}
}  // namespace

TEST(StreamedCommand, ResetsStyleThenStreams) {
  qv::styling::set_color_override(true);
  auto [out, err] = capture([] {
    EXPECT_TRUE(h::run_command_streaming(fs::current_path(), "echo data; echo note >&2", std::nullopt, std::nullopt,
                                         false, h::InputMode::Null, false));
  });
  qv::styling::set_color_override(std::nullopt);
  EXPECT_EQ(out, "data\n");
  EXPECT_EQ(err, "\x1b[0mnote\n");
}

TEST(StreamedCommand, StdoutToStderrAndFailure) {
  qv::styling::set_color_override(false);
  qv::Result<void> r;
  auto [out, err] = capture([&] {
    r = h::run_command_streaming(fs::current_path(), "echo data; exit 3", std::nullopt, std::nullopt, true,
                                 h::InputMode::Null, true);
  });
  qv::styling::set_color_override(std::nullopt);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "data\n");  // the reset is removed with colour off
  ASSERT_FALSE(r);
  const auto* app = r.error().find<qv::errors::AppError>();
  ASSERT_TRUE(app && app->as<qv::errors::AppError::ChildProcessExited>());
  EXPECT_EQ(app->as<qv::errors::AppError::ChildProcessExited>()->code, 3);
}
