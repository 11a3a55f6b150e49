// The builder of printed commands: the line it makes, and the words dash, bash and zsh read
// back from it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path/command.hpp"
#include "support/sandbox.hpp"
#include "utils/text.hpp"

namespace {

using qv::path::ShellCommand;

// The words `shell` reads from `command` (a command of `printf '%s\0'`), NUL-separated.
std::string read_back(qvtest::Sandbox& sb, const char* shell, const ShellCommand& command) {
  auto r = sb.run({shell, "-c", command.text()}, sb.root());
  EXPECT_EQ(r.exit_code, 0) << shell << " " << command.text() << "\n" << r.err;
  return r.out;
}

TEST(ShellCommand, TheLineOfItsWords) {
  setenv("HOME", "/home/me", 1);
  struct Case {
    ShellCommand command;
    std::string line;
  };
  std::vector<Case> cases = {
      {ShellCommand::qv().args({"remove", "-D"}).operands({"feature"}), "qv remove -D feature"},
      {ShellCommand::qv().arg("remove").operands({"a", "-odd", "-x"}), "qv remove a -- -odd -x"},
      {ShellCommand::qv().arg("switch").operands({""}), "qv switch ''"},
      {ShellCommand::qv().arg("switch").operands({"it's!"}), "qv switch 'it'\\''s'\\!''"},
      {ShellCommand::qv(std::filesystem::path("/srv/repo")).arg("list"), "qv -C /srv/repo list"},
      {ShellCommand::qv(std::filesystem::path("/home/me/src/app")).arg("list"), "qv -C ~/src/app list"},
      {ShellCommand::git(std::filesystem::path("/tmp/a\tb")).arg("status"), "git -C /tmp/a\"$(printf '\\t')\"b status"},
      // A directory that ends in a line feed is named with a "/" after it: no line feed is printed.
      {ShellCommand::git(std::filesystem::path("/tmp/ab\n")).arg("status"), "git -C /tmp/ab\"$(printf '\\n/')\" status"},
      // Any other word that ends in one is set first.
      {ShellCommand("rm").arg("-f").path("/tmp/x\n"),
       "qv_" + std::string(8, '?') + "=/tmp/x\"$(printf '\\n_')\" && rm -f \"${qv_" + std::string(8, '?') + "%_}\""},
      {ShellCommand("git").args({"worktree", "repair"}).directory("-odd"), "git worktree repair ./-odd"},
      {ShellCommand::git().arg("switch").literal("<branch>"), "git switch <branch>"},
      {ShellCommand("cd").directory("/a b").then(ShellCommand("git").arg("switch").operands({"-x"})),
       "cd '/a b' && git switch -- -x"},
      {ShellCommand::with_path_in("GIT_INDEX_FILE", "/tmp/i x", "git").arg("status"), "GIT_INDEX_FILE='/tmp/i x' git status"},
      {ShellCommand::assignment("qv_id", ShellCommand::git().args({"rev-parse", "it's"})),
       "qv_id=$(git rev-parse 'it'\\''s')"},
      {ShellCommand::git().arg("commit-tree").variable("qv_id").output_of(
           ShellCommand::with_path_in("GIT_INDEX_FILE", "/tmp/i x", "git").arg("write-tree")),
       "git commit-tree \"$qv_id\" \"$(GIT_INDEX_FILE='/tmp/i x' git write-tree)\""},
      // The assignments of nested words that end in line feeds come first in the whole line.
      {ShellCommand::assignment("qv_id", ShellCommand("cat").path("/tmp/x\n"))
           .then(ShellCommand("echo").output_of(ShellCommand("cat").path("/tmp/y\n"))),
       "qv_" + std::string(8, '?') + "=/tmp/x\"$(printf '\\n_')\" && qv_" + std::string(8, '?') +
           "=/tmp/y\"$(printf '\\n_')\" && qv_id=$(cat \"${qv_" + std::string(8, '?') + "%_}\") && echo \"$(cat \"${qv_" +
           std::string(8, '?') + "%_}\")\""},
  };
  for (const auto& c : cases) {
    std::string line = c.command.text();
    if (c.line.find('?') != std::string::npos) {
      // The variable's name is a hash of the word: only its shape is fixed.
      ASSERT_EQ(line.size(), c.line.size()) << line;
      for (size_t i = 0; i < line.size(); ++i)
        if (c.line[i] != '?') EXPECT_EQ(line[i], c.line[i]) << line;
      continue;
    }
    EXPECT_EQ(line, c.line);
  }
}

// Every word and path, with control bytes, quotes, line feeds inside and at the end, and
// characters of one to four bytes, is read back as itself (a directory with the "/" after a
// final line feed); the line holds nothing that a terminal would show escaped, and cuts no
// character of a word that is UTF-8.
TEST(ShellCommand, ShellsReadBackEveryWordAndTheLineHoldsNoControl) {
  std::vector<std::string> words = {"plain", "", "it's", "a b", "-x", "$HOME", "`id`", "!", "a\tb", "\x1b[1m",
                                    "a\n", "\n", "a\n\n", "\n\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80\n", "a\nb\n",
                                    "\xc3\xa9\n", "\xe2\x80\xae\n", "\xff\n", "\x7f", "x\r\n", "%d\n", "\\\n"};
  qvtest::Sandbox sb;
  for (const char* shell : {"dash", "bash", "zsh"}) {
    for (const auto& w : words) {
      SCOPED_TRACE(std::string(shell) + " word " + qv::utils::escape_line_for_display(w));
      ShellCommand command("printf");
      command.arg("%s\\0").arg(w).path("/tmp/p" + w).directory("/tmp/d" + w);
      EXPECT_TRUE(qv::utils::line_display_escapes(command.text()).empty()) << command.text();
      // A character is never cut: the terminal is shown whole characters only.
      if (qv::utils::is_valid_utf8(w)) EXPECT_TRUE(qv::utils::is_valid_utf8(command.text())) << command.text();
      std::string dir = "/tmp/d" + w;
      if (dir.back() == '\n') dir += '/';
      EXPECT_EQ(read_back(sb, shell, command), w + std::string(1, '\0') + "/tmp/p" + w + '\0' + dir + '\0');
    }
  }
}

// A word set from a command's output, a word that is a command's output, and a variable's
// value are read back as the words of the commands inside, for the same words.
TEST(ShellCommand, ShellsReadBackOutputsAndVariables) {
  std::vector<std::string> words = {"plain", "", "it's", "a b", "-x", "$HOME", "`id`", "a\tb", "\x1b[1m",
                                    "a\n", "\n", "a\n\n", "\xf0\x9f\x98\x80\n", "a\nb\n", "x\r\n", "\\\n"};
  qvtest::Sandbox sb;
  for (const char* shell : {"dash", "bash", "zsh"}) {
    for (const auto& w : words) {
      SCOPED_TRACE(std::string(shell) + " word " + qv::utils::escape_line_for_display(w));
      // Each output ends in "_": a command substitution drops the line feeds it ends with.
      ShellCommand inner("printf");
      inner.arg("%s%s_").arg(w).path("/tmp/p" + w);
      ShellCommand command = ShellCommand::assignment("qv_got", inner);
      command.then(ShellCommand("printf").arg("%s\\0").variable("qv_got").output_of(inner).arg(w));
      EXPECT_TRUE(qv::utils::line_display_escapes(command.text()).empty()) << command.text();
      std::string out = w + "/tmp/p" + w + "_";
      EXPECT_EQ(read_back(sb, shell, command), out + '\0' + out + '\0' + w + '\0');
    }
  }
}

TEST(ShellCommand, FlagsGoBeforeItsSeparatorAndWordsAfterIt) {
  auto c = ShellCommand::qv().arg("switch").operands({"-x"});
  c.flags_before_separator({"--yes"}).after_separator({"a\n"});
  EXPECT_TRUE(qv::utils::line_display_escapes(c.text()).empty()) << c.text();
  EXPECT_TRUE(c.text().starts_with("qv_")) << c.text();
  EXPECT_NE(c.text().find(" && qv switch --yes -- -x \"${qv_"), std::string::npos) << c.text();
  auto plain = ShellCommand::qv().arg("switch").arg("f");
  plain.flags_before_separator({"-y"}).after_separator({"t"});
  EXPECT_EQ(plain.text(), "qv switch f -y -- t");
}

}  // namespace
