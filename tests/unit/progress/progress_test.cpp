#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "logging/logging.hpp"
#include "progress/progress.hpp"

using namespace qv::progress;

TEST(Progress, InertWithoutTerminal) {
  // The test's stderr is not a terminal under ctest.
  if (isatty(2)) GTEST_SKIP();
  auto s = Spinner::start("the PR lookup", "gh pr view 1");
  EXPECT_FALSE(s.active());
  auto c = CopyProgress::start("Copying");
  EXPECT_FALSE(c.active());
  c.state()->files += 2;
  c.stop();
  EXPECT_EQ(c.state()->files.load(), 2u);
  auto d = CopyProgress::disabled();
  EXPECT_FALSE(d.active());
}

TEST(Progress, Lines) {
  EXPECT_EQ(waiting_line("the version check", 5), "\x1b[2m↳\x1b[22m \x1b[2mWaiting for the version check (5s)\x1b[22m");
  EXPECT_EQ(copy_line("Copying", 0, 0, 0), "\x1b[36m⠋\x1b[39m Copying...");
  EXPECT_EQ(copy_line("Removing", 11, 1, 10), "\x1b[36m⠙\x1b[39m Removing 1 file · 10 B");
  EXPECT_EQ(copy_line("Copying", 9, 1500, 2048), "\x1b[36m⠏\x1b[39m Copying 1,500 files · 2.0 KiB");
}

// Drawing on a real terminal: a pseudo-terminal takes the place of stderr.
class OnTerminal : public testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    saved_ = dup(2);
    dup2(slave, 2);
    close(slave);
    unsetenv("QUORVEL_TEST_SPINNERS");
    setenv("CLICOLOR_FORCE", "1", 1);
  }
  void TearDown() override {
    dup2(saved_, 2);
    close(saved_);
    close(master_);
    unsetenv("CLICOLOR_FORCE");
  }
  std::string drain() {
    std::string out;
    char buf[4096];
    fcntl(master_, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int master_ = -1;
  int saved_ = -1;
};

TEST_F(OnTerminal, CopyLineIsDrawnAndErased) {
  auto c = CopyProgress::start("Copying");
  ASSERT_TRUE(c.active());
  c.state()->files = 3;
  c.state()->bytes = 1024;
  for (int i = 0; i < 100 && !c.state()->drawn.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.stop();
  std::string out = drain();
  EXPECT_NE(out.find("\r\x1b[2K\x1b[36m"), std::string::npos);
  EXPECT_NE(out.find(" Copying 3 files · 1.0 KiB"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\r\x1b[2K")) << out;
}

TEST_F(OnTerminal, SpinnerGatedBySwitchAndVerbosity) {
  setenv("QUORVEL_TEST_SPINNERS", "0", 1);
  EXPECT_FALSE(Spinner::start("x").active());
  EXPECT_FALSE(CopyProgress::start("x").active());
  setenv("QUORVEL_TEST_SPINNERS", "1", 1);
  qv::logging::set_verbosity(1);
  EXPECT_FALSE(Spinner::start("x").active());
  qv::logging::set_verbosity(0);
  auto s = Spinner::start("x");
  EXPECT_TRUE(s.active());
  s.stop();  // within the quiet period: nothing drawn, nothing erased
  EXPECT_EQ(drain(), "");
}
