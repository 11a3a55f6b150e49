// Init lines in startup files, in the current and the older forms, and the scan that
// `config show` reports.
#include <gtest/gtest.h>

#include "shell/detection.hpp"
#include "shell/paths.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using qv::shell::Shell;
namespace detection = qv::shell::detection;

// A row without a command stands for a line that must be rejected, and its shell and current
// values are then not compared. The rejected rows cover a --cmd value that differs from the
// invoked name, a two-word command other than the git form, a bash line without its eval, a
// commented line and an unknown shell.
TEST(InitLines, CurrentAndOlderFormsAreRecognised) {
  struct Row {
    std::string line;
    std::optional<std::string> command;  // none: not an init line
    Shell shell;
    // False in the PowerShell row that lacks "| Out-String": that older form is still recognised,
    // but reported as out of date.
    bool current;
  };
  const std::vector<Row> rows{
      {"eval \"$(qv config shell init bash)\"  # qv", "qv", Shell::Bash, true},
      {"  eval \"$(command qv config shell init zsh)\"", "qv", Shell::Zsh, true},
      {"if command -v git-qv >/dev/null 2>&1; then eval \"$(command git-qv config shell init zsh)\"; fi", "git-qv",
       Shell::Zsh, true},
      {"eval \"$(git qv config shell init bash)\"", "git qv", Shell::Bash, true},
      {"eval \"$(qv config shell init bash --cmd=qv)\"", "qv", Shell::Bash, true},
      {"eval \"$(qv config shell init bash --cmd=other)\"", std::nullopt, Shell::Bash, true},
      {"eval \"$(q v config shell init bash)\"", std::nullopt, Shell::Bash, true},
      {"if type -q qv; command qv config shell init fish | source; end", "qv", Shell::Fish, true},
      {"qv config shell init fish | source", "qv", Shell::Fish, true},
      {"qv config shell init nu | save -f ($nu.vendor-autoload-dirs | last | path join qv.nu)", "qv", Shell::Nu, true},
      {"Invoke-Expression (& qv config shell init powershell | Out-String)", "qv", Shell::Powershell, true},
      {"Invoke-Expression (& qv config shell init powershell)", "qv", Shell::Powershell, false},
      {"qv config shell init bash", std::nullopt, Shell::Bash, true},
      {"# eval \"$(qv config shell init bash)\"", std::nullopt, Shell::Bash, true},
      {"eval \"$(qv config shell init tcsh)\"", std::nullopt, Shell::Bash, true},
  };
  for (const auto& row : rows) {
    auto m = detection::parse_init_line(row.line);
    // This has to be an ASSERT, because the lines below dereference both optionals. A recognised
    // line without an expected command would otherwise read an empty one.
    ASSERT_EQ(m.has_value(), row.command.has_value()) << row.line;
    if (!m) continue;
    EXPECT_EQ(m->command, *row.command) << row.line;
    EXPECT_EQ(m->shell, row.shell) << row.line;
    EXPECT_EQ(m->current, row.current) << row.line;
  }
}

// Matching is parsing plus a comparison of names that is looser than equality: "git qv" answers to
// "git-qv" and "qv.exe" answers to "qv". A line for a different command gives no shell.
TEST(InitLines, MatchingAGivenCommandName) {
  EXPECT_EQ(detection::match_init_line("eval \"$(git qv config shell init bash)\"", "git-qv"), Shell::Bash);
  EXPECT_EQ(detection::match_init_line("eval \"$(qv.exe config shell init bash)\"", "qv"), Shell::Bash);
  EXPECT_EQ(detection::match_init_line("eval \"$(qv config shell init bash)\"", "git-qv"), std::nullopt);
  // Recognised but out of date: not configured.
  EXPECT_EQ(detection::match_init_line("Invoke-Expression (& qv config shell init powershell)", "qv"), std::nullopt);
  // Round trip: whatever init_line writes for a shell must be recognised as current for that same
  // shell. A change to the generated text that the parser does not follow fails here. The
  // underscore also checks that such names are read whole.
  for (Shell s : qv::shell::kAllShells)
    EXPECT_EQ(detection::match_init_line(qv::shell::init_line(s, "my_qv"), "my_qv"), s);
}

// A mention needs a word boundary on both sides. "(", "=" and a space are boundaries, while a
// letter, an underscore, a leading dash and the non-ASCII "é" are not, so none of the five words
// in the third check counts.
TEST(InitLines, WordMentionsAndBypassingAliases) {
  EXPECT_TRUE(detection::mentions_word("cd $(qv switch -x pwd)", "qv"));
  EXPECT_TRUE(detection::mentions_word("x=qv", "qv"));
  EXPECT_FALSE(detection::mentions_word("qvx qv_ -qv aqv éqv", "qv"));
  EXPECT_TRUE(detection::mentions_word("aqv qv", "qv"));  // each occurrence is tried

  struct Row {
    std::string line;
    // None means that the alias is not reported. A plain "qv" target is not, while the same
    // program named by a path or with ".exe" is, and the case of the name does not matter, as
    // "QV.exe" shows.
    std::optional<std::string> name;
  };
  for (const auto& row : std::vector<Row>{{"alias w=qv", std::nullopt},
                                          {"alias w='C:/tools/QV.exe switch'", "w"},
                                          {"alias w=qv.exe", "w"},
                                          {"alias  ww = \"/usr/local/bin/qv\" list", "ww"},
                                          {"alias w=/usr/bin/qvx", std::nullopt},
                                          {"alias w='unclosed", std::nullopt},
                                          {"alias w=", std::nullopt},
                                          {"alias noequals", std::nullopt}}) {
    // The 3 is an arbitrary line number that must come back unchanged in the result.
    auto alias = detection::bypass_alias(row.line, row.line, 3, "qv");
    ASSERT_EQ(alias.has_value(), row.name.has_value()) << row.line;
    if (alias) {
      EXPECT_EQ(alias->name, *row.name) << row.line;
      // The target holds the program without its arguments: "C:/tools/QV.exe switch" must lose "
      // switch".
      EXPECT_EQ(alias->target.find(' '), std::string::npos) << row.line;
      EXPECT_EQ(alias->line_number, 3u);
    }
  }
}

