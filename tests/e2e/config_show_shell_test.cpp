// The SHELL INTEGRATION section of `qv config show` over startup-file fixtures: the status
// line, the diagnostic block, each shell's line, stray mentions, bypassing aliases and the
// hints, each written once.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/config_show.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

// Writes startup files into a fresh home directory, runs the report and compares the whole SHELL
// INTEGRATION section with literal text. The table test drives most states: each case gives files,
// environment and expected body, and placeholders are filled in once the sandbox paths are known.
// Two further tests start qv through symbolic links, because the section also depends on the name
// the program was started by. The constants are the init lines and hints that several cases share;
// an init line is both written to a file and expected back in the report.
const std::string kBash = "if command -v qv >/dev/null 2>&1; then eval \"$(command qv config shell init bash)\"; fi";
const std::string kBashExe =
    "if command -v qv.exe >/dev/null 2>&1; then eval \"$(command qv.exe config shell init bash)\"; fi";
const std::string kZsh = "if command -v qv >/dev/null 2>&1; then eval \"$(command qv config shell init zsh)\"; fi";
// Stands in conf.d in its case, the older place for fish, so it is reported as deprecated.
const std::string kFish = "if type -q qv; command qv config shell init fish | source; end";
const std::string kInstallHint = "↳ To configure, run qv config shell install\n";
const std::string kVerify = "↳ To verify wrapper loaded: type qv\n";
const std::string kInitHelp = "↳ To see recognized initialization lines, run qv config shell init --help\n";

// Paths in `files` are relative to the home directory and may contain directories. `env` is added
// to the sandbox's own environment, where the value <cd-file> is replaced by a path inside the
// sandbox.
struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // below the home directory
  std::map<std::string, std::string> env;
  std::string body;  // the section after its heading; <diag> stands for the diagnostic block
};

// Valid while $SHELL is /bin/bash in the run. The case that empties SHELL therefore writes its
// block out and uses <qv> for the program alone.
std::string diag(const std::string& invoked) { return "  Invoked as: " + invoked + "\n  $SHELL: /bin/bash\n"; }

