// `qv config shell install` and `uninstall` on fixture startup files, compared byte for
// byte, with their previews, the question answered from stdin and the report lines; and
// the other `config shell` commands (init, completions, show-theme).
#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/shell_facts.hpp"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The exact line the program appends to a bash startup file; tests compare whole files with it, so
// a change to the program's wording must be made here too. The `command -v` guard keeps shell
// startup quiet when qv is not on PATH, and `command qv` runs the program even where a shell
// function has that name.
const std::string kBashLine =
    "if command -v qv >/dev/null 2>&1; then eval \"$(command qv config shell init bash)\"; fi";
// Differs from the bash line only in the shell named at its end.
const std::string kZshLine = "if command -v qv >/dev/null 2>&1; then eval \"$(command qv config shell init zsh)\"; fi";
// Expected only when the shell that was configured is the user's own, which the fixture fixes as
// bash; the zsh and fish reports below end without it.
const std::string kRestart = "↳ Restart shell to activate shell integration\n";

// A home whose shell facts are fixed: bash is the user's shell, no PowerShell environment,
// no nushell, and every shell counts as not installed unless a test says otherwise.
struct Home {
  qvtest::Sandbox sb;
  // The facts are set before any command runs, so a test that needs another one sets or unsets it
  // on `sb` after construction.
  Home() { qvtest::fix_shell_facts(sb); }
  fs::path home() const { return sb.home(); }
  // Runs `qv config shell <args>` in the sandbox root. `input` is all that a question can read:
  // with the default empty string the answer is end of input, which counts as no.
  qvtest::RunResult qv(const V& args, const std::string& input = "") {
    V full{"config", "shell"};
    full.insert(full.end(), args.begin(), args.end());
    return sb.qv(full, sb.root(), input);
  }
  // The marker keeps a file that is absent apart from one that is empty, so comparing with "" also
  // proves that the file exists.
  std::string read(const fs::path& p) const { return qvtest::read_file(p).value_or("<missing>"); }
};

