// Help as the user meets it: bare commands, hook-type pages, and the unknown-word suggestions.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/counting_git.hpp"
#include "support/listing.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;

// Runs the qv binary in a fresh sandbox per test and checks what its help paths print, on which
// stream and with which exit code. Most tests walk a table of argument lists over one sandbox, so
// config files and environment set before a loop hold for the rows after it. The pager tests run
// qv under script, which gives it a terminal, and set GIT_PAGER to a command that writes a file;
// that file then shows whether the output went through the pager. Where script is not installed
// they skip.
TEST(Help, BareCommandsShowTheirHelpOrFailAsTheirNodeSays) {
  qvtest::Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    // Goes together with the exit code: the rows that exit 0 print help on stdout, the rows that
    // exit 2 print it on stderr as an error.
    bool on_stdout;
    std::string usage;
  } cases[] = {
      {{"step"}, 0, true, "Usage: qv step [OPTIONS] <COMMAND>"},
      {{"hook"}, 0, true, "Usage: qv hook [OPTIONS] <COMMAND>"},
      {{"hook", "approvals"}, 0, true, "Usage: qv hook approvals [OPTIONS] <COMMAND>"},
      {{"config"}, 2, false, "Usage: qv config [OPTIONS] <COMMAND>"},
      {{"config", "approvals"}, 2, false, "Usage: qv config approvals [OPTIONS] <COMMAND>"},
      {{"config", "state"}, 2, false, "Usage: qv config state [OPTIONS] <COMMAND>"},
  };
  for (const auto& c : cases) {
    auto r = sb.qv(c.args, sb.root());
    std::string label = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.exit_code, c.exit_code) << label << "\n" << r.err;
    // Picks the stream that must carry the usage line; the other one must stay empty, so help
    // printed to both streams fails too.
    const std::string& shown = c.on_stdout ? r.out : r.err;
    const std::string& other = c.on_stdout ? r.err : r.out;
    EXPECT_NE(shown.find(c.usage), std::string::npos) << label << "\n" << shown;
    EXPECT_EQ(other, "") << label;
  }
}

TEST(Help, HookPagesComeFromTheTreeWithHookTypes) {
  qvtest::Sandbox sb;
  auto hook = sb.qv({"hook", "--help"}, sb.root());
  EXPECT_EQ(hook.exit_code, 0) << hook.err;
  qvtest::expect_listed_in_order(hook.out, "Commands:\n  show ",
                                 {"pre-switch", "post-switch", "pre-start", "post-start", "pre-commit", "post-commit",
                                  "pre-merge", "post-merge", "pre-remove", "post-remove"});
  // run-pipeline is a real subcommand that takes its job on stdin, but the help listing must not
  // show it.
  EXPECT_EQ(hook.out.find("run-pipeline"), std::string::npos);

  auto pre_merge = sb.qv({"hook", "pre-merge", "--help"}, sb.root());
  EXPECT_EQ(pre_merge.exit_code, 0) << pre_merge.err;
  EXPECT_EQ(pre_merge.err, "");
  EXPECT_NE(pre_merge.out.find("qv hook pre-merge - Run pre-merge hooks\n"), std::string::npos) << pre_merge.out;
  for (const char* option : {"--dry-run", "--foreground", "-y, --yes", "--var <KEY=VALUE>", "[name]..."})
    EXPECT_NE(pre_merge.out.find(option), std::string::npos) << option;
  EXPECT_EQ(pre_merge.out.find("not available yet"), std::string::npos);
}

