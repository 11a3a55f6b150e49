// The quoting context at the end of a shell command's text, and the value quoted for it.

#include <gtest/gtest.h>

#include "config_expansion/shell_context.hpp"

namespace {

using namespace qv::config_expansion;

// Checks how a value is put into a shell command: where the text before it ends, how the value is
// written there, and which argument of a program is a shell script at all. The scanner reads the
// command text and yields a place, which is either a kind of quoting or a refusal with its reason.
// This helper flattens a place into one string so that the tables can compare it, and the quoting
// test builds its places by hand instead of scanning for them.
std::string describe(const ShellPlace& p) {
  if (!p.quoting) return "refused: " + std::string(p.refusal);
  std::string out;
  switch (*p.quoting) {
    case ShellQuoting::Bare: out = "bare"; break;
    case ShellQuoting::SingleQuoted: out = "single"; break;
    case ShellQuoting::DoubleQuoted: out = "double"; break;
    case ShellQuoting::Comment: out = "comment"; break;
  }
  return p.separate ? out + " separate" : out;
}

// A new scanner for each text, so no open quote or heredoc carries over from one row to the next.
std::string place_after(std::string_view text) {
  ShellContextScanner s;
  s.feed(text);
  return describe(s.place());
}

// Quoting nests: "$(" inside double quotes starts a bare command, and its closing parenthesis
// returns to the double quotes. Plain parentheses are counted too, so in "$(echo (a)) the first
// one closes (a) and the second the substitution. A "#" opens a comment only at the start of a
// word, and a backslash with a line feed does not end a word.
TEST(ShellContext, PlaceAtTheEndOfTheText) {
  struct Row {
    const char* text;
    // In the wording of describe. "separate" marks a spot where the value would merge with what
    // stands before it: "$HOME" followed by "abc" would name the variable HOMEabc, while "$1"
    // takes a single digit and needs no such care.
    const char* place;
  };
  // A heredoc body begins at the next line feed, so the rest of the "<<EOF" line is still ordinary
  // command text. "<<-" lets tabs precede the end word, "<<" does not, and two heredocs on a line
  // end in the order they were opened. Within "$(", the parenthesis of a case pattern looks like
  // the end of the substitution, hence the refusal.
  const Row rows[] = {
      {"", "bare"},
      {"echo ", "bare"},
      {"echo x", "bare"},
      {"echo '", "single"},
      {"echo 'a\"b", "single"},
      {"echo 'a' '", "single"},
      {"echo \"", "double"},
      {"echo \"a'b", "double"},
      {"echo \"a\\\"", "double"},
      {"echo \"$(printf x ", "bare"},
      {"echo \"$(printf '", "single"},
      {"echo \"$(printf \"", "double"},
      {"echo \"$(printf x)\" ", "bare"},
      {"echo $( (a) ) ", "bare"},
      {"echo \"$(echo (a)) ", "double"},
      {"echo x # ", "comment"},
      {"echo x#", "bare"},
      {"echo '#' ", "bare"},
      {"# note\necho ", "bare"},
      {"echo \\\n# ", "comment"},
      {"echo a\\\n#", "bare"},
      {"echo \\", "refused: right after a backslash"},
      {"echo \"\\", "refused: right after a backslash"},
      {"echo $", "refused: right after \"$\""},
      {"echo \"$", "refused: right after \"$\""},
      {"echo $HOME", "bare separate"},
      {"echo \"$HOME", "double separate"},
      {"echo $HOME/", "bare"},
      {"echo $1", "bare"},
      {"echo ~", "bare separate"},
      {"echo ~/", "bare"},
      {"echo a~", "bare"},
      {"echo {a,", "bare separate"},
      {"echo {a,b} ", "bare"},
      {"echo $'", "refused: inside $'…' quotes"},
      {"echo $'a\\'", "refused: inside $'…' quotes"},
      {"echo $'a' ", "bare"},
      {"echo $\"", "double"},
      {"echo `", "refused: inside backquotes"},
      {"echo `a` ", "bare"},
      {"echo \"`", "refused: inside backquotes"},
      {"echo ${", "refused: inside ${…}"},
      {"echo ${a:-", "refused: inside ${…}"},
      {"echo ${a:-${b}", "refused: inside ${…}"},
      {"echo ${a:-${b}} ", "bare"},
      {"echo ${a:-'", "refused: in a part of the command whose quoting cannot be told"},
      {"echo $((", "refused: inside an arithmetic expression"},
      {"echo $(( (1) ", "refused: inside an arithmetic expression"},
      {"echo $(( 1 )) ", "bare"},
      {"(( ", "refused: inside an arithmetic expression"},
      {"( ", "bare"},
      {"cat <<", "refused: inside a heredoc"},
      {"cat <<EOF", "refused: inside a heredoc"},
      {"cat <<EOF ", "bare"},
      {"cat <<EOF\n", "refused: inside a heredoc"},
      {"cat <<EOF\nbody\n", "refused: inside a heredoc"},
      {"cat <<EOF\nbody\nEOF\n", "bare"},
      {"cat <<'EOF' | x\nEOF\n'", "single"},
      {"cat <<-EOF\n\tEOF\n", "bare"},
      {"cat <<EOF\n\tEOF\n", "refused: inside a heredoc"},
      {"cat <<A <<B\nA\n", "refused: inside a heredoc"},
      {"cat <<A <<B\nA\nB\n", "bare"},
      {"cat <<EOF # note\n", "refused: inside a heredoc"},
      {"cat <<< ", "bare"},
      {"cat < ", "bare"},
      {"echo \"$(case x in x) echo", "refused: in a part of the command whose quoting cannot be told"},
      {"case x in x) echo ", "bare"},
  };
  for (const auto& r : rows) EXPECT_EQ(place_after(r.text), r.place) << r.text;
}

TEST(ShellContext, ValuesQuotedForTheirPlace) {
  struct Row {
    ShellPlace place;
    const char* value;
    const char* written;
  };
  // The surrounding quotes are already in the command, so values for quoted places bring none of
  // their own. "it's" closes the single quotes, adds an escaped quote and reopens them. A separate
  // value in double quotes starts with "", which closes and reopens them: "$HOME""x. In a comment
  // the line feed becomes a space, as it would otherwise end the comment.
  const Row rows[] = {
      {{ShellQuoting::Bare, {}, false}, "feature/x", "feature/x"},
      {{ShellQuoting::Bare, {}, false}, "a b", "'a b'"},
      {{ShellQuoting::Bare, {}, true}, "abc", "'abc'"},
      {{ShellQuoting::Bare, {}, true}, "", "''"},
      {{ShellQuoting::SingleQuoted, {}, false}, "it's", "it'\\''s"},
      {{ShellQuoting::SingleQuoted, {}, false}, "$(x) \"!\\", "$(x) \"!\\"},
      {{ShellQuoting::DoubleQuoted, {}, false}, "a\"$`\\b'!", "a\\\"\\$\\`\\\\b'!"},
      {{ShellQuoting::DoubleQuoted, {}, true}, "x", "\"\"x"},
      {{ShellQuoting::Comment, {}, false}, "a\nb", "a b"},
  };
  for (const auto& r : rows) EXPECT_EQ(quote_for_shell_place(r.value, r.place), r.written) << r.value;
}

TEST(ShellContext, WhichArgumentIsAShellsScript) {
  using V = std::vector<std::string>;
  struct Row {
    const char* program;
    V args;
    // Index into args, which leaves out the program name; none when no argument is a script to be
    // parsed.
    std::optional<size_t> script;
  };
  // The program is matched by its last path part. "-c" may be combined with other letters, and
  // "-o" and "-O" take the next argument with them: for dash, "nounset" at 2 is an operand, "-c"
  // is at 4 and the script at 5.
  const Row rows[] = {
      {"sh", {"-c", "echo x"}, 1},
      {"/bin/bash", {"-ec", "echo x", "name"}, 1},
      {"zsh", {"-f", "-c", "echo x"}, 2},
      {"dash", {"-e", "-o", "nounset", "+x", "-c", "echo x"}, 5},
      {"bash", {"-O", "extglob", "-c", "echo x"}, 3},
      {"bash", {"-c", "-e", "echo x"}, 2},       // options may follow -c
      {"bash", {"-c", "--", "echo x"}, 2},
      {"sh", {"-c"}, std::nullopt},              // no script given
      {"sh", {"script.sh", "-c"}, std::nullopt},  // a script file, not -c
      {"sh", {"-e", "script.sh"}, std::nullopt},
      {"bash", {"--norc", "-c", "echo x"}, std::nullopt},
      {"fish", {"-c", "echo x"}, std::nullopt},
      {"shx", {"-c", "echo x"}, std::nullopt},
      {"echo", {"-c", "x"}, std::nullopt},
      {"sh", {}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(shell_script_argument(r.program, r.args), r.script) << r.program << " " << r.args.size();
}

}  // namespace
