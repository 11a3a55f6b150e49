#pragma once
// The quoting context of a shell command as it is being written: a small lexer that reads
// the command's text byte by byte (quotes, backslash escapes, comments, command
// substitutions, heredocs) and tells what a value written at the current end would be part
// of, so that the value can be quoted for exactly that place, or refused where no quoting
// is sound.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::config_expansion {

// Where a value lands: a bare word, inside '…', inside "…", or inside a comment.
enum class ShellQuoting { Bare, SingleQuoted, DoubleQuoted, Comment };

// The quoting of a place, or why a value cannot go there ("inside a heredoc"). `separate`:
// what precedes would run into the value (a `$name`, a `~user` prefix, a `{a,b}` brace
// expansion), so the value must be marked off from it.
struct ShellPlace {
  std::optional<ShellQuoting> quoting;
  std::string_view refusal;  // set when `quoting` is not
  bool separate = false;
};

class ShellContextScanner {
 public:
  ShellContextScanner();
  void feed(std::string_view text);
  ShellPlace place() const;

 private:
  enum class Frame : uint8_t { Shell, Substitution, Double, Single, Ansi, Backtick, Param, Arith, Comment, HeredocWord, HeredocBody };
  enum class Pending : uint8_t { None, Backslash, Dollar, Name, DollarParen, Paren, Less, LessLess };
  struct Level {
    Frame frame;
    int depth = 0;  // open parentheses or braces inside this level
    // The current bare word of a shell level: its unclosed "{", whether it is a "~" prefix.
    int braces = 0;
    bool tilde = false;
  };
  struct Heredoc {
    std::string delimiter;
    bool strip_tabs = false;
  };

  void step(char c);
  void shell(char c);
  bool shell_pending(char c);
  void double_quoted(char c);
  void param(char c);
  void arith(char c);
  void heredoc_word(char c);
  void heredoc_body(char c);
  void end_word();
  void push(Frame f, int depth = 0) { levels_.push_back(Level{f, depth, 0, false}); }
  void pop() { levels_.pop_back(); }
  Level& top() { return levels_.back(); }

  std::vector<Level> levels_;
  Pending pending_ = Pending::None;
  bool word_start_ = true;
  bool continuation_word_start_ = false;  // word_start_ before a backslash
  bool lost_ = false;  // the text took a form the scanner does not follow
  std::string word_;   // the current bare word inside a substitution (to notice `case`)
  std::vector<Heredoc> heredocs_;  // announced, their bodies still to come
  // The delimiter being read: its text, the open quote, a pending backslash, whether any
  // of it was seen, the `<<-` form.
  std::string delimiter_;
  char delimiter_quote_ = 0;
  bool delimiter_escape_ = false;
  bool delimiter_started_ = false;
  bool delimiter_strip_tabs_ = false;
  std::string body_line_;
};

// The value written so that the shell reads it back unchanged at a place of that quoting
// (in a comment, where nothing reads it, line breaks become spaces so that the comment does
// not end).
std::string quote_for_shell_place(std::string_view value, const ShellPlace& place);

// Which of a program's arguments is a shell script, so that values written into it get the
// quoting of their place: for `sh`, `bash`, `zsh` or `dash` (the program's file name) given
// `-c` among its single-letter options (`-e`, `+x`, `-o name`, "--" ending them), the first
// argument after the options. None for any other program or command line.
std::optional<size_t> shell_script_argument(std::string_view program, const std::vector<std::string>& args);

}  // namespace qv::config_expansion
