// What a switch without an active wrapper tells the user: the reason, the hints with their
// counter in the repository's git configuration, and the first-use offer, answered on a
// pseudo-terminal.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "cli/program_name.hpp"
#include "config/loading/locations.hpp"
#include "git/repository/repository.hpp"
#include "output/global.hpp"
#include "shell/integration.hpp"
#include "shell/shell.hpp"
#include "styling/ansi.hpp"
#include "utils/test_reset.hpp"
#include "support/capture.hpp"
#include "support/sandbox.hpp"
#include "support/shell_facts.hpp"

namespace {

namespace fs = std::filesystem;

// The exact line an install appends, compared byte for byte with ~/.bashrc below; tests also write
// it themselves to make bash count as configured.
const std::string kBashLine =
    "if command -v qv >/dev/null 2>&1; then eval \"$(command qv config shell init bash)\"; fi";
const std::string kInstallHint = "↳ To enable automatic cd, run qv config shell install\n";

// A bash user with a ~/.bashrc and a repository; nothing else is installed.
struct World {
  qvtest::Sandbox sb;
  fs::path repo_dir;
  World() {
    qvtest::fix_shell_facts(sb);
    sb.enter();
    repo_dir = sb.make_repo();
    qvtest::write_file(sb.home() / ".bashrc", "export A=1\n");
    // Output state is process-wide, so each World starts it afresh rather than inheriting what an
    // earlier test left.
    qv::output::global::reset_for_testing();
  }
  qv::git::Repository repo() const { return *qv::git::Repository::at(repo_dir); }
  // Asks git itself for the counter, so the tests see what was really stored. The text keeps git's
  // newline: "2\n" after two showings.
  std::string count() {
    auto r = sb.run({"git", "config", "quorvel.hints.shell-integration"}, repo_dir);
    return r.out;
  }
};

// Drops the styling escapes so that expectations can be written as bare text.
std::string plain(const std::string& text) { return qv::styling::ansi::strip(text); }

// Runs the offer with stdin and stderr on a pseudo-terminal that already holds `answer`.
std::string offer_on_terminal(World& w, qv::config::UserConfig& config, const std::string& answer) {
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Queued before the offer runs, since nobody can type while it blocks this thread. `answer` must
  // end in a newline: the terminal hands over input by whole lines, and a read would otherwise
  // wait forever. The terminal also echoes it, so callers search the result instead of comparing
  // all of it.
  EXPECT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  int saved_in = dup(0), saved_err = dup(2);
  dup2(slave, 0);
  dup2(slave, 2);
  auto repo = w.repo();
  auto result = qv::shell::prompt_shell_integration(repo, config, "qv", false);
  dup2(saved_in, 0);
  dup2(saved_err, 2);
  close(saved_in);
  close(saved_err);
  close(slave);
  EXPECT_TRUE(result.ok()) << result.error().full_message();
  std::string out;
  // With the slave closed, reading the master fails once the buffered output is drained, which
  // ends the loop. Non-blocking mode ends it too if some other process still holds the slave open.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(master);
  return plain(out);
}

TEST(ShellHints, InstallHintIsCountedAndGrowsItsLongFormFromTheSixthShowing) {
  World w;
  auto repo = w.repo();
  // Showings 1 to 5 give the short text and the sixth the long one; the counter goes up on every
  // showing, so it reads "6" at the end.
  for (int shown = 1; shown <= 6; ++shown) {
    auto err = plain(qvtest::capture_fd(2, [&] { qv::shell::print_shell_integration_hint(repo); }));
    if (shown <= 5)
      EXPECT_EQ(err, kInstallHint) << shown;
    else
      EXPECT_EQ(err,
                "↳ To enable automatic cd, run qv config shell install; if this keeps appearing, run qv config show to "
                "diagnose\n");
    EXPECT_EQ(w.count(), std::to_string(shown) + "\n");
  }
}

TEST(ShellHints, ReasonTextsWhyTheShellDidNotFollow) {
  World w;
  auto reason = [] {
    auto r = qv::shell::invoked_name_hint();
    EXPECT_TRUE(r.ok());
    return plain(r.value_or(""));
  };
  EXPECT_EQ(reason(), "shell integration not installed");
  qvtest::write_file(w.sb.home() / ".bashrc", kBashLine + "\n");
  EXPECT_EQ(reason(), "shell integration installed but not active");
  // The fallback is the opposite of the expected value, so a failed call cannot pass for the right
  // answer.
  EXPECT_EQ(qv::shell::is_wrapper_bypassed().value_or(true), false);
  struct Row {
    const char* argv0;
    const char* text;
  };
  // A path whose last part is already qv is shown in full, while the .exe case shows only the file
  // name and matches the extension in any letter case.
  for (const Row& row : std::vector<Row>{{"/usr/local/bin/qv", "ran /usr/local/bin/qv; shell integration wraps qv"},
                                         {"/opt/qv.EXE", "ran qv.EXE; use qv (without .exe) for auto-cd"}}) {
    qv::utils::reset_for_tests();  // the argument list is recorded once per process
    w.sb.enter();
    qv::cli::record_program_args({row.argv0});
    EXPECT_EQ(reason(), row.text) << row.argv0;
    EXPECT_EQ(qv::shell::is_wrapper_bypassed().value_or(false), true);
  }
  // The argument list still holds qv.EXE from the last row, yet running through git is the reason
  // given.
  setenv("GIT_EXEC_PATH", "/usr/lib/git-core", 1);
  EXPECT_EQ(plain(qv::shell::cd_failure_reason().value_or("")), "ran git qv; running through git prevents cd");
}

TEST(ShellHints, OutOfDateWrapperIsTheReason) {
  World w;
  setenv("QUORVEL_DIRECTIVE_FILE", (w.sb.root() / "old").c_str(), 1);
  // World reset this state before the variable was set, so it is reset again to take the new
  // environment into account.
  qv::output::global::reset_for_testing();
  EXPECT_EQ(qv::shell::invoked_name_hint().value_or(""), "shell wrapper is out of date");
}

TEST(ShellOffer, StopsOrOnlyHintsWhenItCannotAsk) {
  World w;
  auto config = *qv::config::UserConfig::load();
  auto repo = w.repo();
  // The capture makes stderr a pipe, so no call through this helper has a terminal to ask on.
  auto offer = [&](bool execute = false) {
    return plain(qvtest::capture_fd(2, [&] {
      auto r = qv::shell::prompt_shell_integration(repo, config, "qv", execute);
      EXPECT_TRUE(r.ok());
    }));
  };
  // No terminal: the install hint, and nothing is written.
  EXPECT_EQ(offer(), kInstallHint);
  // The last argument makes no difference without a terminal. Both calls show the hint, hence the
  // count of 2 below.
  EXPECT_EQ(offer(true), kInstallHint);
  EXPECT_EQ(qvtest::read_file(w.sb.home() / ".bashrc").value_or(""), "export A=1\n");
  EXPECT_EQ(w.count(), "2\n");

  // Run through git, the offer prints nothing at all. The variable is cleared afterwards, or the
  // cases below would be silent too.
  setenv("GIT_EXEC_PATH", "/usr/lib/git-core", 1);
  EXPECT_EQ(offer(), "");
  unsetenv("GIT_EXEC_PATH");

  setenv("SHELL", "/bin/tcsh", 1);
  EXPECT_EQ(offer(), "↳ Shell integration not yet supported for tcsh (supports bash, zsh, fish, nu, PowerShell)\n");
  setenv("SHELL", "/bin/bash", 1);

  // Configured but not restarted: the restart text.
  qvtest::write_file(w.sb.home() / ".bashrc", kBashLine + "\n");
  // Searching backwards from position 0 tests for a prefix; what follows the "@" is left
  // unchecked.
  EXPECT_EQ(offer().rfind("↳ A shell restart usually activates shell integration; if it doesn't, ask an agent to "
                          "debug with the docs @ ",
                          0),
            0u);
}

TEST(ShellOffer, DeclinedOnceIsRecordedAndNotAskedAgain) {
  World w;
  auto config = *qv::config::UserConfig::load();
  auto out = offer_on_terminal(w, config, "n\n");
  EXPECT_NE(out.find("❯ Install shell integration? [y/N/?] "), std::string::npos) << out;
  EXPECT_NE(out.find("↳ To enable automatic cd, run qv config shell install"), std::string::npos) << out;
  auto path = *qv::config::require_user_config_path();
  EXPECT_NE(qvtest::read_file(path).value_or("").find("skip-shell-integration-prompt = true"), std::string::npos);
  EXPECT_EQ(qvtest::read_file(w.sb.home() / ".bashrc").value_or(""), "export A=1\n");

  // Loaded again from disk, so the refusal has to come from the saved file and not from the object
  // that took the answer.
  auto reloaded = *qv::config::UserConfig::load();
  // The waiting "y" would install if the question were asked, so the unchanged ~/.bashrc also
  // shows that it was not.
  out = offer_on_terminal(w, reloaded, "y\n");
  EXPECT_EQ(out.find("Install shell integration?"), std::string::npos) << out;
  EXPECT_EQ(qvtest::read_file(w.sb.home() / ".bashrc").value_or(""), "export A=1\n");
}

TEST(ShellOffer, AcceptedInstallsAndReports) {
  World w;
  auto config = *qv::config::UserConfig::load();
  // Capital letter and surrounding spaces check that the answer is trimmed and compared without
  // regard to case.
  auto out = offer_on_terminal(w, config, " Y \n");
  EXPECT_NE(out.find("✓ Added shell extension & completions for bash @ ~/.bashrc"), std::string::npos) << out;
  EXPECT_NE(out.find("✓ Configured 1 shell"), std::string::npos) << out;
  EXPECT_NE(out.find("↳ Restart shell to activate shell integration"), std::string::npos) << out;
  // The user's own line stays first, and an empty line separates it from the added one.
  EXPECT_EQ(qvtest::read_file(w.sb.home() / ".bashrc").value_or(""), "export A=1\n\n" + kBashLine + "\n");
}

}  // namespace
