// The copy and open actions' pure parts: the terminal's clipboard sequence, which URLs may
// reach a launcher, and the launchers for one.

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/picker/actions.hpp"
#include "support/sandbox.hpp"
#include "utils/base64.hpp"

namespace qv::commands::picker {
namespace {

TEST(PickerActions, Base64AndTheClipboardSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"feature/auth", "ZmVhdHVyZS9hdXRo"},
      {std::string("\xff\x00\x10", 3), "/wAQ"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utils::base64_encode(in), out) << in;
  EXPECT_EQ(osc52_sequence("foo"), "\x1b]52;c;Zm9v\x07");
}

TEST(PickerActions, OnlyWebAddressesReachALauncher) {
  // The scheme must be lower-case http or https at the very start, so a leading option such as -a
  // is refused too.
  const std::pair<std::string, bool> cases[] = {
      {"https://github.com/o/r/pull/1", true}, {"http://gitlab.local/mr/2", true},
      {"file:///etc/passwd", false},          {"javascript:alert(1)", false},
      {"-a https://x", false},                {"HTTPS://UPPER", false},
      {"", false},
  };
  for (const auto& [url, web] : cases) EXPECT_EQ(is_web_url(url), web) << url;
  auto result = open_url("file:///etc/passwd");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_message(), "Failed to open file:///etc/passwd: not a web address");
}

// A launcher that fails is named in its diagnostic form: the address a forge brought is
// quoted and escaped, never written raw.
TEST(PickerActions, AFailingLauncherIsNamedWithItsArgumentsEscaped) {
  qvtest::TempDir bin;
  qvtest::write_file(bin.path() / "xdg-open", "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  const char* saved = std::getenv("PATH");
  std::string kept = saved ? saved : "";
  // The temporary directory goes first in PATH, so its script is found ahead of an installed
  // xdg-open.
  setenv("PATH", (bin.path().string() + ":" + kept).c_str(), 1);
  auto result = open_url("https://x/\"q\x1b[2J");
  // Restored before the assertion, because a failing ASSERT leaves the test at once.
  setenv("PATH", kept.c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain().back(),
            "Launcher [\"xdg-open\", \"https://x/\\\"q\\u{1b}[2J\"] failed with exit code 3");
}

TEST(PickerActions, LaunchersAreXdgOpenThenTheBrowserVariable) {
  const char* saved = std::getenv("BROWSER");
  // Copied because setenv and unsetenv may invalidate the pointer from getenv; afterwards saved
  // only tells whether the variable existed.
  std::string kept = saved ? saved : "";
  unsetenv("BROWSER");
  EXPECT_EQ(browser_launchers("https://x"), (std::vector<std::vector<std::string>>{{"xdg-open", "https://x"}}));
  setenv("BROWSER", "firefox", 1);
  EXPECT_EQ(browser_launchers("https://x"),
            (std::vector<std::vector<std::string>>{{"xdg-open", "https://x"}, {"firefox", "https://x"}}));
  if (saved) setenv("BROWSER", kept.c_str(), 1);
  else unsetenv("BROWSER");
}

}  // namespace
}  // namespace qv::commands::picker
