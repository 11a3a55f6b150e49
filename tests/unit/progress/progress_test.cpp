/*
 * Exercises the spinner and the copy progress line both without a terminal and on a
 * pseudo-terminal put in place of stderr. The fixture swaps file descriptor 2, the tests start a
 * progress object, poll its shared state until a frame has been drawn, stop it, and then compare
 * the bytes read from the master side. Spinner timing is driven by a hand-moved clock, so elapsed
 * seconds are exact while the waiting itself is real. Environment switches are cached, so each
 * change to the spinner switch is followed by a reread.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <thread>

#include "logging/logging.hpp"
#include "progress/progress.hpp"
#include "support/terminal.hpp"
#include "utils/test_variables.hpp"

using namespace qv::progress;
using namespace std::chrono_literals;

TEST(Progress, InertWithoutTerminal) {
  struct Seen {
    bool spinner, copy;
    uint64_t files;
  };
  Seen seen = qvtest::with_terminal(std::nullopt, [] {
    auto s = Spinner::start("the PR lookup", "gh pr view 1");
    auto c = CopyProgress::start("Copying");
    // The counters exist and can be written even when nothing is drawn, so copying code needs no
    // check for an active progress line.
    c.state()->files += 2;
    c.stop();
    return Seen{s.active(), c.active(), c.state()->files.load()};
  });
  EXPECT_FALSE(seen.spinner);
  EXPECT_FALSE(seen.copy);
  EXPECT_EQ(seen.files, 2u);
  EXPECT_FALSE(CopyProgress::disabled().active());
}

// The second argument of copy_line is a tick that wraps over ten spinner frames: 11 % 10 = 1 gives
// the second frame, 9 the last. With zero files the counts give way to dots.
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
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, &ws), 0);
    // Stderr is duplicated before it is replaced, since TearDown needs this copy to restore it.
    saved_ = dup(2);
    dup2(slave, 2);
    // Descriptor 2 still keeps the slave side open, so only the spare descriptor goes away here.
    close(slave);
    unsetenv("QUORVEL_TEST_SPINNERS");
    qv::utils::reread_test_variables();
    setenv("CLICOLOR_FORCE", "1", 1);
  }
  void TearDown() override {
    // Stderr is restored before the master closes, so later test output does not go to a dead
    // pseudo-terminal.
    dup2(saved_, 2);
    close(saved_);
    close(master_);
    unsetenv("CLICOLOR_FORCE");
  }
  std::string drain() {
    std::string out;
    char buf[4096];
    // Without O_NONBLOCK the last read would wait for more output; with it, read returns -1 once
    // the buffer is empty and the loop ends.
    fcntl(master_, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int master_ = -1;
  int saved_ = -1;
  // Holds output already taken from the terminal while polling, because a read removes it and the
  // final checks need the whole stream.
  std::string drained_;
};

TEST_F(OnTerminal, CopyLineIsDrawnAndErased) {
  auto c = CopyProgress::start("Copying");
  ASSERT_TRUE(c.active());
  c.state()->files = 3;
  c.state()->bytes = 1024;
  // Waits at most 100 × 20 ms = 2 s for the first frame; stopping earlier could leave nothing to
  // check.
  for (int i = 0; i < 100 && !c.state()->drawn.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.stop();
  std::string out = drain();
  EXPECT_NE(out.find("\r\x1b[2K\x1b[36m"), std::string::npos);
  EXPECT_NE(out.find(" Copying 3 files · 1.0 KiB"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\r\x1b[2K")) << out;
}

TEST_F(OnTerminal, SpinnerGatedBySwitchAndVerbosity) {
  setenv("QUORVEL_TEST_SPINNERS", "0", 1);
  qv::utils::reread_test_variables();
  EXPECT_FALSE(Spinner::start("x").active());
  EXPECT_FALSE(CopyProgress::start("x").active());
  setenv("QUORVEL_TEST_SPINNERS", "1", 1);
  qv::utils::reread_test_variables();
  // The switch is on at this point, so verbosity 1 alone must keep the spinner inactive.
  qv::logging::set_verbosity(1);
  EXPECT_FALSE(Spinner::start("x").active());
  qv::logging::set_verbosity(0);
  auto s = Spinner::start("x");
  EXPECT_TRUE(s.active());
  s.stop();  // within the quiet period: nothing drawn, nothing erased
  EXPECT_EQ(drain(), "");
}

// A clock the test moves by hand.
class ManualClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return base_ + std::chrono::milliseconds(ms_.load()); }
  void advance(std::chrono::milliseconds d) { ms_ += d.count(); }

 private:
  const std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  // Atomic because the test thread advances the time while the drawing side reads it from another
  // thread.
  std::atomic<int64_t> ms_{0};
};

// Waits (for real, at most 10 s) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  // The condition is evaluated once more after the loop, so it must stay true when called again.
  return done();
}

TEST_F(OnTerminal, SpinnerDrawsItsDetailPastTenSeconds) {
  auto clock = std::make_shared<ManualClock>();
  auto s = Spinner::start("the PR lookup", "gh pr view 1 --json state,title", clock);
  ASSERT_TRUE(s.active());
  // The spinner's own clock decides: nothing is drawn while it stands still.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.state()->lines_drawn.load(), 0u);

  clock->advance(5s);
  // The 5 s frame must be drawn before the clock moves on, or its text would never appear in the
  // output.
  ASSERT_TRUE(eventually([&] { return s.state()->lines_drawn.load() == 1; }));
  EXPECT_FALSE(s.state()->detail_shown.load());

  // 5 + 6 = 11 s passes the ten-second mark, so the detail adds a second line.
  clock->advance(6s);
  ASSERT_TRUE(eventually([&] { return s.state()->detail_shown.load() && s.state()->lines_drawn.load() == 2; }));
  // Later frames keep redrawing the detail rows from live text.
  clock->advance(1s);
  // Appending to drained_ lets the match span two reads and keeps the earlier frames for the
  // checks below.
  ASSERT_TRUE(eventually([&] { return drained_.append(drain()).find("(12s)") != std::string::npos; }));
  s.stop();
  std::string out = drained_ + drain();
  EXPECT_NE(out.find("Waiting for the PR lookup (5s)"), std::string::npos) << out;
  EXPECT_NE(out.find("Waiting for the PR lookup (11s)"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[107m \x1b[0m \x1b[2m"), std::string::npos) << out;  // the detail in the gutter
  EXPECT_NE(out.find("state,title"), std::string::npos) << out;
  // Return to column one, go up one row and clear to the end of the screen: one step up is enough
  // for two lines.
  EXPECT_TRUE(out.ends_with("\r\x1b[1A\x1b[J")) << out;  // both lines erased
}