TEST(ConfigScan, FindsInitLinesMentionsAndAliasesOncePerFile) {
  qvtest::Sandbox sb;
  // With a ZDOTDIR inherited from the developer's session, the zsh file would be looked for
  // outside the sandbox's home.
  sb.unset_env("ZDOTDIR");
  sb.set_env("QUORVEL_TEST_NU_VENDOR_AUTOLOAD_DIR", "");
  sb.enter();
  qvtest::write_file(sb.home() / ".zshrc",
                     "# qv switch\n"
                     "if command -v qv >/dev/null 2>&1; then eval \"$(command qv config shell init zsh)\"; fi\r\n"
                     "cd $(qv switch -x pwd)\n"
                     "alias w=qv.exe\n"
                     "\xFF\xFE bad qv line\n"
                     "alias x=qv\n");
  // A startup file that exists but does not name the command must add no entry, hence the single
  // scan expected below.
  qvtest::write_file(sb.home() / ".profile", "export PATH\n");
  auto scans = detection::scan_shell_configs("qv");
  ASSERT_TRUE(scans.ok());
  ASSERT_EQ(scans->size(), 1u);  // ~/.zshrc once, though it is two candidates
  const auto& scan = scans->front();
  EXPECT_EQ(scan.path, sb.home() / ".zshrc");
  ASSERT_EQ(scan.init_lines.size(), 1u);
  EXPECT_EQ(scan.init_lines[0].line_number, 2u);
  ASSERT_EQ(scan.mentions.size(), 3u);
  EXPECT_EQ(scan.mentions[0].line_number, 3u);
  EXPECT_EQ(scan.mentions[2].line_number, 6u);
  ASSERT_EQ(scan.aliases.size(), 1u);
  EXPECT_EQ(scan.aliases[0].target, "qv.exe");
  EXPECT_EQ(scan.aliases[0].line_number, 4u);
}

TEST(ShellPaths, LocationsFollowTheEnvironment) {
  qvtest::Sandbox sb;
  sb.set_env("XDG_CONFIG_HOME", "relative/dir");  // ignored: not absolute
  sb.set_env("ZDOTDIR", (sb.root() / "zdot").string());
  // The space and the newline around the path must be trimmed, since the expected directories
  // below have neither.
  sb.set_env("QUORVEL_TEST_NU_VENDOR_AUTOLOAD_DIR", " " + (sb.root() / "vendor").string() + "\n");
  sb.unset_env("APPDATA");
  sb.enter();
  const fs::path home = sb.home();
  EXPECT_EQ(qv::shell::fish_config_dir(home), home / ".config" / "fish");
  // ZDOTDIR replaces the home directory as the place of .zshrc, it does not add a second
  // candidate.
  EXPECT_EQ(qv::shell::rc_files(Shell::Zsh, home), std::vector<fs::path>{sb.root() / "zdot" / ".zshrc"});
  EXPECT_EQ(qv::shell::rc_files(Shell::Powershell, home),
            std::vector<fs::path>{home / ".config" / "powershell" / "Microsoft.PowerShell_profile.ps1"});
  EXPECT_TRUE(qv::shell::rc_files(Shell::Fish, home).empty());
  EXPECT_EQ(*qv::shell::legacy_fish_conf_d_path("qv"), home / ".config" / "fish" / "conf.d" / "qv.fish");
  EXPECT_EQ(*qv::shell::fish_completion_path("git-qv"), home / ".config" / "fish" / "completions" / "git-qv.fish");
  // The vendor directory, then the configuration directories (the XDG one equals the home one here).
  EXPECT_EQ(qv::shell::nushell_autoload_dirs(home),
            (std::vector<fs::path>{sb.root() / "vendor", home / ".config" / "nushell" / "vendor" / "autoload"}));
  // The paths follow nushell_autoload_dirs in the same order, with "qv.nu" added to each
  // directory.
  EXPECT_EQ(*qv::shell::config_paths(Shell::Nu, "qv"),
            (std::vector<fs::path>{sb.root() / "vendor" / "qv.nu",
                                   home / ".config" / "nushell" / "vendor" / "autoload" / "qv.nu"}));
}

// The answer is read by line: first the vendor autoload directory, then the default configuration
// directory. A carriage return and spaces around a path are dropped.
TEST(ShellPaths, NushellAnswerAndMissingHome) {
  auto dirs = qv::shell::nushell_dirs_from_output("/v/autoload\r\n /cfg \n");
  EXPECT_EQ(dirs.vendor_autoload_dir, fs::path("/v/autoload"));
  EXPECT_EQ(dirs.default_config_dir, fs::path("/cfg"));
  // A blank answer must leave both fields unset. An empty path in their place would pass for a
  // real directory.
  auto none = qv::shell::nushell_dirs_from_output("\n");
  EXPECT_FALSE(none.vendor_autoload_dir);
  EXPECT_FALSE(none.default_config_dir);
  EXPECT_EQ(qv::shell::home_dir_error().message(),
            "Cannot determine home directory. Set $HOME (Unix) or $USERPROFILE (Windows)");
}

}  // namespace
