// The worktree-path offer of `qv switch` in a bare repository kept in a hidden directory
// (myproject/.git): asked on a terminal (answered here through a pseudo-terminal), advised
// when stdin is a pipe.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty_run.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

// Runs `qv switch --create` inside a bare clone and checks the error output, the directories made
// and the user configuration. The fixture builds a new repository for each test. Runs that may be
// asked go through the helper here, which puts the program's path before the arguments and types
// the answers; piped runs use the sandbox's own `qv`. Each test runs the program twice in one
// sandbox, so the later run meets what the earlier one left behind.
qvtest::RunResult qv_on_terminal(qvtest::Sandbox& sb, std::vector<std::string> args, const fs::path& cwd,
                                 const std::string& typed) {
  args.insert(args.begin(), QV_BINARY_PATH);
  return qvtest::run_on_terminal(sb, args, cwd, typed);
}

class BareRepoOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    fs::path source = sb.make_repo("source");
    project = sb.root() / "myproject";
    fs::create_directories(project);
    sb.git({"clone", "-q", "--bare", source.string(), (project / ".git").string()}, sb.root());
    project = fs::canonical(project);
    bare = project / ".git";
  }
  qvtest::Sandbox sb;
  fs::path project, bare;
};

TEST_F(BareRepoOffer, AcceptedOnATerminalAfterThePreview) {
  // `?` brings the preview and the same question again, then `YES` accepts: the full word in
  // capitals counts too.
  auto r = qv_on_terminal(sb, {"switch", "--create", "feature/auth", "--no-hooks"}, bare, "?\nYES\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string question = "❯ Configure worktree-path to place worktrees at myproject/feature-auth? [y/N/?] ";
  EXPECT_NE(r.err.find("▲ Bare repo at myproject/.git — worktrees will be at myproject/.git.feature-auth\n\n" + question +
                       "○ Would add to ~/.config/quorvel/config.toml:\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("worktree-path = \"{{ repo_path }}/../{{ branch | sanitize }}\"\n\n" + question +
                       "✓ Set worktree-path for "),
            std::string::npos)
      << r.err;
  // The template written applies to the worktree of the same run.
  auto config = qvtest::read_file(sb.user_config_path()).value_or("");
  EXPECT_NE(config.find("worktree-path = \"{{ repo_path }}/../{{ branch | sanitize }}\""), std::string::npos) << config;
  // `repo_path` is myproject/.git here, so `/../` climbs back to myproject, and `feature/auth`,
  // sanitized to `feature-auth`, lands beside the git directory.
  EXPECT_TRUE(fs::is_directory(project / "feature-auth")) << r.err;
  // The template no longer uses `repo`: no offer any more.
  auto again = sb.qv({"switch", "--create", "other", "--no-hooks"}, bare);
  EXPECT_EQ(again.err.find("Bare repo at"), std::string::npos) << again.err;
}

TEST_F(BareRepoOffer, DeclinedOnceIsNotAskedAgain) {
  // An empty line takes the default N; the switch still goes on, to the default place.
  auto r = qv_on_terminal(sb, {"switch", "--create", "feature", "--no-hooks"}, bare, "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[y/N/?] "), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(project / ".git.feature")) << r.err;
  // Declining writes no configuration file, so the silence of the next run cannot come from a
  // changed template.
  EXPECT_FALSE(fs::exists(sb.user_config_path()));
  auto again = qv_on_terminal(sb, {"switch", "--create", "second", "--no-hooks"}, bare, "y\n");
  EXPECT_EQ(again.err.find("Bare repo at"), std::string::npos) << again.err;
}

TEST_F(BareRepoOffer, PipedRunsGetTheAdviceEveryTimeAndNothingChanges) {
  for (const char* branch : {"one", "two"}) {
    // A `y` is ready on the pipe, yet it must not count as consent: the configuration file checked
    // at the end must still be absent.
    auto r = sb.qv({"switch", "--create", branch, "--no-hooks"}, bare, "y\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("▲ Bare repo at myproject/.git — worktrees will be at myproject/.git.") + branch +
                         "\n↳ To place worktrees at myproject/" + branch +
                         ", add to ~/.config/quorvel/config.toml:\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("[y/N/?]"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(sb.user_config_path()));
}

}  // namespace
