// The integration scripts are fixed texts with the command name filled in: byte for byte
// what the golden files hold, and the name lands in every place that forms an identifier.
#include <gtest/gtest.h>

#include "shell/scripts.hpp"
#include "support/sandbox.hpp"

namespace {

using qv::shell::Shell;

// A golden file that cannot be read is reported here by name. The empty text returned then lets
// the caller go on to its remaining rows.
std::string golden(const std::string& name) {
  auto text = qvtest::read_file(std::filesystem::path(QV_TEST_DATA_DIR) / "shell" / (name + ".golden"));
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

// The comparison is exact, so a deliberate change to a script, even in its whitespace, needs the
// same change in its golden file.
TEST(ShellScripts, EveryTextMatchesItsGoldenFile) {
  struct Row {
    const char* golden;
    std::string text;
  };
  for (const Row& row : std::vector<Row>{
           {"bash", qv::shell::emit_init_script({Shell::Bash, "qv"})},
           {"zsh", qv::shell::emit_init_script({Shell::Zsh, "qv"})},
           {"fish", qv::shell::emit_init_script({Shell::Fish, "qv"})},
           {"nu", qv::shell::emit_init_script({Shell::Nu, "qv"})},
           {"powershell", qv::shell::emit_init_script({Shell::Powershell, "qv"})},
           {"fish-loader", qv::shell::fish_lazy_loader_text("qv")},
           {"fish-completion", qv::shell::fish_completion_text("qv")},
       })
    EXPECT_EQ(row.text, golden(row.golden)) << row.golden;
}

TEST(ShellScripts, TheSameNameAlwaysGivesTheSameBytesAndNoTrailingNewline) {
  for (Shell s : qv::shell::kAllShells) {
    auto a = qv::shell::emit_init_script({s, "qv"});
    EXPECT_EQ(a, qv::shell::emit_init_script({s, "qv"}));
    // Stops before back(), which is undefined on an empty string.
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a.back(), '\n') << qv::shell::display_name(s);
    // Searching for the start of the marker catches whatever may follow "@CMD" in a longer marker.
    EXPECT_EQ(a.find("@CMD"), std::string::npos) << "unfilled marker in " << qv::shell::display_name(s);
  }
  EXPECT_EQ(qv::shell::fish_lazy_loader_text("qv").back(), 'd');  // "end", no newline
}

// The dash is kept where the shell accepts it, as in the bash function git-qv and in
// _git-qv_lazy_complete. It becomes an underscore in the cleanup owner and in
// _quorvel_complete_git_qv. The lazy loader and the registration have to agree on that last name,
// or the loaded completion would not be found.
TEST(ShellScripts, DashedNamesFormIdentifiersWithUnderscores) {
  auto bash = qv::shell::emit_init_script({Shell::Bash, "git-qv"});
  EXPECT_NE(bash.find("\n    git-qv() {"), std::string::npos);
  EXPECT_NE(bash.find("local owner=\"_git_qv_cleanup_"), std::string::npos);
  EXPECT_NE(bash.find("builtin declare -F _quorvel_complete_git_qv "), std::string::npos);
  EXPECT_NE(bash.find("complete -o nospace -o bashdefault -F _git-qv_lazy_complete git-qv"), std::string::npos);
  auto zsh = qv::shell::emit_init_script({Shell::Zsh, "git-qv"});
  EXPECT_NE(zsh.find("compdef _git-qv_lazy_complete git-qv"), std::string::npos);
  EXPECT_NE(zsh.find("$+functions[_quorvel_complete_git_qv]"), std::string::npos);
  // fish, nushell and PowerShell use the name only as given.
  for (Shell s : {Shell::Fish, Shell::Nu, Shell::Powershell})
    EXPECT_EQ(qv::shell::emit_init_script({s, "git-qv"}).find("git_qv"), std::string::npos)
        << qv::shell::display_name(s);
  EXPECT_EQ(qv::shell::completion_function_name("git-qv"), "_quorvel_complete_git_qv");
}

// The registration must define the very function that it registers, so both the definition and the
// complete or compdef line are searched for.
TEST(ShellScripts, RegistrationsCallTheProgramWithTheirShellName) {
  auto bash = qv::shell::completion_registration(Shell::Bash, "git-qv");
  EXPECT_NE(bash.find("_quorvel_complete_git_qv() {"), std::string::npos);
  EXPECT_NE(bash.find("COMPLETE=\"bash\" \"git-qv\" -- \"${args[@]}\""), std::string::npos);
  EXPECT_NE(bash.find("_quorvel_complete_git_qv_quote \"$v\""), std::string::npos);
  EXPECT_NE(bash.find("complete -o nospace -o bashdefault -o nosort -F _quorvel_complete_git_qv git-qv"),
            std::string::npos);
  auto zsh = qv::shell::completion_registration(Shell::Zsh, "git-qv");
  // Searching backwards from position 0 can match at the start alone, so this is a prefix check.
  // compinit reads the "#compdef" tag from the first line of a file, so nothing may come before
  // it.
  EXPECT_EQ(zsh.rfind("#compdef git-qv\n", 0), 0u);
  // The newlines on both sides require a line of its own, which the "#compdef" tag above cannot
  // satisfy.
  EXPECT_NE(zsh.find("\ncompdef _quorvel_complete_git_qv git-qv\n"), std::string::npos);
  EXPECT_NE(qv::shell::completion_registration(Shell::Powershell, "qv").find("-CommandName 'qv'"),
            std::string::npos);
  // Nushell has no separate registration: its init script is returned for both requests.
  EXPECT_EQ(qv::shell::completion_registration(Shell::Nu, "qv"), qv::shell::emit_init_script({Shell::Nu, "qv"}));
}

}  // namespace