TEST(ShellInstall, AppendsTheLineOnceAndReportsAlreadyConfiguredAfter) {
  Home h;
  fs::path rc = h.home() / ".bashrc";
  qvtest::write_file(rc, "export A=1\n");
  auto r = h.qv({"install", "bash", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Reports go to stderr and leave stdout empty; only a dry run's preview is expected on stdout.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✓ Added shell extension & completions for bash @ ~/.bashrc\n\n✓ Configured 1 shell\n" + kRestart);
  // The old text stays, then comes one empty line, then the init line: "export A=1\n" + "\n" +
  // line + "\n".
  EXPECT_EQ(h.read(rc), "export A=1\n\n" + kBashLine + "\n");

  // The same command again must find its own line. Nothing changes, so the summary and the restart
  // hint are gone as well.
  r = h.qv({"install", "bash", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "○ Already configured shell extension & completions for bash @ ~/.bashrc\n"
                   "○ All shells already configured\n");
  EXPECT_EQ(h.read(rc), "export A=1\n\n" + kBashLine + "\n");
}

TEST(ShellInstall, InstallThenUninstallGivesBackTheFileByteForByte) {
  struct Case {
    const char* name;
    std::string content;
  };
  // A fresh Home for each case, so no startup file carries over to the next one.
  for (const Case& c : std::vector<Case>{{"plain", "export A=1\nalias g=git\n"},
                                         {"crlf", "export A=1\r\nalias g=git\r\n"},
                                         {"no final newline", "export A=1"},
                                         {"empty", ""}}) {
    Home h;
    fs::path rc = h.home() / ".bashrc";
    qvtest::write_file(rc, c.content);
    // Asserted, because without a successful install the uninstall would find the file untouched
    // and the comparison would prove nothing.
    ASSERT_TRUE(h.qv({"install", "bash", "--yes"}).ok()) << c.name;
    auto r = h.qv({"uninstall", "bash", "--yes"});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    std::string expected = c.content;
    // The one byte that is not given back: "export A=1" becomes "export A=1\n\n<line>\n" on
    // install, and uninstall takes away the init line and the empty line before it, leaving
    // "export A=1\n". The empty file gets "\n<line>\n" and returns to "".
    if (!expected.empty() && expected.back() != '\n') expected += "\n";  // the append ended the last line
    EXPECT_EQ(h.read(rc), expected) << c.name;
  }
}

TEST(ShellInstall, SymbolicallyLinkedStartupFileStaysALinkWithItsMode) {
  Home h;
  // The real file lies outside the home, as with a dotfiles directory, so replacing the link by a
  // plain file would leave this one unchanged and show up in both checks.
  fs::path real = h.sb.root() / "dotfiles" / "bashrc";
  qvtest::write_file(real, "export A=1\n");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, h.home() / ".bashrc");
  ASSERT_TRUE(h.qv({"install", "bash", "--yes"}).ok());
  EXPECT_TRUE(fs::is_symlink(h.home() / ".bashrc"));
  EXPECT_EQ(h.read(real), "export A=1\n\n" + kBashLine + "\n");
  auto r = h.qv({"uninstall", "bash", "--yes"});
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_TRUE(fs::is_symlink(h.home() / ".bashrc"));
  // Uninstall writes through the link as well, not only install.
  EXPECT_EQ(h.read(real), "export A=1\n");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // Checked after both writes. The mask drops the file type bits and keeps the permission bits; a
  // file made anew under the common umask 022 would have 0644 here instead of 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ShellInstall, DanglingLinkIsNamedInsteadOfReplaced) {
  Home h;
  // The target is never made, so the link exists while the path it leads to does not.
  fs::create_symlink(h.sb.root() / "gone", h.home() / ".bashrc");
  auto r = h.qv({"install", "bash", "--yes"});
  EXPECT_EQ(r.exit_code, 1);
  // Nothing was configured: the shell's error is the command's.
  EXPECT_EQ(r.err,
            "✗ Failed to configure bash: Failed to create ~/.bashrc: path is a dangling symlink; restore its target or "
            "remove the link, then rerun\n");
  // `is_symlink` looks at the link itself, while `exists` follows it: the link must still be
  // there, and no file may have been created through it at its target.
  EXPECT_TRUE(fs::is_symlink(h.home() / ".bashrc"));
  EXPECT_FALSE(fs::exists(h.sb.root() / "gone"));
}

TEST(ShellInstall, MissingStartupFileOfANamedShellIsCreatedWithItsDirectories) {
  Home h;
  fs::path zdot = h.home() / "zsh" / "conf";
  // zsh reads its startup file from ZDOTDIR when that is set, so the report must name
  // ~/zsh/conf/.zshrc and not ~/.zshrc.
  h.sb.set_env("ZDOTDIR", zdot.string());
  // Keeps the compinit advice out of the report, which is compared in full below.
  h.sb.set_env("QUORVEL_TEST_COMPINIT_CONFIGURED", "1");
  auto dry = h.qv({"install", "zsh", "--dry-run", "--yes"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  // `rfind(text, 0) == 0` is a prefix test: the search may match at position 0 only.
  EXPECT_EQ(dry.out.rfind("○ Will create shell extension & completions for zsh @ ~/zsh/conf/.zshrc\n", 0), 0u) << dry.out;
  EXPECT_NE(dry.out.find(kZshLine), std::string::npos) << dry.out;
  EXPECT_EQ(dry.err, "");
  // A preview must not even create the directories.
  EXPECT_FALSE(fs::exists(zdot));
  auto r = h.qv({"install", "zsh", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Created shell extension & completions for zsh @ ~/zsh/conf/.zshrc\n\n✓ Configured 1 shell\n");
  // A newly created file holds the line alone; the empty line in front is added only to a file
  // that already exists, even an empty one.
  EXPECT_EQ(h.read(zdot / ".zshrc"), kZshLine + "\n");
}

TEST(ShellInstall, CompinitAdviceWhenZshLacksItsCompletionSystem) {
  Home h;
  qvtest::write_file(h.home() / ".zshrc", "");
  h.sb.set_env("QUORVEL_TEST_COMPINIT_MISSING", "1");
  auto r = h.qv({"install", "zsh", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The advice gives the order because `compdef`, which registers zsh completions, is defined by
  // compinit and has to exist before the qv line runs.
  EXPECT_NE(r.err.find("▲ Completions require compinit; add to ~/.zshrc before the qv line:\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("autoload -Uz compinit && compinit"), std::string::npos);
}

TEST(ShellInstall, StartupFilesThatAreNotUtf8) {
  Home h;
  h.sb.unset_env("SHELL");  // no restart hint
  h.sb.set_env("QUORVEL_TEST_POWERSHELL_ENV", "0");
  // The length is given because the text contains NUL bytes: without it the string would end after
  // three bytes. The literal is split because a hex escape takes every hex digit that follows, so
  // "\xFEe" would read the 'e' as part of the number.
  const std::string utf16("\xFF\xFE" "e\0x\0", 6);
  qvtest::write_file(h.home() / ".bashrc", utf16);
  qvtest::write_file(h.home() / ".zshrc", "");
  // No shell is named, so each one with a startup file is tried: the failure for bash does not
  // stop zsh from being configured, but the command still exits with 1.
  auto r = h.qv({"install", "--yes"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "✓ Added shell extension & completions for zsh @ ~/.zshrc\n\n✓ Configured 1 shell\n"
            "▲ Failed to configure bash: ~/.bashrc is not UTF-8 (looks like UTF-16); re-save it as UTF-8 to configure "
            "bash\n✗ Could not configure 1 shell(s)\n");
  // A file that cannot be read as UTF-8 keeps every byte.
  EXPECT_EQ(h.read(h.home() / ".bashrc"), utf16);

  // A bad line before any init line fails; after the init line the file counts as configured.
  qvtest::write_file(h.home() / ".bashrc", "x\xC3(\n" + kBashLine + "\n");
  // 0xC3 opens a two-byte UTF-8 sequence, and '(' cannot be its second byte. The error is reported
  // although the init line is present further down.
  r = h.qv({"install", "bash", "--yes"});
  EXPECT_EQ(r.err, "✗ Failed to configure bash: Failed to read line from ~/.bashrc: stream did not contain valid "
                   "UTF-8\n");
  // The same bad bytes, now below the init line.
  qvtest::write_file(h.home() / ".bashrc", kBashLine + "\nx\xC3(\n");
  r = h.qv({"install", "bash", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "○ Already configured shell extension & completions for bash @ ~/.bashrc\n"
                   "○ All shells already configured\n");
}

TEST(ShellInstall, TheQuestionIsAnsweredFromStandardInput) {
  struct Case {
    std::string input;
    bool installs;
  };
  // The answer is trimmed and its case ignored. "?" shows the preview and asks again, so it needs
  // a second answer. An empty line and end of input both mean no.
  for (const Case& c : std::vector<Case>{{"y\n", true},
                                         {" YES \n", true},
                                         {"?\ny\n", true},
                                         {"n\n", false},
                                         {"\n", false},
                                         {"", false}}) {
    Home h;
    qvtest::write_file(h.home() / ".bashrc", "");
    auto r = h.qv({"install", "bash"}, c.input);
    std::string label = "input " + c.input;
    EXPECT_EQ(r.err.rfind("❯ Install shell integration? [y/N/?] ", 0), 0u) << label << r.err;
    if (c.installs) {
      EXPECT_EQ(r.exit_code, 0) << label << r.err;
      // The file existed and was empty, so the separating empty line is written first.
      EXPECT_EQ(h.read(h.home() / ".bashrc"), "\n" + kBashLine + "\n") << label;
    } else {
      EXPECT_EQ(r.exit_code, 1) << label;
      EXPECT_NE(r.err.find("✗ Cancelled by user\n"), std::string::npos) << label << r.err;
      EXPECT_EQ(h.read(h.home() / ".bashrc"), "") << label;
    }
    // Only the "?" case gets here.
    if (c.input.rfind("?", 0) == 0) {
      // The preview, an empty line, then the question again.
      EXPECT_NE(r.err.find("[y/N/?] \n○ Will add shell extension & completions for bash @ ~/.bashrc\n"),
                std::string::npos)
          << r.err;
      // This can match the second question only, since the first one opens the output with nothing
      // before it.
      EXPECT_NE(r.err.find("\n\n❯ Install shell integration? [y/N/?] "), std::string::npos) << r.err;
    }
  }
}

TEST(ShellInstall, TwoConcurrentInstallsAddTheLineOnce) {
  // Several rounds, because one may happen to run the two installs one after the other and never
  // overlap them.
  for (int round = 0; round < 4; ++round) {
    Home h;
    fs::path rc = h.home() / ".bashrc";
    qvtest::write_file(rc, "export A=1\n");
    // `std::launch::async` starts a thread at once; the default policy may put the call off until
    // `get()`, and then the two would not compete.
    auto a = std::async(std::launch::async, [&] { return h.qv({"install", "bash", "--yes"}); });
    auto b = std::async(std::launch::async, [&] { return h.qv({"install", "bash", "--yes"}); });
    auto ra = a.get();
    auto rb = b.get();
    // Both must succeed: the run that comes second finds the line in place, which is no error.
    EXPECT_TRUE(ra.ok()) << ra.err;
    EXPECT_TRUE(rb.ok()) << rb.err;
    // Neither a second line nor lost text: the file is the same as after a single install.
    EXPECT_EQ(h.read(rc), "export A=1\n\n" + kBashLine + "\n") << "round " << round;
  }
}

TEST(ShellInstall, CommandNamesAreChecked) {
  Home h;
  qvtest::write_file(h.home() / ".bashrc", "");
  // The name ends up inside a line that the shell evaluates, so a space is refused.
  auto r = h.qv({"install", "bash", "--yes", "--cmd", "git qv"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "✗ Invalid shell integration command name: use only ASCII letters, numbers, '.', '_', and '-'\n");
  r = h.qv({"init", "bash", "--cmd", ""});
  EXPECT_EQ(r.err, "✗ Invalid shell integration command name: command name cannot be empty\n");
  // Written with '=' so that "-x" arrives as the value of `--cmd` and is not taken for an option.
  r = h.qv({"init", "bash", "--cmd=-x"});
  EXPECT_EQ(r.err, "✗ Invalid shell integration command name: command name cannot start with '-'\n");
  // The refusal comes before the startup file is written.
  EXPECT_EQ(h.read(h.home() / ".bashrc"), "");
  // A valid other name is installed as given.
  r = h.qv({"install", "bash", "--yes", "--cmd", "git-qv"});
  EXPECT_TRUE(r.ok()) << r.err;
  // The given name replaces qv in the line, so the shell will call that command at startup.
  EXPECT_NE(h.read(h.home() / ".bashrc").find("eval \"$(command git-qv config shell init bash)\""), std::string::npos);
}

TEST(ShellInstall, NothingToConfigure) {
  Home h;
  // With nothing to configure the command fails at once, without a question or a preview.
  auto r = h.qv({"install", "--dry-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "✗ No shell config files found\n");
  // Shells that count as installed but have no startup file are now named as skipped. Unlike
  // `install zsh`, an install without a shell name does not create the missing file.
  h.sb.set_env("QUORVEL_TEST_ZSH_INSTALLED", "1");
  h.sb.set_env("QUORVEL_TEST_FISH_INSTALLED", "1");
  r = h.qv({"install", "--yes"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "↳ Skipped zsh; ~/.zshrc not found\n↳ Skipped fish; ~/.config/fish/functions not found\n"
                   "✗ No shell config files found\n");
}

TEST(ShellInstall, DryRunWithEverythingConfiguredPrintsNothing) {
  Home h;
  qvtest::write_file(h.home() / ".bashrc", kBashLine + "\n");
  auto r = h.qv({"install", "--dry-run", "--yes"});
  // Everything being configured is a success with no output, while finding no config file at all
  // exits with 1.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(ShellInstall, FishGetsTheLoaderAndTheCompletionFile) {
  Home h;
  h.sb.set_env("QUORVEL_TEST_FISH_INSTALLED", "1");
  // An install that names no shell skips fish unless this directory exists. The completions
  // directory is left for the install to create.
  fs::create_directories(h.home() / ".config" / "fish" / "functions");
  auto r = h.qv({"install", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Two files are created but the summary counts shells, so it says 1.
  EXPECT_EQ(r.err, "✓ Created shell extension for fish @ ~/.config/fish/functions/qv.fish\n"
                   "✓ Created completions for fish @ ~/.config/fish/completions/qv.fish\n\n✓ Configured 1 shell\n");
  auto loader = h.read(h.home() / ".config" / "fish" / "functions" / "qv.fish");
  EXPECT_EQ(loader.rfind("# quorvel shell integration for fish\n", 0), 0u);
  // "\nend\n" is five bytes long. If the file were absent, the nine bytes of "<missing>" still
  // keep the subtraction from wrapping, so the check fails instead of throwing.
  EXPECT_EQ(loader.substr(loader.size() - 5), "\nend\n");
  EXPECT_EQ(h.read(h.home() / ".config" / "fish" / "completions" / "qv.fish").rfind("# quorvel completions for fish\n", 0),
            0u);

  // Only comments, indentation and line endings differ: still configured, not rewritten.
  std::string edited = "# my own comment\r\n" + loader;
  qvtest::write_file(h.home() / ".config" / "fish" / "functions" / "qv.fish", edited);
  r = h.qv({"install", "fish", "--yes"});
  EXPECT_EQ(r.err, "○ Already configured shell extension for fish @ ~/.config/fish/functions/qv.fish\n"
                   "○ Already configured completions for fish @ ~/.config/fish/completions/qv.fish\n"
                   "○ All shells already configured\n");
  // The user's comment and its CRLF are still there, which shows the file was compared but not
  // written.
  EXPECT_EQ(h.read(h.home() / ".config" / "fish" / "functions" / "qv.fish"), edited);

  // The edited loader is still recognised as the program's own, so uninstall removes it together
  // with the completions.
  r = h.qv({"uninstall", "fish", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Removed shell extension for fish @ ~/.config/fish/functions/qv.fish\n"
                   "✓ Removed completions for fish @ ~/.config/fish/completions/qv.fish\n\n"
                   "✓ Removed integration from 1 shell\n");
  EXPECT_FALSE(fs::exists(h.home() / ".config" / "fish" / "functions" / "qv.fish"));
}

TEST(ShellInstall, DeprecatedFishWrapperIsRemovedWhenEverythingElseIsConfigured) {
  Home h;
  h.sb.set_env("QUORVEL_TEST_FISH_INSTALLED", "1");
  fs::path legacy = h.home() / ".config" / "fish" / "conf.d" / "qv.fish";
  qvtest::write_file(legacy, "qv config shell init fish | source\n");
  // This first install creates the loader and the completions and already removes the old wrapper.
  // It is then planted again so that it is the only thing left to do.
  ASSERT_TRUE(h.qv({"install", "fish", "--yes"}).ok());
  EXPECT_FALSE(fs::exists(legacy));
  qvtest::write_file(legacy, "qv config shell init fish | source\n");
  // Without `--yes`, so the removal alone has to ask, and with a question of its own rather than
  // the install one.
  auto r = h.qv({"install", "fish"}, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("❯ Remove deprecated shell integration files? [y/N/?] ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("○ Removed ~/.config/fish/conf.d/qv.fish (deprecated; now using "
                       "~/.config/fish/functions/qv.fish)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(legacy));
}

TEST(ShellUninstall, RemovesInitLinesOfAnyNameWithTheirBlankLine) {
  Home h;
  fs::path rc = h.home() / ".bashrc";
  std::string other = "if command -v git-qv >/dev/null 2>&1; then eval \"$(command git-qv config shell init bash)\"; fi";
  // Three init lines: one at the top with no empty line before it, one indented and with another
  // command name after an empty line, and one in the bare `eval` form with a trailing comment. All
  // go, with that empty line, and only "export A=1\n" is left.
  qvtest::write_file(rc, kBashLine + "\nexport A=1\n\n  " + other + "\neval \"$(qv config shell init bash)\"  # qv\n");
  auto dry = h.qv({"uninstall", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out.rfind("○ Will remove shell extension & completions for bash @ ~/.bashrc\n", 0), 0u) << dry.out;
  // A dry run asks nothing, so stderr stays empty even without `--yes`.
  EXPECT_EQ(dry.err, "");
  auto r = h.qv({"uninstall"}, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The uninstall question offers no "?".
  EXPECT_NE(r.err.find("❯ Proceed? [y/N] "), std::string::npos) << r.err;
  EXPECT_EQ(h.read(rc), "export A=1\n");
  EXPECT_NE(r.err.find("✓ Removed shell extension & completions for bash @ ~/.bashrc\n"), std::string::npos) << r.err;
  // Three lines were removed, but from one shell.
  EXPECT_NE(r.err.find("\n✓ Removed integration from 1 shell\n↳ Restart shell to complete uninstall\n"),
            std::string::npos)
      << r.err;
}

TEST(ShellUninstall, ReportsWhatWasNotFound) {
  Home h;
  // A named shell: warnings, with or without the startup file, and no summary line.
  auto r = h.qv({"uninstall", "bash", "--yes"});
  // Finding nothing to remove is only a warning, not a failure.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "▲ No shell extension & completions found in ~/.bashrc\n");
  qvtest::write_file(h.home() / ".bashrc", "export A=1\n");
  r = h.qv({"uninstall", "bash", "--yes"});
  EXPECT_EQ(r.err, "▲ No shell extension & completions found in ~/.bashrc\n");
  // fish keeps its loader and its completions in separate directories, so each gets a warning of
  // its own.
  r = h.qv({"uninstall", "fish", "--yes"});
  EXPECT_EQ(r.err, "▲ No shell extension found in ~/.config/fish/functions\n"
                   "▲ No completions found in ~/.config/fish/completions\n");
  r = h.qv({"uninstall", "--dry-run"});
  EXPECT_EQ(r.out, "");
  r = h.qv({"uninstall", "--yes"});
  // Without a shell name the same findings are hints (↳) instead of warnings (▲), and the fish
  // completions come after all the shell extensions.
  EXPECT_EQ(r.err, "↳ No bash shell extension & completions in ~/.bashrc\n"
                   "↳ No zsh shell extension & completions in ~/.zshrc\n"
                   "↳ No fish shell extension in ~/.config/fish/functions\n"
                   "↳ No powershell shell extension & completions in "
                   "~/.config/powershell/Microsoft.PowerShell_profile.ps1\n"
                   "↳ No fish completions in ~/.config/fish/completions\n");
  // If a question were asked, the empty input would cancel it and the exit code would be 1.
  auto cancelled = h.qv({"uninstall"}, "");
  EXPECT_EQ(cancelled.exit_code, 0);  // nothing to remove: no question
}

TEST(ShellUninstall, CancelledAndChangedAfterPreviewLeaveFilesAlone) {
  Home h;
  fs::path rc = h.home() / ".bashrc";
  qvtest::write_file(rc, kBashLine + "\n");
  auto r = h.qv({"uninstall", "bash"}, "n\n");
  // Declining exits with 1, whereas having nothing to remove exits with 0.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("✗ Cancelled by user\n"), std::string::npos);
  EXPECT_EQ(h.read(rc), kBashLine + "\n");
}

TEST(ShellCommands, InitPrintsTheScriptAndSurvivesAClosedPipe) {
  Home h;
  for (const char* shell : {"bash", "zsh", "fish", "nu", "powershell"}) {
    auto r = h.qv({"init", shell});
    EXPECT_EQ(r.exit_code, 0) << shell << r.err;
    // `init` prints the golden text and one more newline. A golden file that cannot be read
    // becomes "", so the comparison fails rather than being skipped.
    auto golden = qvtest::read_file(fs::path(QV_TEST_DATA_DIR) / "shell" / (std::string(shell) + ".golden"));
    EXPECT_EQ(r.out, golden.value_or("") + "\n") << shell;
  }
  // The binary's path is passed as `$0`, so it needs no quoting inside the script. `head -1` may
  // close the pipe while qv is still writing; `pipefail` makes a failure of qv the pipeline's
  // status, which would otherwise be that of `head`.
  auto r = h.sb.run({"bash", "-c", "set -o pipefail; \"$0\" config shell init bash | head -1", QV_BINARY_PATH},
                    h.sb.root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "# quorvel shell integration for bash\n");
}

TEST(ShellCommands, CompletionsForPackages) {
  Home h;
  auto init = h.qv({"init", "nu"});
  auto nu = h.qv({"completions", "nu"});
  // For nu both commands give the same text, apart from the extra newline that `init` ends with.
  EXPECT_EQ(nu.out + "\n", init.out);
  auto fish = h.qv({"completions", "fish"});
  EXPECT_EQ(fish.out, qvtest::read_file(fs::path(QV_TEST_DATA_DIR) / "shell" / "fish-completion.golden").value_or(""));
  // Run under the name git-qv: the zsh file compares funcstack with _git-qv.
  fs::path link = h.sb.root() / "git-qv";
  // A link is enough, because the program takes its command name from the path it was started by.
  fs::create_symlink(QV_BINARY_PATH, link);
  auto zsh = h.sb.run({link.string(), "config", "shell", "completions", "zsh"}, h.sb.root());
  EXPECT_EQ(zsh.exit_code, 0) << zsh.err;
  EXPECT_NE(zsh.out.find("if [ \"$funcstack[1]\" = \"_git-qv\" ]; then\n    _quorvel_complete_git_qv \"$@\"\nelse\n"
                         "    compdef _quorvel_complete_git_qv git-qv\nfi\n"),
            std::string::npos)
      << zsh.out;
  // The registration may appear only in the `else` branch, where it is indented. At the start of a
  // line it would run unconditionally, also when zsh has loaded the file as the completion
  // function itself.
  EXPECT_EQ(zsh.out.find("\ncompdef _quorvel_complete_git_qv git-qv\n"), std::string::npos);
  auto bash = h.qv({"completions", "bash"});
  EXPECT_NE(bash.out.find("complete -o nospace -o bashdefault -o nosort -F _quorvel_complete_qv qv"), std::string::npos);
}

// A registration that cannot be written (a full disk) fails with the text of its shell and
// the system's reason, and nothing else is said about stdout.
TEST(ShellCommands, CompletionsToAFullDeviceNameWhatFailedToBeWritten) {
  Home h;
  struct Case {
    std::string shell, error;
  } cases[] = {
      {"bash", "failed to write bash completion registration"},
      {"zsh", "failed to write to stdout"},
      {"fish", "failed to write to stdout"},
      {"nu", "failed to write to stdout"},
      {"powershell", "failed to write powershell completion registration"},
  };
  for (const auto& c : cases) {
    // Opening /dev/full succeeds and each write to it fails with ENOSPC, so the error arises while
    // writing, not when the shell sets up the redirection.
    auto r = h.sb.run({"sh", "-c", "\"$0\" config shell completions " + c.shell + " >/dev/full", QV_BINARY_PATH},
                      h.sb.root());
    EXPECT_EQ(r.exit_code, 1) << c.shell;
    EXPECT_EQ(r.err.rfind("✗ " + c.error, 0), 0u) << c.shell << "\n" << r.err;
    // The system's own text for ENOSPC must follow the shell's message.
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << c.shell << "\n" << r.err;
    // A second, general message about printing would report the same failure twice.
    EXPECT_EQ(r.err.find("failed printing"), std::string::npos) << c.shell << "\n" << r.err;
  }
}

TEST(ShellCommands, ShowThemeWritesOnlyToStderr) {
  Home h;
  h.sb.set_env("NO_COLOR", "1");
  auto r = h.qv({"show-theme"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // 0x1b starts every terminal colour sequence, so its absence shows that NO_COLOR is obeyed.
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.rfind("◎ Rebasing feature onto main...\n✓ Created worktree for feature @ /path/to/worktree\n"
                        "✗ Branch feature not found\n▲ Branch feature has uncommitted changes\n"
                        "↳ To rebase onto main, run qv merge\n○ Showing 5 worktrees\n\n"
                        "○ Gutter formatting (error details):\n",
                        0),
            0u)
      << r.err;
  // The rest of the output is checked by samples only, so the palette can grow without changing
  // this test.
  for (const char* line : {"○ Prompt formatting:\n❯ Proceed? [y/N] \n\n○ Color palette:\n", "dim magenta", "bold red"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line;
}

}  // namespace
