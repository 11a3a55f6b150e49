// Shells, their detection, the init lines, the command-name check and the program's own name.
#include <cstdlib>

#include <gtest/gtest.h>

#include "cli/program_name.hpp"
#include "shell/shell.hpp"
#include "support/sandbox.hpp"
#include "utils/test_variables.hpp"

namespace {

using qv::shell::Shell;

// A name matches as a whole word in any case, or as a known prefix followed by something other
// than a letter. "zsh-5.9" and "bash5" pass because "-" and "5" follow the prefix. "fishy" and
// "nuke" fail on the letters "y" and "k", while "nushell" passes as a word of its own.
TEST(ShellNames, ProgramNamesMapByExactWordOrPrefixBeforeANonLetter) {
  struct Row {
    const char* name;
    std::optional<Shell> shell;
  };
  for (const Row& row : std::vector<Row>{{"bash", Shell::Bash},
                                         {"ZSH", Shell::Zsh},
                                         {"PowerShell", Shell::Powershell},
                                         {"pwsh", Shell::Powershell},
                                         {"pwsh-preview", Shell::Powershell},
                                         {"zsh-5.9", Shell::Zsh},
                                         {"bash5", Shell::Bash},
                                         {"nushell", Shell::Nu},
                                         {"nu", Shell::Nu},
                                         {"fish", Shell::Fish},
                                         {"fishy", std::nullopt},
                                         {"nuke", std::nullopt},
                                         {"sh", std::nullopt},
                                         {"", std::nullopt}})
    EXPECT_EQ(qv::shell::from_program_name(row.name), row.shell) << row.name;
}

// There are three outcomes: a supported shell, a shell that is recorded by name but has no Shell
// value (tcsh, ksh93), and no parent shell. Plain shells such as sh and dash belong to the last
// group, which lets detection go on to other sources.
TEST(ShellNames, ParentShellNamesIgnoreLoginMarkerCaseAndPlainShells) {
  struct Row {
    const char* name;
    std::optional<std::string> recorded;  // none: no parent shell
    std::optional<Shell> shell;
  };
  for (const Row& row : std::vector<Row>{{"-Zsh", "zsh", Shell::Zsh},
                                         {"  bash \n", "bash", Shell::Bash},
                                         {"tcsh", "tcsh", std::nullopt},
                                         {"tcsh-6.24", "tcsh-6.24", std::nullopt},
                                         {"ksh93", "ksh93", std::nullopt},
                                         {"kshx", std::nullopt, std::nullopt},
                                         {"dash", std::nullopt, std::nullopt},
                                         {"sh", std::nullopt, std::nullopt},
                                         {"busybox", std::nullopt, std::nullopt},
                                         {"", std::nullopt, std::nullopt},
                                         {"qv_e2e_tests", std::nullopt, std::nullopt}}) {
    // The recorded name is trimmed, loses the leading "-" of a login shell and is put in lower
    // case: "-Zsh" becomes "zsh". A version suffix stays, as in "tcsh-6.24".
    auto parent = qv::shell::parent_shell_from(std::string_view(row.name));
    ASSERT_EQ(parent.has_value(), row.recorded.has_value()) << row.name;
    if (!parent) continue;
    EXPECT_EQ(parent->name, *row.recorded) << row.name;
    EXPECT_EQ(parent->shell, row.shell) << row.name;
  }
}

// Each case lives in its own sandbox: the parent shell is computed once per process.
struct DetectRow {
  // For shell_var and ps_module_path, none means that the variable is unset. The parent variable
  // is set in every row.
  std::optional<std::string> parent, shell_var, ps_module_path;
  std::optional<Shell> expected;
};

class DetectShell : public ::testing::TestWithParam<DetectRow> {};

// The first source that gives an answer ends the search, and that answer may be "no supported
// shell". A tcsh parent hides SHELL=/bin/bash, and SHELL=/bin/sh hides the PowerShell module path.
// A dash parent does not count, so SHELL decides there, and SHELL=/ has no program name, so the
// module path decides.
TEST_P(DetectShell, FollowsParentThenShellThenPowerShellModulePath) {
  const auto& row = GetParam();
  qvtest::Sandbox sb;
  sb.set_env("QUORVEL_TEST_PARENT_SHELL", row.parent.value_or(""));
  if (row.shell_var) sb.set_env("SHELL", *row.shell_var); else sb.unset_env("SHELL");
  if (row.ps_module_path) sb.set_env("PSModulePath", *row.ps_module_path); else sb.unset_env("PSModulePath");
  sb.enter();
  EXPECT_EQ(qv::shell::detect_shell(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectShell,
    ::testing::Values(DetectRow{std::nullopt, "/bin/sh", "x", std::nullopt},
                      DetectRow{std::nullopt, std::nullopt, "", Shell::Powershell},
                      DetectRow{"-Zsh", "/usr/local/bin/fish", std::nullopt, Shell::Zsh},
                      DetectRow{"tcsh", "/bin/bash", std::nullopt, std::nullopt},
                      DetectRow{"dash", "/bin/bash", std::nullopt, Shell::Bash},
                      DetectRow{std::nullopt, "C:\\Program Files\\PowerShell\\7\\pwsh.EXE", std::nullopt,
                                Shell::Powershell},
                      DetectRow{std::nullopt, "/", "", Shell::Powershell},
                      DetectRow{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

// Detection gives no shell for a tcsh parent, but its name must stay available so that a message
// can say which shell is not supported.
TEST(ShellNames, UnsupportedParentShellIsRecordedForMessages) {
  qvtest::Sandbox sb;
  sb.set_env("QUORVEL_TEST_PARENT_SHELL", "tcsh");
  sb.enter();
  ASSERT_TRUE(qv::shell::parent_shell().has_value());
  EXPECT_EQ(qv::shell::parent_shell()->name, "tcsh");
}

// Nushell and fish are decided by their variables. Bash's variable has a value that does not count
// and zsh has none, so both depend on PATH.
TEST(ShellNames, InstalledOverridesWinOverThePath) {
  qvtest::Sandbox sb;
  sb.set_env("QUORVEL_TEST_NUSHELL_ENV", "0");
  sb.set_env("QUORVEL_TEST_FISH_INSTALLED", "1");
  sb.set_env("QUORVEL_TEST_BASH_INSTALLED", "yes");  // only "1" counts
  // A directory that does not exist keeps shells installed on the test machine from being found,
  // so the two PATH lookups must fail.
  sb.set_env("PATH", "/nonexistent");
  sb.enter();
  EXPECT_FALSE(qv::shell::is_installed(Shell::Nu));
  EXPECT_TRUE(qv::shell::is_installed(Shell::Fish));
  EXPECT_FALSE(qv::shell::is_installed(Shell::Bash));
  EXPECT_FALSE(qv::shell::is_installed(Shell::Zsh));
}

TEST(ShellNames, CompinitOverridesAnswerWithoutRunningZsh) {
  qvtest::Sandbox sb;
  sb.set_env("PATH", "/nonexistent");
  sb.set_env("QUORVEL_TEST_COMPINIT_MISSING", "1");
  sb.enter();
  // The result is an optional bool, and an empty optional does not equal false. This check
  // therefore demands a definite "missing", not just the lack of an answer.
  EXPECT_EQ(qv::shell::zsh_has_compinit(true), false);
  // Both variables are set from here on, so the next check shows that "configured" wins over
  // "missing".
  setenv("QUORVEL_TEST_COMPINIT_CONFIGURED", "1", 1);
  // The test variables are kept from an earlier read, so a change made with setenv after enter()
  // has no effect until they are read again.
  qv::utils::reread_test_variables();
  EXPECT_EQ(qv::shell::zsh_has_compinit(true), true);
  unsetenv("QUORVEL_TEST_COMPINIT_CONFIGURED");
  unsetenv("QUORVEL_TEST_COMPINIT_MISSING");
  // Without this the removed overrides would still answer the last check, which has to reach the
  // search for zsh.
  qv::utils::reread_test_variables();
  // No zsh to ask: unknown, never "missing".
  EXPECT_EQ(qv::shell::zsh_has_compinit(false), std::nullopt);
}

// These texts are compared whole because users paste them into startup files and the parser must
// recognise them later. The bash, zsh, fish and PowerShell lines first test that the command
// exists, so a startup file kept after an uninstall stays quiet. The word "command" in three of
// them skips a shell function of the same name.
TEST(ShellNames, InitLinesCarryTheCommandNameAndNeverACmdOption) {
  using qv::shell::init_line;
  EXPECT_EQ(init_line(Shell::Bash, "git-qv"),
            "if command -v git-qv >/dev/null 2>&1; then eval \"$(command git-qv config shell init bash)\"; fi");
  EXPECT_EQ(init_line(Shell::Zsh, "qv"),
            "if command -v qv >/dev/null 2>&1; then eval \"$(command qv config shell init zsh)\"; fi");
  EXPECT_EQ(init_line(Shell::Fish, "qv"), "if type -q qv; command qv config shell init fish | source; end");
  EXPECT_EQ(init_line(Shell::Nu, "qv"),
            "if (which qv | is-not-empty) { qv config shell init nu | save --force ($nu.vendor-autoload-dirs | last "
            "| path join qv.nu) }");
  EXPECT_EQ(init_line(Shell::Powershell, "qv"),
            "if (Get-Command qv -ErrorAction SilentlyContinue) { Invoke-Expression (& qv config shell init "
            "powershell | Out-String) }");
}

// The rules run in a fixed order: empty, leading dash, then allowed characters. "-x y" breaks the
// last two and must report the dash. "é" is refused because letters are limited to ASCII.
TEST(ShellNames, CommandNameCheckReportsTheFirstFailedRule) {
  const std::string prefix = "Invalid shell integration command name: ";
  struct Row {
    const char* name;
    const char* error;  // null: accepted
  };
  for (const Row& row : std::vector<Row>{{"git-qv", nullptr},
                                         {"qv.dev", nullptr},
                                         {"my_qv", nullptr},
                                         {"", "command name cannot be empty"},
                                         {"-x", "command name cannot start with '-'"},
                                         {"-x y", "command name cannot start with '-'"},
                                         {"git qv", "use only ASCII letters, numbers, '.', '_', and '-'"},
                                         {"qv;rm", "use only ASCII letters, numbers, '.', '_', and '-'"},
                                         {"qvé", "use only ASCII letters, numbers, '.', '_', and '-'"}}) {
    auto r = qv::shell::validate_command_name(row.name);
    if (row.error == nullptr) {
      EXPECT_TRUE(r.ok()) << row.name;
    } else {
      ASSERT_FALSE(r.ok()) << row.name;
      // The whole message is compared, so an added hint or a second reported rule would fail as
      // well.
      EXPECT_EQ(r.error().message(), prefix + row.error) << row.name;
    }
  }
}

// The binary name drops the directory and an ".exe" ending in any case, but keeps its own case:
// "Git-QV.EXE" gives "Git-QV". Other endings stay, as in "qv.dev". The invoked text keeps
// directory and ending and turns backslashes into slashes. When nothing is left of the name, as
// with ".exe", or when there is no argument, the binary name falls back to "qv".
TEST(ProgramName, BinaryNameInvokedTextAndPathFlagFromArgvZero) {
  struct Row {
    std::optional<std::string> argv0;
    const char* binary;
    const char* invoked;
    bool with_path;
  };
  for (const Row& row : std::vector<Row>{{"qv", "qv", "qv", false},
                                         {"./target/debug/qv", "qv", "./target/debug/qv", true},
                                         {"C:\\tools\\Git-QV.EXE", "Git-QV", "C:/tools/Git-QV.EXE", true},
                                         {"qv.exe", "qv", "qv.exe", false},
                                         {".exe", "qv", ".exe", false},
                                         {"qv.dev", "qv.dev", "qv.dev", false},
                                         {"/usr/local/bin/git-qv", "git-qv", "/usr/local/bin/git-qv", true},
                                         {std::nullopt, "qv", "qv", false}}) {
    // A null pointer stands for a missing argument zero. Otherwise the pointer refers to the row's
    // own string, which outlives the three calls.
    const std::string* arg = row.argv0 ? &*row.argv0 : nullptr;
    std::string label = row.argv0.value_or("(none)");
    EXPECT_EQ(qv::cli::binary_name_of(arg), row.binary) << label;
    EXPECT_EQ(qv::cli::invoked_as_of(arg), row.invoked) << label;
    EXPECT_EQ(qv::cli::invoked_with_path_of(arg), row.with_path) << label;
  }
}

}  // namespace
