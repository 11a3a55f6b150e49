// `install-statusline` edits Claude Code's settings.json while another program may save it:
// what it does not set stays as written, and a save that lands meanwhile is never lost.
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/config/plugins/claude.hpp"
#include "support/sandbox.hpp"
#include "utils/fs.hpp"

namespace {

namespace fs = std::filesystem;

// The other program: on each of the first `saves_left` flushes of the new file, it saves its
// own text over settings.json, just before qv would rename.
fs::path g_settings;
// The hook receives nothing but a file descriptor, so its settings and count live at namespace
// scope and SetUp resets them before each test.
int g_saves_left = 0;
int g_saves = 0;

// Takes the place of the flush during a file replacement. The real fsync still runs and its result
// is returned, so the replacement carries on as usual after the intruding save.
int save_meanwhile(int fd) {
  if (g_saves_left > 0) {
    --g_saves_left;
    ++g_saves;
    qvtest::write_file(g_settings, "{\"theme\": \"dark\", \"save\": " + std::to_string(g_saves) + "}\n");
  }
  return ::fsync(fd);
}

// The handler runs inside this process, so enter() must come before it. The flush hook is
// process-wide too: SetUp keeps the earlier one and TearDown puts it back, otherwise later tests
// in the same binary would still run save_meanwhile.
class ClaudeSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("CLAUDE_CONFIG_DIR", (sb.root() / "claude").string());
    sb.enter();
    fs::create_directories(sb.root() / "claude");
    g_settings = sb.root() / "claude" / "settings.json";
    g_saves_left = 0;
    g_saves = 0;
    previous = qv::utils::replace_file_sync_for_tests(&save_meanwhile);
  }
  void TearDown() override { qv::utils::replace_file_sync_for_tests(previous); }
  qvtest::Sandbox sb;
  qv::utils::FileSync previous = nullptr;
};

// The numbers are ones a parse into machine types would change: 12345678901234567890123 exceeds 64
// bits, -9223372036854775809 is one below the signed minimum, and 1e2, -0 and 1.50 could be
// printed back differently. Layout may change to two-space indents, but key order holds and
// statusLine is added last.
TEST_F(ClaudeSettings, NumbersKeepTheirTextAndOnlyTheStatusLineChanges) {
  qvtest::write_file(g_settings,
                     "{\"big\": 12345678901234567890123, \"low\": -9223372036854775809, \"e\": 1e2, \"z\": -0, "
                     "\"f\": 1.50, \"n\": [0, -7, 18446744073709551615, 2.5E-3], \"o\": {\"x\": 1.0}}");
  auto r = qv::commands::config::plugins::handle_claude_install_statusline(true);
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(qvtest::read_file(g_settings).value_or(""),
            "{\n  \"big\": 12345678901234567890123,\n  \"low\": -9223372036854775809,\n  \"e\": 1e2,\n  \"z\": -0,\n"
            "  \"f\": 1.50,\n  \"n\": [\n    0,\n    -7,\n    18446744073709551615,\n    2.5E-3\n  ],\n"
            "  \"o\": {\n    \"x\": 1.0\n  },\n  \"statusLine\": {\n    \"type\": \"command\",\n"
            "    \"command\": \"qv list statusline --format=claude-code\"\n  }\n}\n");
}

// The first try read "light", but save 1 lands during its flush, so that result is dropped. The
// second try reads "dark" and meets no further save, which is why both "save": 1 and the status
// line are in the end result.
TEST_F(ClaudeSettings, ASaveMeanwhileStartsTheEditOverAndIsKept) {
  qvtest::write_file(g_settings, "{\"theme\": \"light\"}\n");
  g_saves_left = 1;
  auto r = qv::commands::config::plugins::handle_claude_install_statusline(true);
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(qvtest::read_file(g_settings).value_or(""),
            "{\n  \"theme\": \"dark\",\n  \"save\": 1,\n  \"statusLine\": {\n    \"type\": \"command\",\n"
            "    \"command\": \"qv list statusline --format=claude-code\"\n  }\n}\n");
}

// Save 1 spoils the first try and save 2 the second; there is no third. The one-line text with
// "save": 2 shows that the handler's indented form never replaced it.
TEST_F(ClaudeSettings, ASecondSaveMeanwhileFailsAndKeepsTheOtherProgramsText) {
  qvtest::write_file(g_settings, "{\"theme\": \"light\"}\n");
  g_saves_left = 2;
  auto r = qv::commands::config::plugins::handle_claude_install_statusline(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "settings.json changed while it was being written; run the command again");
  EXPECT_EQ(qvtest::read_file(g_settings).value_or(""), "{\"theme\": \"dark\", \"save\": 2}\n");
  // The new files of both failed tries must be gone as well, leaving settings.json alone in the
  // folder.
  for (const auto& entry : fs::directory_iterator(sb.root() / "claude"))
    EXPECT_EQ(entry.path().filename(), "settings.json") << "left behind: " << entry.path();
}

}  // namespace
