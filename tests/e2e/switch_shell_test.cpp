// `qv switch` without an active shell wrapper, through the built program: why the shell
// stays, the install hint and its counter, and the first-use offer to install the wrapper,
// asked only when stdin and stderr are a terminal (answered here on a pseudo-terminal).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path/path.hpp"
#include "support/pty_run.hpp"
#include "support/sandbox.hpp"
#include "support/shell_facts.hpp"

namespace {

namespace fs = qvtest::fs;

const std::string kSwitchBashLine =
    "if command -v qv >/dev/null 2>&1; then eval \"$(command qv config shell init bash)\"; fi";
const std::string kHint = "↳ To enable automatic cd, run qv config shell install\n";
const std::string kLongHint =
    "↳ To enable automatic cd, run qv config shell install; if this keeps appearing, run qv config show to diagnose\n";
const std::string kQuestion = "❯ Install shell integration? [y/N/?] ";

// A bash user with a ~/.bashrc, a repository and a worktree of `feature` beside it.
class SwitchShell : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::fix_shell_facts(sb);
    sb.set_env("NO_COLOR", "1");
    repo = fs::canonical(sb.make_repo());
    wt = repo.parent_path() / "repo.feature";
    sb.git({"worktree", "add", "-q", "-b", "feature", wt.string()}, repo);
    qvtest::write_file(sb.home() / ".bashrc", "export A=1\n");
  }

  std::string warning(const std::string& reason) const {
    return "▲ Worktree for feature @ " + qv::path::format_path_for_display(wt) + ", but cannot change directory — " + reason + "\n";
  }
  qvtest::RunResult on_terminal(std::vector<std::string> args, const std::string& typed) {
    args.insert(args.begin(), QV_BINARY_PATH);
    return qvtest::run_on_terminal(sb, args, repo, typed, true);
  }
  std::string bashrc() { return qvtest::read_file(sb.home() / ".bashrc").value_or("<missing>"); }
  std::string hint_count() { return sb.run({"git", "config", "quorvel.hints.shell-integration"}, repo).out; }

  qvtest::Sandbox sb;
  fs::path repo, wt;
};

TEST_F(SwitchShell, PipedRunsNeverAskAndTheHintTurnsLongAfterFiveShowings) {
  for (int shown = 1; shown <= 6; ++shown) {
    auto r = sb.qv({"switch", "feature", "--no-hooks"}, repo, "y\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, warning("shell integration not installed") + (shown <= 5 ? kHint : kLongHint)) << shown;
    EXPECT_EQ(hint_count(), std::to_string(shown) + "\n");
  }
  EXPECT_EQ(bashrc(), "export A=1\n");
  EXPECT_FALSE(fs::exists(sb.user_config_path()));

  // A shell without a wrapper of ours is named instead.
  sb.set_env("SHELL", "/bin/tcsh");
  auto tcsh = sb.qv({"switch", "feature", "--no-hooks"}, repo);
  EXPECT_EQ(tcsh.err, warning("shell integration not installed") +
                          "↳ Shell integration not yet supported for tcsh (supports bash, zsh, fish, nu, PowerShell)\n");
  // No directory change wanted: nothing about the wrapper.
  auto no_cd = sb.qv({"switch", "feature", "--no-hooks", "--no-cd"}, repo);
  EXPECT_EQ(no_cd.err, "○ Worktree for feature @ " + qv::path::format_path_for_display(wt) + " (directory change disabled)\n");
}

TEST_F(SwitchShell, OnATerminalTheFirstUseAsksOnceAndRemembersTheRefusal) {
  // With --execute the offer would hold up the program: only the hint.
  auto executing = on_terminal({"switch", "feature", "--no-hooks", "-x", "true"}, "y\n");
  ASSERT_EQ(executing.exit_code, 0) << executing.err;
  EXPECT_EQ(executing.err.find(kQuestion), std::string::npos) << executing.err;
  EXPECT_NE(executing.err.find(warning("shell integration not installed") + kHint), std::string::npos)
      << executing.err;

  auto first = on_terminal({"switch", "feature", "--no-hooks"}, "n\n");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err.rfind(warning("shell integration not installed") + "\n", 0), 0u) << first.err;
  EXPECT_NE(first.err.find(kQuestion), std::string::npos) << first.err;
  EXPECT_EQ(first.err.substr(first.err.size() - kHint.size()), kHint) << first.err;
  EXPECT_EQ(first.err.find(kQuestion), first.err.rfind(kQuestion)) << "asked twice: " << first.err;
  EXPECT_NE(qvtest::read_file(sb.user_config_path()).value_or("").find("skip-shell-integration-prompt = true"),
            std::string::npos);
  EXPECT_EQ(bashrc(), "export A=1\n");

  // Refused once: never asked again, however the next answer would go.
  auto second = on_terminal({"switch", "feature", "--no-hooks"}, "y\n");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err, warning("shell integration not installed") + kHint);
  EXPECT_EQ(bashrc(), "export A=1\n");
}

TEST_F(SwitchShell, AcceptedOnATerminalInstallsAndLaterRunsSayWhatIsMissing) {
  auto accepted = on_terminal({"switch", "feature", "--no-hooks"}, "y\n");
  ASSERT_EQ(accepted.exit_code, 0) << accepted.err;
  EXPECT_NE(accepted.err.find(kQuestion + "✓ Added shell extension & completions for bash @ ~/.bashrc\n"),
            std::string::npos)
      << accepted.err;
  EXPECT_NE(accepted.err.find("✓ Configured 1 shell\n↳ Restart shell to activate shell integration\n"),
            std::string::npos)
      << accepted.err;
  EXPECT_EQ(bashrc(), "export A=1\n\n" + kSwitchBashLine + "\n");

  // Installed, but this run came through a path: the function was bypassed.
  auto by_path = sb.qv({"switch", "feature", "--no-hooks"}, repo);
  EXPECT_EQ(by_path.err, warning(std::string("ran ") + QV_BINARY_PATH + "; shell integration wraps qv") +
                             "↳ To change directory, run qv switch feature\n");
  // By its bare name from a shell that has not read the new line yet: restart.
  fs::path bin = sb.root() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(QV_BINARY_PATH, bin / "qv");
  sb.set_env("PATH", bin.string() + ":" + sb.env()["PATH"]);
  auto bare = sb.run({"qv", "switch", "feature", "--no-hooks"}, repo);
  EXPECT_EQ(bare.err.rfind(warning("shell integration installed but not active") +
                               "↳ A shell restart usually activates shell integration; if it doesn't, ask an agent "
                               "to debug with the docs @ ",
                           0),
            0u)
      << bare.err;
  EXPECT_EQ(hint_count(), "");
}

}  // namespace