// Jaro averages three ratios: matched letters over each word's length, and matched letters in
// order. For merv and merge, m, e and r match: (3/4 + 3/5 + 1) / 3 = 0.78. For merv and remove all
// four letters match with one swap (m and r): (4/4 + 4/6 + 3/4) / 3 = 0.81. So remove is the
// closer word and stands last. Jaro-Winkler would add a bonus for the shared start "mer" and turn
// the order round.
TEST(Help, UnknownTopLevelWordsSuggestByJaroMostSimilarLast) {
  qvtest::Sandbox sb;
  struct Case {
    std::string word, tip;  // empty tip: no suggestion
  } cases[] = {
      // Jaro: merge 0.78, remove 0.81 (Jaro-Winkler would put merge last).
      {"merv", "tip: some similar subcommands exist: 'merge', 'remove'"},
      {"swich", "tip: a similar subcommand exists: 'switch'"},
      {"zzz", ""},
      {"_drain-tras", ""},
  };
  for (const auto& c : cases) {
    auto r = sb.qv({c.word}, sb.root());
    EXPECT_EQ(r.exit_code, 2) << c.word;
    EXPECT_NE(r.err.find("unrecognized subcommand '" + c.word + "'"), std::string::npos) << r.err;
    // The word "similar" occurs in both the singular and the plural form of the tip, so its
    // absence rules out either.
    if (c.tip.empty()) {
      EXPECT_EQ(r.err.find("similar"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.tip), std::string::npos) << r.err;
    }
  }
}

TEST(HelpPages, BothFormsOfACommandPage) {
  qvtest::Sandbox sb;
  auto plain = sb.qv({"merge", "--help-page", "--plain"}, sb.root());
  // The same two flags in the other order; the output must be byte for byte the same.
  auto swapped = sb.qv({"merge", "--plain", "--help-page"}, sb.root());
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, swapped.out);
  // rfind with position 0 can match only at the very start, so this is a starts-with test; the
  // other tests use the same idiom.
  EXPECT_EQ(plain.out.rfind("# qv merge\n\n", 0), 0u) << plain.out;
  EXPECT_NE(plain.out.find("\n\n## Command reference\n\n```\nqv merge - "), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("<!--"), std::string::npos) << plain.out;
  // No escape character means no terminal styling got into the page.
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);

  auto web = sb.qv({"merge", "--help-page"}, sb.root());
  ASSERT_EQ(web.exit_code, 0) << web.err;
  EXPECT_EQ(web.out.rfind("<!-- ⚠️ AUTO-GENERATED from `qv merge --help-page` — edit src/cli/mod to update -->\n\n", 0), 0u)
      << web.out;
  EXPECT_NE(web.out.find("<figure class=\"demo\">"), std::string::npos);
  EXPECT_NE(web.out.find("```text qv-command-reference\nqv merge - "), std::string::npos);
  EXPECT_EQ(web.out.find("# Subcommands"), std::string::npos);
  const std::string end = "```\n\n<!-- END AUTO-GENERATED -->\n";
  // Must be an ASSERT: with output shorter than the end marker, the unsigned subtraction below
  // would wrap round and substr would throw instead of the test failing with a message.
  ASSERT_GE(web.out.size(), end.size());
  EXPECT_EQ(web.out.substr(web.out.size() - end.size()), end);
}

TEST(HelpPages, SubdocumentsShowTheGlobalOptionsOnce) {
  qvtest::Sandbox sb;
  auto step = sb.qv({"step", "--help-page", "--plain"}, sb.root());
  ASSERT_EQ(step.exit_code, 0) << step.err;
  EXPECT_NE(step.out.find("\n# Subcommands\n\n## qv step commit\n\n"), std::string::npos) << step.out;
  EXPECT_NE(step.out.find("### Command reference\n\n```\nqv step commit - "), std::string::npos);
  size_t first = step.out.find("Global Options:");
  // Has to stop the test here: npos + 1 wraps to 0, so on a page without global options the next
  // search would start from the top, find nothing and pass.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(step.out.find("Global Options:", first + 1), std::string::npos);
  auto config = sb.qv({"config", "--help-page", "--plain"}, sb.root());
  // A command two levels down, init under shell under config, gets a section of its own with the
  // same heading depth as a direct subcommand.
  EXPECT_NE(config.out.find("\n## qv config shell init\n"), std::string::npos) << config.out;
}

