// The built qv standing in for an external program through a link named after it.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets its own sandbox with three directories: links to the built binary in bin, one
// JSON configuration per tool in mocks, and one call log per tool in calls. A test first calls
// link() for a name, then writes that name's configuration, then calls run() and compares output
// and log.
class MockStub : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(mocks());
    fs::create_directories(calls());
    sb.set_env("QUORVEL_TEST_MOCK_CONFIG_DIR", mocks().string());
    sb.set_env("QUORVEL_TEST_MOCK_CALL_LOG_DIR", calls().string());
  }
  fs::path bin() const { return sb.root() / "bin"; }
  fs::path mocks() const { return sb.root() / "mocks"; }
  fs::path calls() const { return sb.root() / "calls"; }
  fs::path link(const std::string& name) {
    fs::create_symlink(QV_BINARY_PATH, bin() / name);
    return bin() / name;
  }
  // Takes the arguments alone and puts the link's full path in front, so the binary is started
  // under the link's name, which decides what it answers as.
  qvtest::RunResult run(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), (bin() / name).string());
    return sb.run(args, sb.root());
  }
  qvtest::Sandbox sb;
};

TEST_F(MockStub, AnswersAsGhFromItsConfiguration) {
  link("gh");
  // Keys match leading words: "pr view" answers `pr view 3`, and "pr list --json" answers with
  // `number` still behind it. Where an entry has both "file" and "output", the file's content is
  // printed.
  qvtest::write_file(mocks() / "gh.json", R"({"version":"gh version 2.40.0","commands":{
    "pr list --json":{"output":"[{\"number\":7}]","stderr":"note\n"},
    "pr view":{"file":"view.json","output":"unused"},
    "auth":{"exit_code":4,"stderr":"not logged in\n"}}})");
  qvtest::write_file(mocks() / "view.json", "{\"title\":\"T\"}");
  auto listed = run("gh", {"pr", "list", "--json", "number"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, "[{\"number\":7}]");
  EXPECT_EQ(listed.err, "note\n");
  EXPECT_EQ(run("gh", {"pr", "view", "3"}).out, "{\"title\":\"T\"}");
  auto auth = run("gh", {"auth", "status"});
  EXPECT_EQ(auth.exit_code, 4);
  EXPECT_EQ(auth.err, "not logged in\n");
  EXPECT_EQ(run("gh", {"--version"}).out, "gh version 2.40.0\n");
  // No arguments match no command, so the stub fails silently. The call is still logged, as the
  // empty line that ends the expected log.
  auto none = run("gh", {});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out + none.err, "");
  EXPECT_EQ(qvtest::read_file(calls() / "gh.calls"),
            "pr list --json number\npr view 3\nauth status\n--version\n\n");
}

TEST_F(MockStub, OwnNamesMissingConfigsAndBadConfigs) {
  link("Git-Qv");
  link("glab");
  link("tea");
  // A configuration exists for this name, yet the output equals that of qv itself: its own name is
  // not mocked.
  qvtest::write_file(mocks() / "Git-Qv.json", "{}");
  auto own = run("Git-Qv", {"--version"});
  EXPECT_EQ(own.exit_code, 0);
  EXPECT_EQ(own.out, sb.qv({"--version"}, sb.root()).out);
  // Without glab.json the program is itself.
  auto itself = run("glab", {"--version"});
  EXPECT_EQ(itself.exit_code, 0);
  EXPECT_EQ(itself.out, own.out);
  EXPECT_FALSE(fs::exists(calls() / "glab.calls"));
  // Valid JSON, but 1.5 is no whole exit code, so the configuration is refused as a parse failure.
  qvtest::write_file(mocks() / "tea.json", R"({"commands":{"x":{"exit_code":1.5}}})");
  auto bad = run("tea", {"x"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("mock: failed to parse " + (mocks() / "tea.json").string() + ": ")) << bad.err;
  EXPECT_EQ(qvtest::read_file(calls() / "tea.calls"), "x\n");  // logged before the configuration is read
  qvtest::write_file(mocks() / "tea.json", R"({"commands":{"x":{"file":"absent"}}})");
  auto missing = run("tea", {"x"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.starts_with("mock: failed to read " + (mocks() / "absent").string() + ": ")) << missing.err;
}

TEST_F(MockStub, WaitsForItsReleaseFile) {
  link("az");
  // "_default" answers a command without an entry of its own, here `anything`.
  qvtest::write_file(mocks() / "az.json", R"({"commands":{"_default":{"wait_for_file":"go","output":"released"}}})");
  // The subshell creates the release file a second later, in the background; `exec` turns bash
  // into the stub, so the exit code and output checked are the stub's.
  auto r = sb.run({"bash", "-c", "(sleep 1; touch " + qvtest::sh_quote((mocks() / "go").string()) + ") & exec " +
                                     qvtest::sh_quote((bin() / "az").string()) + " anything"},
                  sb.root());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "released");
}

}  // namespace
