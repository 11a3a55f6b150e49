// Faults of the configuration as the commands report them: a file that cannot be read as
// its record gets its fault alone, no warning about its keys; and `config show` names the
// `QUORVEL_` groups and the `--config-set` layer that the load set aside, as `qv list` does.

#include <gtest/gtest.h>

#include "support/config_show.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using qvtest::contains;

// A number no width holds, under a key no file takes: the file does not read, so its keys
// are not looked at.
TEST(ConfigFaultsReported, AnUnreadableFileGetsNoUnknownKeyWarning) {
  const char* values[] = {"99999999999999999999999999999999999999999", "1e999", "99999999999999999999"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    qvtest::Sandbox sb;
    fs::path repo = sb.make_repo();
    std::string text = std::string("unknown-key = ") + value + "\n";
    qvtest::write_file(sb.user_config_path(), text);
    auto user = sb.qv({"list"}, repo);
    EXPECT_TRUE(contains(user.err, "▲ User config @ ~/.config/quorvel/config.toml failed to parse, skipping\n"))
        << user.err;
    EXPECT_FALSE(contains(user.err, "unknown-key (will be ignored)")) << user.err;

    fs::remove(sb.user_config_path());
    qvtest::write_file(repo / ".config" / "qv.toml", text);
    auto project = sb.qv({"list"}, repo);
    EXPECT_TRUE(contains(project.err, "failed to parse, skipping\n")) << project.err;
    EXPECT_FALSE(contains(project.err, "unknown-key (will be ignored)")) << project.err;
    auto shown = sb.qv({"config", "show"}, repo);
    EXPECT_TRUE(contains(shown.out, "failed to parse\n")) << shown.out;
    EXPECT_FALSE(contains(shown.out + shown.err, "Unknown key")) << shown.out << shown.err;
  }
  // The same key beside a number that fits is still named.
  qvtest::Sandbox sb;
  fs::path repo = sb.make_repo();
  qvtest::write_file(sb.user_config_path(), "unknown-key = 1\n");
  auto r = sb.qv({"list"}, repo);
  EXPECT_TRUE(contains(r.err, "▲ User config has unknown field unknown-key (will be ignored)\n")) << r.err;
}

TEST(ConfigFaultsReported, ConfigShowNamesRejectedOverrides) {
  qvtest::ShowSandbox sb;
  fs::path repo = sb.make_repo();
  sb.set_env("QUORVEL_LIST__FULL", "yes");
  std::vector<std::string> sets{"--config-set", "list.full = [", "--config-set", "list.full = true"};
  const std::string env_line = "▲ Ignoring env var overrides: QUORVEL_LIST__FULL=yes\n";
  const std::string set_line = "▲ Ignoring --config-set overrides: list.full = [, list.full = true\n";

  auto listed = sb.qv({sets[0], sets[1], sets[2], sets[3], "list"}, repo);
  ASSERT_TRUE(contains(listed.err, env_line) && contains(listed.err, set_line)) << listed.err;

  std::vector<std::string> args = sets;
  args.insert(args.end(), {"config", "show"});
  auto text = sb.qv(args, repo);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  std::string user = qvtest::section(text.out, "USER CONFIG");
  EXPECT_TRUE(contains(user, env_line)) << text.out;
  EXPECT_TRUE(contains(user, set_line)) << text.out;
  EXPECT_TRUE(contains(user, "TOML parse error at line 1")) << text.out;

  args.push_back("--format=json");
  auto json = sb.qv(args, repo);
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_TRUE(contains(json.err, env_line)) << json.err;
  EXPECT_TRUE(contains(json.err, set_line)) << json.err;

  // Accepted layers leave the report as it was.
  sb.unset_env("QUORVEL_LIST__FULL");
  auto clean = sb.qv({"--config-set", "list.full = true", "config", "show"}, repo);
  EXPECT_FALSE(contains(clean.out + clean.err, "Ignoring")) << clean.out << clean.err;
}

}  // namespace
