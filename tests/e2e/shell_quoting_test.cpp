// Values substituted into shell command templates reach the shell as exactly the bytes they
// hold, whatever quotes the template's own text puts around them; places where no quoting
// is sound are refused before anything runs.

#include <gtest/gtest.h>

#include "support/repo_sandbox.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

using QuotingSandbox = qvtest::RepoSandbox;

// An alias whose command is `template`, written as a TOML literal string.
std::string alias_config(const std::vector<std::pair<std::string, std::string>>& aliases) {
  // The triple quotes keep backslashes and quotes as they stand, so a command reaches the template
  // engine unchanged. It must not hold three single quotes in a row, which would end the string
  // early.
  std::string text = "[aliases]\n";
  for (const auto& [name, command] : aliases) text += name + " = '''" + command + "'''\n";
  return text;
}

TEST(ShellQuoting, EveryContextGivesTheShellTheValueByteForByte) {
  QuotingSandbox sb;
  struct Context {
    const char* name;
    const char* command;  // prints what the shell made of the value
    const char* before;   // text around the value in what printf receives
    const char* after;
  };
  // In doublename and barename a raw value could lengthen the variable's name: "a!b" would read as
  // $UNSET_NAMEa and lose its "a". In brace the shell makes two words, and printf reuses its
  // format for both, hence the "x" in front. In afterescape the quote is escaped and opens
  // nothing.
  const Context contexts[] = {
      {"bare", "printf '%s' {{ v }}", "", ""},
      {"bareword", "printf '%s' x{{ v }}y", "x", "y"},
      {"single", "printf '%s' '{{ v }}'", "", ""},
      {"singlemid", "printf '%s' 'a {{ v }} b'", "a ", " b"},
      {"double", "printf '%s' \"{{ v }}\"", "", ""},
      {"doublemid", "printf '%s' \"a {{ v }} b\"", "a ", " b"},
      {"doublename", "printf '%s' \"$UNSET_NAME{{ v }}\"", "", ""},
      {"barename", "printf '%s' $UNSET_NAME{{ v }}", "", ""},
      {"tilde", "printf '%s' ~{{ v }}", "~", ""},
      {"brace", "printf '%s' {x,{{ v }}}", "x", ""},
      {"mixed", "printf '%s' 'a'\"{{ v }}\"'b'", "a", "b"},
      {"subst", "printf '%s' \"$(printf '%s' {{ v }})\"", "", ""},
      {"substsingle", "printf '%s' \"$(printf '%s' '{{ v }}')\"", "", ""},
      {"substdouble", "printf '%s' $(printf '%s' \"{{ v }}\" | od -An -tx1 | tr -d ' \\n')", "", ""},
      {"comment", "printf '%s' ok # {{ v }}", "ok", ""},
      {"afterescape", "printf '%s' \\'{{ v }}", "'", ""},
  };
  // No value ends in a newline, because $(…) strips trailing newlines and the subst rows would
  // then print less than the value.
  const std::vector<std::string> values = {
      // (Invalid UTF-8 cannot come this way: alias arguments must be UTF-8; the expansion
      // tests run those bytes through bash.)
      "'", "\"", "$(touch pwned)", "`touch tick`", "\\", "a\nb", "!", "a!b", "c;{touch,pwned};", "$HOME",
      "x'; touch semi; '", "\\\"$`", "it's \"quoted\"", " ", "",
  };
  // One alias a context: the context once for every value (v0, v1, …), one a line, a NUL
  // printed between them.
  auto for_value = [](std::string command, size_t i) {
    std::string name = "v" + std::to_string(i);
    // The search can resume at the same position because the replacement, such as {{ v3 }}, no
    // longer matches {{ v }}; 7 is the length of that placeholder.
    for (size_t at = command.find("{{ v }}"); at != std::string::npos; at = command.find("{{ v }}", at))
      command.replace(at, 7, "{{ " + name + " }}");
    return command;
  };
  std::vector<std::pair<std::string, std::string>> aliases;
  for (const auto& c : contexts) {
    std::string command;
    // The newline before the separator also ends the "#" of the comment row; without it the rest
    // of the alias would be part of that comment.
    for (size_t i = 0; i < values.size(); ++i) command += (i ? "\nprintf '\\0'\n" : "") + for_value(c.command, i);
    aliases.emplace_back(std::string("q-") + c.name, command);
  }
  sb.user_config(alias_config(aliases));

  for (const auto& c : contexts) {
    std::vector<std::string> args{std::string("q-") + c.name};
    std::string expected;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string& value = values[i];
      // Joining name and value with "=" keeps the empty value in an argument of its own, as in
      // "--v14=".
      args.push_back("--v" + std::to_string(i) + "=" + value);
      // Appended as a character, since a "\0" literal would add nothing; the later comparison
      // covers the whole length, NULs included.
      if (i) expected += '\0';
      if (std::string(c.name) == "comment") {
        expected += "ok";
      } else if (std::string(c.name) == "substdouble") {
        // This row prints a hex dump, so the unquoted outer $(…) has no blanks or newlines to
        // split on. The byte of "'" is 0x27: the high half gives "2", the low half "7".
        for (unsigned char b : value) {
          static const char* digits = "0123456789abcdef";
          expected += digits[b >> 4];
          expected += digits[b & 15];
        }
      } else {
        expected += std::string(c.before) + value + c.after;
      }
    }
    auto r = sb.qv(args, sb.repo);
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, expected) << c.name;
  }
  // Each name is a trace of a value run as code: $(touch pwned) or the expanded {touch,pwned}
  // leaves "pwned", the backquotes "tick", and the value that closes a single quote "semi".
  for (const char* f : {"pwned", "tick", "semi", "touch", "{touch,pwned}"})
    EXPECT_FALSE(fs::exists(sb.repo / f)) << f;
}

