#pragma once
// The one builder of the commands qv prints for the user to run. A command is put together
// from its words (program, flags, names, paths as their bytes), each quoted as
// `shell_quote_for_terminal` quotes it, and printed as built: the line shows the terminal no
// control character and no line break, dash, bash and zsh read it back as the words, and
// nothing after the builder escapes, quotes or re-indents it.
//
// No quoting but a raw line feed gives back the line feeds a word ends with (a command
// substitution drops them). A directory gets a "/" after them; any other such word is set
// first: `qv_<hash>="$(printf '…\n_')" && … "${qv_<hash>%_}"`. Those of a command inside
// another (an assignment of its output, a word of it) come first in the whole line too.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::path {

class ShellCommand {
 public:
  // A command of `program` ("git", "rm", …).
  explicit ShellCommand(std::string_view program);
  // "qv", then "-C <directory>" when one is given.
  static ShellCommand qv(const std::optional<std::filesystem::path>& directory = std::nullopt);
  // "git", then "-C <directory>" when one is given.
  static ShellCommand git(const std::optional<std::filesystem::path>& directory = std::nullopt);
  // "NAME=<path> ", then the program.
  static ShellCommand with_path_in(std::string_view variable, const std::filesystem::path& value,
                                   std::string_view program);
  // "NAME=$(command)": the output of `command` set in a shell variable.
  static ShellCommand assignment(std::string_view variable, const ShellCommand& command);

  // One word: a flag, a name, a commit; quoted where the shell needs it.
  ShellCommand& arg(std::string_view word);
  ShellCommand& args(const std::vector<std::string>& words);
  // Operands after the flags, with one "--" before the first that begins with "-".
  ShellCommand& operands(const std::vector<std::string>& words);
  // Words after a "--" (written before them unless the command has one already).
  ShellCommand& after_separator(const std::vector<std::string>& words);
  // Flags inserted before the command's "--" (at the end when it has none).
  ShellCommand& flags_before_separator(const std::vector<std::string>& words);
  // A path that names a directory, "~/…" below the home directory where that needs no
  // quoting; "./" before a relative one that begins with "-".
  ShellCommand& directory(const std::filesystem::path& dir);
  // A path of any kind, written as a directory is.
  ShellCommand& path(const std::filesystem::path& p);
  // A word written as it is: one the user replaces ("<branch>"), or one qv makes that every
  // shell reads as it is ("pr:42").
  ShellCommand& literal(std::string_view text);
  // One word: the output of `command` ("$(command)", in double quotes).
  ShellCommand& output_of(const ShellCommand& command);
  // One word: the value of a shell variable the line sets before ("$NAME", in double quotes).
  ShellCommand& variable(std::string_view name);
  // This command, then "&&" and the next.
  ShellCommand& then(const ShellCommand& next);
  // Words without a program, for a caller that names the program later through `append`.
  static ShellCommand words();
  // This command with the words of `rest` after its own.
  ShellCommand& append(const ShellCommand& rest);

  // The printable line.
  std::string text() const;

 private:
  ShellCommand() = default;
  void add_word(std::string_view bytes);
  void add_path(const std::filesystem::path& p, bool directory);
  void take_setup(const ShellCommand& other);
  std::string words_text() const;

  std::vector<std::string> setup_;   // assignments of the words that end in line feeds
  std::vector<std::string> words_;   // each as printed
  std::optional<size_t> separator_;  // where the words hold "--"
};

}  // namespace qv::path
