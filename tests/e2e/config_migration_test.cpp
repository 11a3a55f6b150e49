// Loading configuration at start-up runs the deprecation pass and the key warnings: the
// notices, the hint and the key lines appear once, before the command's own answer.

#include <gtest/gtest.h>

#include <fstream>

#include "support/sandbox.hpp"

namespace {
std::string count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return std::to_string(n);
}
}  // namespace

TEST(ConfigMigrationAtLoad, UserFileNoticesAndKeyWarningsOnce) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  std::filesystem::create_directories(sb.user_config_path().parent_path());
  std::ofstream(sb.user_config_path()) << "name = 1\n\n[select]\npager = \"less\"\n";
  auto r = sb.qv({"switch", "x"}, repo);
  EXPECT_EQ(count(r.err, "▲ User config: [select] is deprecated in favor of [switch.picker]\n"), "1") << r.err;
  EXPECT_EQ(count(r.err, "↳ To see details, run qv config show; to apply updates, run qv config update\n"), "1")
      << r.err;
  EXPECT_EQ(count(r.err, "▲ User config has unknown field name (will be ignored)\n"), "1") << r.err;
  EXPECT_EQ(count(r.err, "select (will be ignored)"), "0") << r.err;
  // The file is left as it was.
  std::ifstream in(sb.user_config_path());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "name = 1\n\n[select]\npager = \"less\"\n");
}