TEST(ShellQuoting, PlacesWithoutSoundQuotingAreRefusedBeforeAnythingRuns) {
  QuotingSandbox sb;
  struct Row {
    const char* name;
    const char* command;
    const char* where;
  };
  // Every command redirects into "ran", so that file shows whether a shell got as far as starting
  // it. In casesubst the ")" after the pattern has no opening partner, so counting parentheses
  // would end the $( too early.
  const Row rows[] = {
      {"heredoc", "cat <<EOF > ran\n{{ v }}\nEOF", "inside a heredoc"},
      {"heredocword", "cat <<{{ v }} > ran", "inside a heredoc"},
      {"ansi", "printf '%s' $'{{ v }}' > ran", "inside $'…' quotes"},
      {"backquotes", "echo `echo {{ v }}` > ran", "inside backquotes"},
      {"backslash", "printf '%s' \\{{ v }} > ran", "right after a backslash"},
      {"dollar", "printf '%s' ${{ v }} > ran", "right after \"$\""},
      {"param", "echo ${UNSET:-{{ v }}} > ran", "inside ${…}"},
      {"arith", "echo $(( {{ v }} + 1 )) > ran", "inside an arithmetic expression"},
      {"casesubst", "echo \"$(case a in a) echo x;; esac) {{ v }}\" > ran",
       "in a part of the command whose quoting cannot be told"},
  };
  std::string config = "[aliases]\n";
  for (const auto& r : rows) config += std::string("q-") + r.name + " = '''" + r.command + "'''\n";
  sb.user_config(config);
  for (const auto& r : rows) {
    // The value is a plain "x", so the refusal has to come from the place and not from what is
    // substituted.
    auto run = sb.qv({std::string("q-") + r.name, "--v=x"}, sb.repo);
    EXPECT_NE(run.exit_code, 0) << r.name << "\n" << run.err;
    EXPECT_NE(run.err.find(std::string("cannot quote {{ v }} ") + r.where), std::string::npos) << r.name << "\n" << run.err;
    EXPECT_EQ(run.out, "") << r.name;
    EXPECT_FALSE(fs::exists(sb.repo / "ran")) << r.name;
  }

  // A hook is checked before the switch creates anything.
  sb.user_config("pre-start = \"\"\"cat <<EOF > ran\n{{ branch }}\nEOF\"\"\"\n");
  auto sw = sb.qv({"switch", "--create", "feature"}, sb.repo);
  EXPECT_NE(sw.exit_code, 0) << sw.err;
  EXPECT_NE(sw.err.find("Failed to expand pre-start user hook: cannot quote {{ branch }} inside a heredoc @ line 2"),
            std::string::npos)
      << sw.err;
  EXPECT_FALSE(fs::exists(sb.repo.parent_path() / "repo.feature"));
}

TEST(ShellQuoting, HookValuesInsideTheTemplatesOwnQuotes) {
  QuotingSandbox sb;
  // The space in "my dir" makes the path split unless the quoting holds. TOML turns the \n into a
  // real newline before the shell sees it, and printf repeats the format, giving one line for each
  // value.
  sb.user_config(R"(worktree-path = "{{ repo_path }}/../my dir/{{ branch | sanitize }}"
pre-start = """printf '%s\n' '{{ branch }}' "{{ worktree_path }}" > .facts"""
)");
  // Git allows no space in a branch name, but this one needs none: pasted raw, brace expansion
  // would turn {touch,pwned} into the command "touch pwned".
  const std::string branch = "c;{touch,pwned};";
  auto r = sb.qv({"switch", "--create", branch}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<fs::path> made;
  // Listing the parent finds the worktree without assuming how sanitize spells the branch; the
  // size check must come before front() is used.
  for (const auto& e : fs::directory_iterator(sb.root() / "my dir")) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  // Symbolic links are resolved so that the path can be compared as text with the one the hook
  // wrote.
  fs::path wt = fs::canonical(made.front());
  auto facts = qvtest::read_file(wt / ".facts");
  ASSERT_TRUE(facts) << r.err;
  EXPECT_EQ(*facts, branch + "\n" + wt.string() + "\n");
  EXPECT_FALSE(fs::exists(wt / "touch"));
  EXPECT_FALSE(fs::exists(wt / "pwned"));
}

}  // namespace