TEST(ConfigShowShell, SectionOverStartupFiles) {
  // Line numbers in the expected text count from 1 in the fixture: with an export first, the bash
  // line is found at ~/.bashrc:2. An active wrapper drops the diagnostic block and the verify
  // hint. Two init lines in one file give one heading with both lines below it, located by the
  // first. In the file that has the init line, the alias gets only the alias warning; in .profile,
  // which has none, it is also reported as a stray mention.
  const std::vector<Case> cases = {
      {"nothing configured", {}, {}, "▲ Shell integration not configured\n" + kInstallHint + "<diag>"},
      {"bash configured, wrapper active",
       {{".bashrc", "export A=1\n" + kBash + "\n"}},
       {{"QUORVEL_DIRECTIVE_CD_FILE", "<cd-file>"}},
       "○ Shell integration active\n\n○ bash: Already configured shell extension & completions @ ~/.bashrc:2\n  " +
           kBash + "\n"},
      {"bash configured, wrapper not active",
       {{".bashrc", kBash + "\n"}},
       {},
       "▲ Shell integration not active\n<diag>\n○ bash: Already configured shell extension & completions @ "
       "~/.bashrc:1\n  " + kBash + "\n" + kVerify},
      {"bashrc without the line",
       {{".bashrc", "export A=1\n"}},
       {},
       "▲ Shell integration not configured\n" + kInstallHint +
           "<diag>\n○ bash: Not configured shell extension & completions\n"},
      {"wrapper active, the startup file lacks the line",
       {{".bashrc", "export A=1\n"}},
       {{"QUORVEL_DIRECTIVE_CD_FILE", "<cd-file>"}},
       "○ Shell integration active\n\n○ bash: Configured shell extension & completions (not found in ~/.bashrc)\n"},
      {"init lines naming qv.exe",
       {{".bashrc", kBashExe + "\n# again\n" + kBashExe + "\n"}},
       {},
       "▲ Shell integration not active\n<diag>\n○ bash: Already configured shell extension & completions @ "
       "~/.bashrc:1\n  " + kBashExe + "\n  " + kBashExe +
           "\n↳ Creates shell function qv. Aliases should use qv, not qv.exe\n" + kVerify},
      {"a mention in another file than the configured one",
       {{".zshrc", kZsh + "\n"}, {".bash_profile", "# setup\nexport PATH=$PATH:~/bin; qv list\n"}},
       {{"QUORVEL_TEST_COMPINIT_CONFIGURED", "1"}},
       "▲ Shell integration not active\n<diag>\n○ zsh: Already configured shell extension & completions @ "
       "~/.zshrc:1\n  " + kZsh + "\n▲ Found qv outside a recognized initialization line @ ~/.bash_profile:2:\n"
       "  export PATH=$PATH:~/bin; qv list\n" + kInitHelp},
      {"an alias that calls the program file",
       {{".zshrc", kZsh + "\nalias q='C:/tools/qv.exe'\n"}},
       {{"QUORVEL_TEST_COMPINIT_CONFIGURED", "1"}},
       "▲ Shell integration not active\n<diag>\n○ zsh: Already configured shell extension & completions @ "
       "~/.zshrc:1\n  " + kZsh + "\n▲ Alias q bypasses shell integration — won't auto-cd\n"
       "  alias q='C:/tools/qv.exe'\n↳ Change to alias q=\"qv\" @ ~/.zshrc:2\n"},
      {"the same alias in a file without an init line",
       {{".zshrc", kZsh + "\n"}, {".profile", "alias q='/opt/qv.exe'\n"}},
       {{"QUORVEL_TEST_COMPINIT_CONFIGURED", "1"}},
       "▲ Shell integration not active\n<diag>\n○ zsh: Already configured shell extension & completions @ "
       "~/.zshrc:1\n  " + kZsh + "\n▲ Found qv outside a recognized initialization line @ ~/.profile:1:\n"
       "  alias q='/opt/qv.exe'\n↳ Note: qv.exe creates shell function qv. Aliases should use qv, not qv.exe\n"
       "▲ Alias q bypasses shell integration — won't auto-cd\n  alias q='/opt/qv.exe'\n"
       "↳ Change to alias q=\"qv\" @ ~/.profile:1\n" + kInitHelp},
      {"zsh without its completion system",
       {{".zshrc", kZsh + "\n"}},
       {{"QUORVEL_TEST_COMPINIT_MISSING", "1"}},
       "▲ Shell integration not active\n<diag>\n○ zsh: Already configured shell extension & completions @ "
       "~/.zshrc:1\n  " + kZsh + "\n▲ Completions won't work; add to ~/.zshrc before the qv line:\n"
       "  autoload -Uz compinit && compinit\n"},
      {"a fish wrapper with other content",
       {{".config/fish/functions/qv.fish", "function qv\nend\n"}},
       {},
       "▲ Shell integration not active\n<diag>\n▲ fish: Outdated shell extension @ ~/.config/fish/functions/qv.fish\n" +
           kInstallHint},
      {"only the older fish file",
       {{".config/fish/conf.d/qv.fish", kFish + "\n"}},
       {},
       "▲ Shell integration not active\n<diag>\n○ fish: Shell extension @ ~/.config/fish/conf.d/qv.fish "
       "(deprecated; now ~/.config/fish/functions/qv.fish)\n" + kInstallHint},
      {"facts of the diagnostic block",
       {},
       {{"SHELL", ""}, {"GIT_EXEC_PATH", ""}, {"QUORVEL_TEST_PARENT_SHELL", "-zsh"}},
       "▲ Shell integration not configured\n" + kInstallHint +
           "  Invoked as: <qv>\n  Detected shell: zsh (process tree)\n  Git subcommand: yes (GIT_EXEC_PATH set)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, since startup files left from one case would be scanned in the
    // next.
    qvtest::ShowSandbox sb;
    for (const auto& [file, text] : c.files) qvtest::write_file(sb.home() / file, text);
    // The directive file's path is known only now, so the table holds a placeholder for it.
    // Setting the variable is what makes the wrapper count as active.
    for (const auto& [key, value] : c.env)
      sb.set_env(key, value == "<cd-file>" ? (sb.root() / "cd-target").string() : value);
    auto r = sb.show({}, sb.root());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The report repeats the path by which the program was started.
    std::string invoked = QV_BINARY_PATH;
    std::string body = c.body;
    // 6 and 4 are the placeholder lengths. Only the first occurrence is replaced, so a body may
    // contain each of them once.
    if (auto at = body.find("<diag>"); at != std::string::npos) body.replace(at, 6, diag(invoked));
    if (auto at = body.find("<qv>"); at != std::string::npos) body.replace(at, 4, invoked);
    std::string report = r.out;
    auto start = report.find("SHELL INTEGRATION\n");
    // Matches at the blank line before OTHER, so the cut keeps the newline that ends the section's
    // last line and leaves out the separator.
    auto end = report.find("\nOTHER\n");
    // Has to stop the test: substr with npos as its start would throw.
    ASSERT_NE(start, std::string::npos) << report;
    // Equality over the whole section, so a hint printed twice or a warning too many fails as
    // well.
    EXPECT_EQ(report.substr(start, end - start), "SHELL INTEGRATION\n" + body);
    // The section only reads.
    EXPECT_FALSE(fs::exists(sb.home() / ".config" / "fish" / "functions" / "qv.fish") &&
                 !c.files.count(".config/fish/functions/qv.fish"));
  }
}

TEST(ConfigShowShell, AnInvalidCommandNameEndsTheSectionWithAHint) {
  qvtest::ShowSandbox sb;
  // The space makes the name unfit for a shell function, and the link lets the same binary run
  // under it.
  fs::path link = sb.root() / "my qv";
  fs::create_symlink(QV_BINARY_PATH, link);
  // run() takes the full command line, which is needed to start qv by the link's path.
  auto r = sb.run({link.string(), "config", "show"}, sb.root());
  // An unusable name is no error of the command: the section gives its hint and the report goes
  // on.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto start = r.out.find("SHELL INTEGRATION\n");
  ASSERT_NE(start, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(start, r.out.find("\nOTHER\n") - start),
            "SHELL INTEGRATION\n↳ Could not determine shell status: Invalid shell integration command name: use only "
            "ASCII letters, numbers, '.', '_', and '-'\n");
  // OTHER names the program as it was invoked.
  EXPECT_NE(r.out.find("\nOTHER\n○ my qv: "), std::string::npos) << r.out;
}

TEST(ConfigShowShell, StartedByItsBareNameTheExecutableIsNamed) {
  qvtest::ShowSandbox sb;
  // Holds nothing but the link, so putting it first on PATH changes only what the name qv finds.
  fs::path bin = sb.root() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(QV_BINARY_PATH, bin / "qv");
  sb.set_env("PATH", bin.string() + ":" + sb.env()["PATH"]);
  // bash -c "qv …" starts it with argv[0] "qv", from a directory without a file of that name.
  auto r = sb.run({"bash", "-c", "qv config show"}, sb.root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The second line appears because the bare name does not tell which file runs. canonical()
  // resolves the link, so the report has to name the binary itself and not bin/qv.
  EXPECT_NE(r.out.find("  Invoked as: qv\n  Running from: " + fs::canonical(QV_BINARY_PATH).string() + "\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
