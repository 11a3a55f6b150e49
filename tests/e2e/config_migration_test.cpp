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

// Known keys with empty values draw no warning in the user file, a per-project entry or
// the project file; an unknown key beside them still does.
TEST(ConfigMigrationAtLoad, KnownKeysWithEmptyValuesAreNotUnknown) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  std::filesystem::create_directories(sb.user_config_path().parent_path());
  std::filesystem::create_directories(repo / ".config");
  const std::string empties =
      "[list]\ncolumns = []\ncustom-columns = {}\n[step.copy-ignored]\nexclude = []\n";
  std::ofstream(sb.user_config_path()) << empties << "[projects.\"" << repo.string()
                                       << "\".list]\ncolumns = []\n[projects.\"" << repo.string()
                                       << "\".step.copy-ignored]\nexclude = []\n";
  std::ofstream(repo / ".config/qv.toml") << "[step.copy-ignored]\nexclude = []\n";
  auto r = sb.qv({"list"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.err, "unknown field"), "0") << r.err;

  std::ofstream(repo / ".config/qv.toml") << "[step.copy-ignored]\nexclude = []\nbogus = 1\n";
  auto bad = sb.qv({"list"}, repo);
  EXPECT_EQ(count(bad.err, "▲ Project config has unknown field step.copy-ignored.bogus (will be ignored)\n"), "1")
      << bad.err;
  EXPECT_EQ(count(bad.err, "exclude"), "0") << bad.err;
}
