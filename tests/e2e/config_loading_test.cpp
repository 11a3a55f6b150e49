// The configuration layers as a run of the built qv shows them: the start-up load prints
// the warnings of failed layers before the command runs.

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

TEST(ConfigLoadingE2E, MissingConfigFileWarnedOnce) {
  qvtest::Sandbox sb;
  fs::path repo = sb.make_repo();
  auto r = sb.qv({"--config", "missing.toml", "list"}, repo);
  // A relative --config path stays relative to where qv runs.
  std::string want = "Config file not found: missing.toml";
  size_t at = r.err.find(want);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(want, at + 1), std::string::npos) << r.err;
}

TEST(ConfigLoadingE2E, RejectedLayersAreWarnings) {
  qvtest::Sandbox sb;
  fs::path repo = sb.make_repo();
  sb.set_env("QUORVEL_LIST__FULL", "yes");
  auto r = sb.qv({"--config-set", "list.full = [", "--config-set", "list.full = true", "list"}, repo);
  EXPECT_NE(r.err.find("▲ Ignoring --config-set overrides: list.full = [, list.full = true\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("TOML parse error at line 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("▲ Ignoring env var overrides: QUORVEL_LIST__FULL=yes\n"), std::string::npos) << r.err;
}

TEST(ConfigLoadingE2E, BrokenUserFileIsSkipped) {
  qvtest::Sandbox sb;
  fs::path repo = sb.make_repo();
  qvtest::write_file(sb.user_config_path(), "[list\n");
  auto r = sb.qv({"list"}, repo);
  EXPECT_NE(r.err.find("▲ User config @ ~/.config/quorvel/config.toml failed to parse, skipping\n"), std::string::npos)
      << r.err;
}

}  // namespace