TEST(HelpPages, TheDocumentationFlagsAndTheirErrors) {
  qvtest::Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    // out_prefix is matched only at the start of stdout, and an empty one matches whatever is
    // there; err is compared whole, so an empty err means that nothing may be written to stderr.
    std::string out_prefix, err;
  } cases[] = {
      {{"--help-page"}, 0, "", "Usage: qv <command> --help-page\nCommands with pages: merge, switch, remove, list\n"},
      {{"nope", "--help-page"}, 0, "", "Unknown command: nope\n"},
      {{"--help-description"}, 0, "", "Usage: qv <command> --help-description\n"},
      {{"nope", "--help-description"}, 0, "", "Unknown command: nope\n"},
      {{"switch", "--print-schema"}, 2, "", "No JSON schema for 'switch'; commands with schemas: list\n"},
      {{"--print-schema"}, 2, "", "Usage: qv <command> --print-schema\nCommands with schemas: list\n"},
      {{"list", "--print-schema"}, 0, "{\n", ""},
      // Schema before description, description before the markdown help.
      {{"list", "--help-description", "--print-schema"}, 0, "{\n", ""},
      {{"switch", "--help-md", "--help-description"}, 0, "Switch to a worktree", ""},
      {{"switch", "--help-md"}, 0, "qv switch - Switch to a worktree", ""},
  };
  for (const auto& c : cases) {
    auto r = sb.qv(c.args, sb.root());
    std::string label = c.args.front() + " " + c.args.back();
    EXPECT_EQ(r.exit_code, c.exit_code) << label << "\n" << r.err;
    EXPECT_EQ(r.out.rfind(c.out_prefix, 0), 0u) << label << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << label;
  }
  auto description = sb.qv({"switch", "--help-description"}, sb.root());
  // Guards the call of back() below, which is undefined on an empty string.
  ASSERT_FALSE(description.out.empty());
  // The description is one bare line without a final newline.
  EXPECT_NE(description.out.back(), '\n');
  EXPECT_EQ(description.out.find('\n'), std::string::npos) << description.out;
  // Whole arguments only, and nothing after "--".
  auto attached = sb.qv({"merge", "--help-page=x"}, sb.root());
  EXPECT_EQ(attached.exit_code, 2) << attached.err;
  auto repo = sb.make_repo();
  // Behind the double dash the flag belongs to echo. Were qv to take it for its own, it would
  // print a help page instead of running the command.
  auto child = sb.qv({"step", "for-each", "--", "echo", "--help-page"}, repo);
  EXPECT_EQ(child.exit_code, 0) << child.err;
  // The child's output shows up on qv's stderr; the flag alone on a line proves that echo ran and
  // received it.
  EXPECT_NE(child.err.find("\n--help-page\n"), std::string::npos) << child.err;
  EXPECT_EQ(child.out.find("AUTO-GENERATED"), std::string::npos);
}

TEST(HelpDisplays, LongHelpGoesThroughThePagerOnATerminalShortHelpNever) {
  qvtest::Sandbox sb;
  // Asks the shell whether script exists before relying on it; GTEST_SKIP leaves the test at once.
  if (sb.run({"sh", "-c", "command -v script"}, sb.root()).exit_code != 0) GTEST_SKIP() << "script is not installed";
  auto paged = sb.root() / "paged.txt";
  sb.set_env("GIT_PAGER", "cat > " + qvtest::sh_quote(paged.string()));
  struct Case {
    std::string args;
    bool pages;
  } cases[] = {{"--help", true}, {"-h", false}, {"switch --help", true}, {"switch -h", false}};
  for (const auto& c : cases) {
    // The file of the row before would otherwise still be there and make a short help look paged.
    fs::remove(paged);
    // With -e script returns the exit code of the command it runs, so the check below sees qv's
    // own; -q drops script's messages, and the recording goes to /dev/null while the output still
    // arrives in r.out.
    auto r = sb.run({"script", "-qec", std::string(QV_BINARY_PATH) + " " + c.args, "/dev/null"}, sb.root());
    EXPECT_EQ(r.exit_code, 0) << c.args << "\n" << r.out << r.err;
    EXPECT_EQ(fs::exists(paged), c.pages) << c.args;
    if (c.pages) {
      EXPECT_NE(qvtest::read_file(paged).value_or("").find("Usage:"), std::string::npos) << c.args;
    } else {
      EXPECT_NE(r.out.find("Usage:"), std::string::npos) << c.args;
    }
  }
}

// Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are left out.
// A rule character takes three bytes but counts as one column; size() would make such rows look
// three times too wide.
size_t columns_of(const std::string& line) {
  size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

// Help fits the width it is given: no row is wider unless it holds one word, none ends in a
// space, and a table column too narrow for its widest word has it cut short. Without a width
// the prose is not wrapped and tables keep to 98 columns, the configuration table with every
// file location whole. (Code examples keep their lines: of `config --help` only the table
// is measured.)
TEST(HelpDisplays, HelpWrapsWithinTheWidthWithoutTrailingSpaces) {
  qvtest::Sandbox sb;
  const std::string location = "~/.config/quorvel/config.toml";
  for (const char* columns : {"60", "80", "100", ""}) {
    SCOPED_TRACE(std::string("COLUMNS=") + columns);
    // The sandbox is shared by all widths, so the last round has to remove the 100 left by the
    // round before it.
    if (*columns) sb.set_env("COLUMNS", columns);
    else sb.unset_env("COLUMNS");
    for (const char* command : {"switch", "list", "merge", "remove", "step", "config"}) {
      bool prose = std::string(command) != "config";
      auto r = sb.qv({command, "--help"}, sb.root());
      ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.err;
      // Reset for each command, since the count modulo three tells whether a line lies inside a
      // table.
      size_t rules = 0;  // a table has three: above, below its header, below its rows
      for (const auto& line : qvtest::split_lines(r.out)) {
        std::string rest = line;
        // Takes out the rule characters one by one; if only spaces are left, the line was a rule
        // and not a row that happens to hold a dash.
        for (size_t p; (p = rest.find("─")) != std::string::npos;) rest.erase(p, std::string("─").size());
        bool rule = line.rfind(" ─", 0) == 0 && rest.find_first_not_of(' ') == std::string::npos;
        if (rule) ++rules;
        // After the first rule the count is 1, after the second 2, so the rows in between are
        // inside. The third rule brings it to 3, and 3 % 3 is 0, which is why the rule itself has
        // to be tested as well.
        bool in_table = rule || rules % 3 != 0;
        // Prose is measured only when a width is set and the command is not config; table lines
        // are measured in every round.
        if (!in_table && (!prose || !*columns)) continue;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << command << ": [" << line << "]";
        // Without COLUMNS only table lines get this far, so 98 is their limit and never that of
        // prose.
        size_t width = *columns ? std::stoul(columns) : 98;
        size_t start = line.find_first_not_of(' ');
        // A line that is blank or has no space after its indent cannot be broken any further, so
        // it may be too wide.
        bool one_word = start == std::string::npos || line.find(' ', start) == std::string::npos;
        EXPECT_TRUE(columns_of(line) <= width || one_word) << command << " (" << columns_of(line) << "): " << line;
      }
      if (!prose) {
        auto lines = qvtest::split_lines(r.out);
        auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("  User config ", 0) == 0; });
        ASSERT_NE(row, lines.end()) << r.out;
        // The location must be whole at 80, at 100 and without a width, and must be cut at 60; a
        // table that ignored the narrow width would fail there.
        EXPECT_EQ(row->find(location) != std::string::npos, std::string(columns) != "60") << *row;
        // Even the cut cell keeps the beginning of the path, so the cut falls behind this prefix
        // at every width.
        EXPECT_EQ(row->find("~/.config/") != std::string::npos, true) << *row;
      }
    }
  }
}

