// The test sandbox itself: every home a program may write to is its own, whatever the caller
// set, and a program under tmux runs whatever the length of the temp root.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/tmux_session.hpp"

namespace {

namespace fs = qvtest::fs;

TEST(Sandbox, EveryHomeIsItsOwnWhateverTheCallerSet) {
  qvtest::TempDir caller;
  const char* homes[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                         "XDG_DATA_HOME", "GIT_CONFIG_GLOBAL"};
  for (const char* name : homes) setenv(name, (caller.path() / name).c_str(), 1);
  qvtest::Sandbox sb;
  for (const char* name : homes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(sb.env().count(name));
    EXPECT_TRUE(sb.env().at(name).starts_with(sb.root().string() + "/")) << sb.env().at(name);
  }
  // fish makes its data directory on every start; it goes into the sandbox's home.
  if (sb.run({"sh", "-c", "command -v fish"}, sb.root()).exit_code != 0) GTEST_SKIP() << "fish not found";
  auto r = sb.run({"fish", "-c", "true"}, sb.root());
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_TRUE(fs::is_empty(caller.path())) << "fish wrote into the caller's homes";
  EXPECT_TRUE(fs::is_directory(sb.home() / ".local" / "share" / "fish"));
}

// A Unix socket's path has at most 107 bytes; the temp root here is longer than that alone.
TEST(Sandbox, TmuxRunsUnderATempRootLongerThanASocketPath) {
  qvtest::TempDir outer;
  fs::path long_root = outer.path() / std::string(120, 'r');
  fs::create_directories(long_root);
  ASSERT_GT(long_root.string().size(), 108u);
  setenv("TMPDIR", long_root.c_str(), 1);
  qvtest::Sandbox sb;
  ASSERT_TRUE(sb.root().string().starts_with(long_root.string()));
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux not found";
  qvtest::TmuxSession tmux(sb, {"sh", "-c", "echo under-the-long-root"}, sb.root());
  EXPECT_TRUE(tmux.shows("under-the-long-root")) << tmux.screen();
  EXPECT_EQ(tmux.exit_code(), 0);
}

}  // namespace