// `hook show` and `config alias show` go through the pager at a terminal, as `config show` does.
TEST(HelpDisplays, HookAndAliasListingsGoThroughThePagerOnATerminal) {
  qvtest::Sandbox sb;
  if (sb.run({"sh", "-c", "command -v script"}, sb.root()).exit_code != 0) GTEST_SKIP() << "script is not installed";
  auto repo = sb.make_repo();
  // One hook and one alias, so that each listing has a name to look for.
  qvtest::write_file(sb.user_config_path(), "[aliases]\nhello = \"echo hi\"\n\n[pre-start]\nbuild = \"make\"\n");
  auto paged = sb.root() / "paged.txt";
  sb.set_env("GIT_PAGER", "cat > " + qvtest::sh_quote(paged.string()));
  struct Case {
    std::string args, shown;
  } cases[] = {{"hook show", "build"}, {"config alias show", "hello"}};
  for (const auto& c : cases) {
    fs::remove(paged);
    auto r = sb.run({"script", "-qec", std::string(QV_BINARY_PATH) + " " + c.args, "/dev/null"}, repo);
    EXPECT_EQ(r.exit_code, 0) << c.args << "\n" << r.out << r.err;
    EXPECT_NE(qvtest::read_file(paged).value_or("").find(c.shown), std::string::npos) << c.args << "\n" << r.out;
    // The pager writes to the file alone, so the name appearing on the terminal would mean that
    // the listing went round it.
    EXPECT_EQ(r.out.find(c.shown), std::string::npos) << c.args << "\n" << r.out;
  }
}

// Runs outside a repository, so the aliases can come from the user config alone. The section
// belongs to the root help and to step, with or without --help, but not to a page such as step
// commit or switch.
TEST(HelpDisplays, AliasSectionsWhereTheyBelong) {
  qvtest::Sandbox sb;
  qvtest::write_file(sb.user_config_path(), "[aliases]\nhello = \"echo hi\"\n");
  struct Case {
    std::vector<std::string> args;
    bool aliases;
  } cases[] = {
      {{"--help"}, true}, {{"-h"}, true}, {{"step", "--help"}, true}, {{"step"}, true},
      {{"step", "commit", "--help"}, false}, {{"switch", "--help"}, false},
  };
  for (const auto& c : cases) {
    auto r = sb.qv(c.args, sb.root());
    std::string label = c.args.front() + " " + c.args.back();
    EXPECT_EQ(r.exit_code, 0) << label << r.err;
    EXPECT_EQ(r.out.find("Aliases:") != std::string::npos, c.aliases) << label << "\n" << r.out;
  }
  auto version = sb.qv({"--version"}, sb.root());
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("qv ", 0), 0u);
}

// The alias section of the root help names the user's and the project's aliases; the
// repository's facts come from one start-up batch (where it runs, its config), not from a
// git process per question.
TEST(HelpDisplays, TheRootHelpInARepositoryListsBothAliasSourcesFromOneBatch) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  qvtest::write_file(sb.user_config_path(), "[aliases]\nfrom-user = \"echo u\"\n");
  qvtest::write_file(repo / ".config" / "qv.toml", "[aliases]\nfrom-project = \"echo p\"\n");
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  // Started from a subdirectory: the project file is found only if qv looks for it from the root
  // of the worktree, as .config/.config/qv.toml does not exist.
  auto r = sb.qv({"--help"}, repo / ".config");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("from-user"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("from-project"), std::string::npos) << r.out;
  auto calls = git.take();
  // An upper bound, so fewer calls pass as well; one git process per question would soon go over
  // it.
  EXPECT_LE(calls.size(), 2u) << qvtest::CountingGit::joined(calls);
}

}  // namespace
