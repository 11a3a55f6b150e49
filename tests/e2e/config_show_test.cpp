// `qv config show`: the sections on the system, user and project files in each state of the
// file, the exit status decided after the whole report, the pending approvals, and the JSON
// document.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/config_show.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;
using qvtest::ShowSandbox;
using qvtest::write_file;

// Puts system, user, project and approvals files into chosen states and checks the section each
// one produces, the exit status and what goes to stderr. In text mode problems are part of the
// report on stdout and only turn the exit status to 1 at its end; in JSON mode stdout holds the
// document and problems go to stderr. Tables cover the file states, each case in its own sandbox,
// and single tests cover worktrees, bare repositories, escaping, colour and the pager. Expected
// paths and identifiers are taken from the sandbox after it exists.
const std::string kUserHeading = "USER CONFIG @ ~/.config/quorvel/config.toml";
// Expected for a missing user file both in the state table and in the test outside a repository.
const std::string kCreateHint = "○ Not found\n↳ To create one, run qv config create\n";

struct FileCase {
  const char* name;
  std::string text;          // written as the file; "<dir>" puts a directory there
  std::string section;       // the section's lines after the heading (without the blank line)
  int exit_code;
};

// A line as qv shows outside text within one line: control characters as "\u{hex}".
std::string qv_escaped_line(const std::string& text) {
  std::string out;
  // Unsigned, because with a signed char the bytes from 0x80 on are negative and would pass the
  // test below, which would tear UTF-8 characters apart.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A directory at the file's path makes reading fail even for root, which ignores permission bits.
// On Linux that error is number 21, as the expected text says.
void place(const fs::path& path, const std::string& text) {
  if (text == "<dir>") fs::create_directories(path);
  else write_file(path, text);
}

TEST(ConfigShowFiles, UserFileStates) {
  // Follows only where the user file has text to show: the absent, empty and unreadable cases end
  // without it.
  const std::string system_missing = "○ Optional system config not found @ ";
  // Blank text counts as empty and is no error. Unknown keys are a warning with exit status 0,
  // while an invalid value gives 1; in both cases the file's text still follows the message.
  const std::vector<FileCase> cases = {
      {"absent", "<none>", kCreateHint, 0},
      {"empty", "", "○ Empty file (using defaults)\n", 0},
      {"whitespace", "  \n\t\n", "○ Empty file (using defaults)\n", 0},
      {"unreadable", "<dir>", "✗ Cannot read config\n  Is a directory (os error 21)\n", 1},
      {"valid", "worktree-path = \"../{{ branch }}\"\n",
       "  worktree-path = \"../{{ branch }}\"\n" + system_missing + "<system>\n", 0},
      {"unknown key", "colour = 1\n",
       "▲ Unknown key colour will be ignored\n  colour = 1\n" + system_missing + "<system>\n", 0},
      // Outside text: a bidirectional control is shown escaped; a CR LF ends a line.
      {"bidirectional control", "worktree-path = \"../x\u202e{{ branch }}\"\n",
       "  worktree-path = \"../x\\u{202e}{{ branch }}\"\n" + system_missing + "<system>\n", 0},
      {"CR LF line ends", "worktree-path = \"a\"\r\n[list]\r\nfull = true\r\n",
       "  worktree-path = \"a\"\n  [list]\n  full = true\n" + system_missing + "<system>\n", 0},
      {"blank worktree-path", "worktree-path = \"\"\n",
       "✗ Invalid config\n  worktree-path cannot be empty\n  worktree-path = \"\"\n" + system_missing + "<system>\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowSandbox sb;
    if (c.text != "<none>") place(sb.user_config_path(), c.text);
    auto r = sb.show({}, sb.root());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::string expected = c.section;
    // 8 is the placeholder's length; cases without it are left as they are.
    if (auto at = expected.find("<system>"); at != std::string::npos)
      expected.replace(at, 8, sb.shown(sb.system_config()));
    EXPECT_EQ(qvtest::section(r.out, "USER CONFIG"), kUserHeading + "\n" + expected);
    // The whole report is shown before the exit status says what was wrong.
    EXPECT_NE(r.out.find("\nOTHER\n"), std::string::npos) << r.out;
    // Also for the cases that exit with 1, since their message is already in the report.
    EXPECT_EQ(r.err, "");
  }
}

TEST(ConfigShowFiles, UserFileThatIsNoTomlRendersItsParseErrorAndStillShowsItsText) {
  ShowSandbox sb;
  write_file(sb.user_config_path(), "[list\n");
  auto r = sb.show({}, sb.root());
  EXPECT_EQ(r.exit_code, 1);
  auto lines = qvtest::split_lines(qvtest::section(r.out, "USER CONFIG"));
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1], "✗ User config @ ~/.config/quorvel/config.toml failed to parse");
  EXPECT_NE(lines[2].find("TOML parse error at line 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  [list\n○ Optional system config not found @ "), std::string::npos) << r.out;
}

TEST(ConfigShowFiles, DeprecatedUserSettingsShowTheUpdateReportInsteadOfTheText) {
  ShowSandbox sb;
  // The older table name still loads, so the exit status stays 0 and the section offers an update
  // instead.
  write_file(sb.user_config_path(), "[commit-generation]\ncommand = \"llm -m fast\"\n");
  auto r = sb.show({}, sb.root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string section = qvtest::section(r.out, "USER CONFIG");
  EXPECT_NE(section.find("▲ User config: [commit-generation] is deprecated in favor of [commit.generation]"),
            std::string::npos) << section;
  EXPECT_NE(section.find("↳ To apply these updates, run qv config update"), std::string::npos) << section;
  // The plus sign is that of the diff, which shows the new table name as an added line.
  EXPECT_NE(section.find("+[commit.generation]"), std::string::npos) << section;
  // The file itself is not shown beside its diff.
  EXPECT_EQ(section.find("\n  [commit-generation]\n"), std::string::npos) << section;
  EXPECT_EQ(r.err, "");
}

TEST(ConfigShowFiles, SystemFileStates) {
  // The messages match those for the user file except for an empty one, which speaks of system
  // defaults.
  const std::vector<FileCase> cases = {
      {"empty", "\n", "○ Empty file (no system defaults)\n", 0},
      {"valid", "[merge]\nsquash = false\n", "  [merge]\n  squash = false\n", 0},
      {"unreadable", "<dir>", "✗ Cannot read config\n  Is a directory (os error 21)\n", 1},
      {"invalid", "worktree-path = \"\"\n", "✗ Invalid config\n  worktree-path cannot be empty\n  worktree-path = \"\"\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowSandbox sb;
    place(sb.system_config(), c.text);
    // A valid user file with text, so the exit status can come only from the system file. It is
    // also the state in which the user section would mention a missing system file, which gives
    // the check for that line its meaning.
    write_file(sb.user_config_path(), "[list]\nfull = true\n");
    auto r = sb.show({}, sb.root());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(qvtest::section(r.out, "SYSTEM CONFIG"),
              "SYSTEM CONFIG @ " + sb.shown(sb.system_config()) + "\n" + c.section);
    // With a system file there is no line about a missing one.
    EXPECT_EQ(r.out.find("Optional system config not found"), std::string::npos);
    // Position 0: with a system file the report starts with it, ahead of the user section.
    EXPECT_EQ(r.out.find("SYSTEM CONFIG"), 0u) << r.out;
  }
}

TEST(ConfigShowFiles, OutsideAnyRepository) {
  ShowSandbox sb;
  auto r = sb.show({}, sb.root());
  // Missing files and a missing repository are ordinary states, not errors.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // No system file: the report starts with the user file.
  EXPECT_EQ(r.out.substr(0, r.out.find("\nSHELL INTEGRATION\n") + 1),
            kUserHeading + "\n" + kCreateHint + "\nPROJECT CONFIG Not in a git repository\n\n");
}

// `section` leaves out the heading and the identifier line, which the test puts in front because
// both depend on the sandbox.
struct ProjectCase {
  const char* name;
  std::string text;  // "<none>": no file; "<dir>": a directory at its path
  std::string section;
  int exit_code;
};

TEST(ConfigShowFiles, ProjectFileStates) {
  // Keys that are unknown or belong in the user file are warnings with exit status 0. A directory
  // gets another message than in the user table: the project file must be a regular file inside
  // the repository, so no system error is shown.
  const std::vector<ProjectCase> cases = {
      {"absent", "<none>", "○ Not found\n", 0},
      {"empty", " \n", "○ Empty file\n", 0},
      {"valid", "pre-start = \"npm ci\"\n", "  pre-start = \"npm ci\"\n", 0},
      {"unknown key", "pre-strat = \"npm ci\"\n", "▲ Unknown key pre-strat will be ignored\n  pre-strat = \"npm ci\"\n",
       0},
      {"misplaced key", "worktree-path = \"x\"\n",
       "▲ Key worktree-path belongs in user config (will be ignored); to scope it to this repo, add it under "
       "[projects.\"<id>\"] in user config\n  worktree-path = \"x\"\n",
       0},
      {"unreadable", "<dir>", "✗ Cannot read config\n  not a regular file inside the repository\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowSandbox sb;
    fs::path repo = sb.make_repo();
    // An absent file is simply not written; its section still has the heading with the path where
    // the file would be.
    if (c.text != "<none>") place(repo / ".config" / "qv.toml", c.text);
    auto r = sb.show({}, repo);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::string expected = c.section;
    // The identifier line is expected in every state of the file, even when there is none or it
    // cannot be read.
    EXPECT_EQ(qvtest::section(r.out, "PROJECT CONFIG"),
              "PROJECT CONFIG @ " + sb.shown(repo / ".config" / "qv.toml") + "\n○ Identifier: " +
                  sb.identifier(repo) + "\n" + expected);
    EXPECT_NE(r.out.find("\nOTHER\n"), std::string::npos);
  }
}

TEST(ConfigShowFiles, ProjectFileThatIsNoTomlFailsAfterTheReport) {
  ShowSandbox sb;
  fs::path repo = sb.make_repo();
  write_file(repo / ".config" / "qv.toml", "pre-start = [\n");
  auto r = sb.show({}, repo);
  EXPECT_EQ(r.exit_code, 1);
  auto lines = qvtest::split_lines(qvtest::section(r.out, "PROJECT CONFIG"));
  // Heading, identifier, error title and at least one more line; the last one is the file's text,
  // shown although it does not parse.
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[2], "✗ Project config @ " + sb.shown(repo / ".config" / "qv.toml") + " failed to parse");
  EXPECT_EQ(lines.back(), "  pre-start = [");
}

TEST(ConfigShowFiles, ALinkedWorktreeReadsItsOwnProjectFile) {
  ShowSandbox sb;
  fs::path repo = sb.make_repo();
  fs::path linked = sb.root() / "repo.feature";
  // Creates the branch and its worktree beside the repository, not inside it.
  sb.git({"worktree", "add", "-q", "-b", "feature", linked.string()}, repo);
  // Written to the linked worktree only and not committed, so a report read from the main worktree
  // or from a commit would not show it.
  write_file(linked / ".config" / "qv.toml", "[commit-generation]\ncommand = \"llm\"\n");
  auto r = sb.show({}, linked);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string section = qvtest::section(r.out, "PROJECT CONFIG");
  // The report prints the resolved path, so the expected one is made canonical too; they would
  // differ if the sandbox lay below a symbolic link.
  EXPECT_EQ(section.find("PROJECT CONFIG @ " + sb.shown(fs::canonical(linked) / ".config" / "qv.toml")), 0u)
      << section;
  EXPECT_NE(section.find("Project config: [commit-generation] is deprecated"), std::string::npos) << section;
}

TEST(ConfigShowFiles, ABareRepositoryShowsTheProjectFileOfItsObjectStore) {
  ShowSandbox sb;
  fs::path origin = sb.make_repo("origin");
  // Committed, not just written: a bare clone has no working files and receives only what is in
  // commits.
  sb.commit_file(origin, ".config/qv.toml", "post-start = \"make\"\n", "project config");
  fs::path bare = sb.root() / "bare.git";
  sb.git({"clone", "-q", "--bare", origin.string(), bare.string()}, sb.root());
  auto r = sb.show({}, bare);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto lines = qvtest::split_lines(qvtest::section(r.out, "PROJECT CONFIG"));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // The heading names branch and path in git's own notation, since there is no file on disk to
  // point to.
  EXPECT_EQ(lines[0], "PROJECT CONFIG @ main:.config/qv.toml (from object store)");
  EXPECT_EQ(lines[2], "  post-start = \"make\"");
}

TEST(ConfigShowFiles, ListColumnProblemsFailTheReport) {
  ShowSandbox sb;
  fs::path repo = sb.make_repo();
  // The file is valid TOML and one column exists, so only the unknown name can fail the report.
  write_file(sb.user_config_path(), "[list]\ncolumns = [\"branch\", \"bogus\"]\n");
  auto r = sb.show({}, repo);
  EXPECT_EQ(r.exit_code, 1);
  std::string section = qvtest::section(r.out, "USER CONFIG");
  // The newline in front makes sure the message has a line of its own. The list of valid columns
  // is checked only by its beginning, so adding a column does not break the test.
  EXPECT_NE(section.find("\n✗ Unknown column \"bogus\" in [list] columns. Valid columns: branch, "), std::string::npos)
      << section;
  // Outside a repository the columns are not checked.
  EXPECT_EQ(sb.show({}, sb.root()).exit_code, 0);
}

TEST(ConfigShowFiles, AFileCannotDriveTheTerminal) {
  ShowSandbox sb;
  // The output is captured and not a terminal, so colour has to be forced. With it on, the report
  // contains qv's own escape sequences, and the test must look for the file's sequence rather than
  // for any escape character.
  sb.set_env("CLICOLOR_FORCE", "1");
  fs::path repo = sb.make_repo();
  // No TOML allows these characters, so the file fails to parse; its text is shown anyway.
  write_file(repo / ".config" / "qv.toml", "# \x1b]0;owned\x07 title\r\npre-start = \"npm ci\"\r\n");
  auto r = sb.show({}, repo);
  EXPECT_EQ(r.exit_code, 1);
  // The start of the sequence that sets a window title, as the file contains it. Its bell is
  // looked for separately, because qv has no reason to print one.
  EXPECT_EQ(r.out.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  // The shown line ends where the file's CR LF ends it.
  EXPECT_NE(r.out.find("# \\u{1b}]0;owned\\u{7} title\x1b[0m\n"), std::string::npos) << r.out;
}

// A clone's deprecated project file and its path reach the screen escaped: the proposed diff
// of `config show`, the preview of `config update` and the identifier line alike.
TEST(ConfigShowFiles, TheProposedDiffAndTheIdentifierCannotDriveTheTerminal) {
  ShowSandbox sb;
  // The directory name itself carries a title sequence, so the path and the identifier derived
  // from it contain control characters too.
  fs::path repo = sb.make_repo("repo\x1b]0;owned\x07");
  write_file(repo / ".config" / "qv.toml",
             "[commit-generation]\ncommand = \"llm\"\n# csi \u009b31m red, bidi \u202e txt.exe\n");
  // In UTF-8 the first is the two-byte form of a control character that some terminals treat like
  // escape and an opening bracket, so a check for the escape byte alone would miss it.
  const std::string csi = "\u009b", bidi = "\u202e", osc = "\x1b]0;owned";
  // Has to run before the update, which applies the changes to the file; afterwards there would be
  // no proposed diff to show.
  auto show = sb.show({}, repo);
  EXPECT_NE(show.out.find("Proposed diff:"), std::string::npos) << show.out;
  // With --yes there is no question to answer, as the run has no user.
  auto update = sb.qv({"config", "update", "--yes"}, repo);
  EXPECT_EQ(update.exit_code, 0) << update.err;
  for (const auto* r : {&show, &update}) {
    // Both streams joined, so it does not matter which one carries the preview.
    std::string text = r->out + r->err;
    EXPECT_EQ(text.find(csi), std::string::npos) << text;
    EXPECT_EQ(text.find(bidi), std::string::npos) << text;
    EXPECT_EQ(text.find(osc), std::string::npos) << text;
    // Requires the line in its escaped form; leaving it out altogether would satisfy the three
    // checks above.
    EXPECT_NE(text.find("# csi \\u{9b}31m red, bidi \\u{202e} txt.exe"), std::string::npos) << text;
  }
  std::string section = qvtest::section(show.out, "PROJECT CONFIG");
  // The sandbox returns the identifier with raw control characters, so it is escaped in the same
  // way before comparing.
  EXPECT_NE(section.find("○ Identifier: " + qv_escaped_line(sb.identifier(repo)) + "\n"), std::string::npos)
      << section;
}

// With colour off the pager gets plain text, as stdout would.
TEST(ConfigShowFiles, WithColourOffThePagerGetsPlainText) {
  // The third row is the control: its variable has no effect on colour, so styled output there
  // proves that the first two rows would have had some to lose.
  struct Case {
    const char* variable;
    const char* value;
    bool styled;
  } cases[] = {{"NO_COLOR", "1", false}, {"CLICOLOR", "0", false}, {"QUORVEL_UNUSED", "1", true}};
  for (const auto& c : cases) {
    for (const char* command : {" config show", " --help"}) {
      SCOPED_TRACE(std::string(c.variable) + command);
      ShowSandbox sb;
      // Names a terminal type with colours, so a lack of styling can only come from the variable
      // under test.
      sb.set_env("TERM", "xterm-256color");
      sb.set_env(c.variable, c.value);
      fs::path paged = sb.root() / "paged.txt";
      // The value is run as a shell command, hence the redirection works and the path needs
      // quoting. The file then holds exactly what the pager received.
      sb.set_env("GIT_PAGER", "cat > " + qvtest::sh_quote(paged.string()));
      // script(1) gives qv a terminal as its stdout.
      auto r = sb.run({"script", "-qec", std::string(QV_BINARY_PATH) + command, "/dev/null"}, sb.root());
      auto text = qvtest::read_file(paged);
      // A missing file means that the pager was never started.
      ASSERT_TRUE(text.has_value()) << r.out << r.err;
      // Keeps an empty or cut-off text from passing as plain text.
      EXPECT_GT(text->size(), 100u);
      // Compares two booleans, so it fails both for styling that should be off and for styling
      // that is missing.
      EXPECT_EQ(text->find('\x1b') != std::string::npos, c.styled) << *text;
    }
  }
}

TEST(ConfigShowFiles, OnATerminalTheWholeReportGoesThroughThePagerBeforeTheExitStatus) {
  ShowSandbox sb;
  // An invalid value, so the run has an error to report at its end and the exit status can be told
  // from that of a pager that succeeded.
  write_file(sb.user_config_path(), "worktree-path = \"\"\n");
  fs::path paged = sb.root() / "paged.txt";
  sb.set_env("GIT_PAGER", "cat > " + qvtest::sh_quote(paged.string()));
  // script(1) gives qv a terminal as its stdout.
  auto r = sb.run({"script", "-qec", std::string(QV_BINARY_PATH) + " config show", "/dev/null"}, sb.root());
  // The e in script's options passes on the exit status of qv; without it script would return its
  // own.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  auto text = qvtest::read_file(paged);
  ASSERT_TRUE(text.has_value()) << r.out;
  EXPECT_NE(text->find("USER CONFIG"), std::string::npos) << *text;
  EXPECT_NE(text->find("OTHER"), std::string::npos) << *text;
  // The pager writes to a file, so the report must not appear on the terminal a second time.
  EXPECT_EQ(r.out.find("USER CONFIG"), std::string::npos) << r.out;
}

// --- approvals ---

TEST(ConfigShowApprovals, CountsTheCommandsNoApprovalCovers) {
  struct Case {
    const char* name;
    std::string approvals;  // approvals.toml ("<none>": no file); <id> is the project identifier
    std::string section;    // "" when there is no APPROVALS section
    int exit_code;
  };
  // Three commands from three places: a single hook, a named hook step and an alias. The counts
  // below are 3 less those approved, so two approvals leave 1 and the singular wording.
  const std::string project = "pre-start = \"npm ci\"\n[post-start]\nbuild = \"make\"\n[aliases]\nhi = \"echo hi\"\n";
  const std::vector<Case> cases = {
      {"no file", "<none>", "○ 3 project commands awaiting approval\n↳ To review, run qv config approvals list\n", 0},
      {"two approved",
       "[projects.\"<id>\"]\napproved-commands = [\"npm ci\", \"make\"]\n",
       "○ 1 project command awaiting approval\n↳ To review, run qv config approvals list\n", 0},
      {"all approved", "[projects.\"<id>\"]\napproved-commands = [\"npm ci\", \"make\", \"echo hi\"]\n", "", 0},
      {"invalid", "[projects\n", "<invalid>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowSandbox sb;
    fs::path repo = sb.make_repo();
    write_file(repo / ".config" / "qv.toml", project);
    // The approvals file lies beside the user configuration.
    fs::path approvals = sb.user_config_path().parent_path() / "approvals.toml";
    std::string text = c.approvals;
    // The identifier depends on the sandbox, so the table holds a placeholder of 4 characters.
    if (auto at = text.find("<id>"); at != std::string::npos) text.replace(at, 4, sb.identifier(repo));
    if (text != "<none>") write_file(approvals, text);
    auto r = sb.show({}, repo);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::string section = qvtest::section(r.out, "APPROVALS");
    // With nothing pending there is no heading either. The placement check below is skipped, as it
    // needs a section to find.
    if (c.section.empty()) {
      EXPECT_EQ(section, "") << r.out;
      continue;
    }
    std::string heading = "APPROVALS @ ~/.config/quorvel/approvals.toml\n";
    if (c.section == "<invalid>") {
      // Only the start is compared, because the parser's message follows.
      EXPECT_EQ(section.find(heading + "✗ Approvals @ ~/.config/quorvel/approvals.toml failed to parse\n"), 0u)
          << section;
    } else {
      EXPECT_EQ(section, heading + c.section);
    }
    // The block sits between the project section and the shell section.
    EXPECT_NE(r.out.find(section + "\nSHELL INTEGRATION\n"), std::string::npos) << r.out;
  }
}

TEST(ConfigShowApprovals, TheOlderListsInTheUserFileCountWithoutAnApprovalsFile) {
  struct Case {
    const char* name;
    std::string user;     // config.toml; <id> is the project identifier
    std::string pending;  // the APPROVALS section's count line, "" for no section
  };
  const std::string one = "○ 1 project command awaiting approval\n";
  // The project has two commands, npm ci and make. A list counts if its key is the project's
  // identifier or a pattern that matches it: in the case among other entries, make is approved
  // only for c/d, so one command stays pending. Other deprecated settings in the file or in the
  // same entry must not hide the list.
  const std::vector<Case> cases = {
      {"the project's entry", "[projects.\"<id>\"]\napproved-commands = [\"npm ci\", \"make\"]\n", ""},
      {"one of two", "[projects.\"<id>\"]\napproved-commands = [\"make\"]\n", one},
      {"a pattern entry", "[projects.\"*\"]\napproved-commands = [\"npm ci\", \"make\"]\n", ""},
      {"among other entries",
       "[projects.\"a/b\"]\nworktree-path = \"x\"\n[projects.\"<id>\"]\napproved-commands = [\"npm ci\"]\n"
       "[projects.\"c/d\"]\napproved-commands = [\"make\"]\n",
       one},
      {"with another deprecated setting",
       "[commit-generation]\ncommand = \"llm\"\n[projects.\"<id>\"]\napproved-commands = [\"npm ci\", \"make\"]\n", ""},
      {"under an older hook name beside",
       "[projects.\"<id>\"]\npost-create = \"echo\"\napproved-commands = [\"npm ci\"]\n", one},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowSandbox sb;
    fs::path repo = sb.make_repo();
    write_file(repo / ".config" / "qv.toml", "pre-start = \"npm ci\"\n[post-start]\nbuild = \"make\"\n");
    std::string text = c.user;
    if (auto at = text.find("<id>"); at != std::string::npos) text.replace(at, 4, sb.identifier(repo));
    // No approvals.toml is written, which is the condition under which these older lists count.
    write_file(sb.user_config_path(), text);
    auto r = sb.show({}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string section = qvtest::section(r.out, "APPROVALS");
    // The heading names approvals.toml although that file does not exist in this test.
    if (c.pending.empty()) EXPECT_EQ(section, "") << r.out;
    else EXPECT_EQ(section, "APPROVALS @ ~/.config/quorvel/approvals.toml\n" + c.pending +
                                "↳ To review, run qv config approvals list\n");
  }
}

// --- JSON ---

TEST(ConfigShowJson, TheDocumentOutsideARepository) {
  ShowSandbox sb;
  // The second key does not appear in the expected document, while an empty `projects` object does
  // although the file has none: the output is the loaded configuration, not a copy of the text.
  write_file(sb.user_config_path(), "worktree-path = \"../{{ branch }}\"\nskip-shell-integration-prompt = false\n");
  // Both spellings of the option, and --full, which adds nothing to the document.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--format", "json"},
                                               std::vector<std::string>{"--full", "--format=json"}}) {
    auto r = sb.show(args, sb.root());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Compared as a whole, including indentation and key order. Paths are written in full and not
    // shortened with a tilde as in the text report. Outside a repository the project's members are
    // null, but present.
    EXPECT_EQ(r.out, "{\n"
                     "  \"user\": {\n"
                     "    \"path\": \"" + sb.user_config_path().string() + "\",\n"
                     "    \"exists\": true,\n"
                     "    \"config\": {\n"
                     "      \"projects\": {},\n"
                     "      \"worktree-path\": \"../{{ branch }}\"\n"
                     "    }\n"
                     "  },\n"
                     "  \"project\": {\n"
                     "    \"path\": null,\n"
                     "    \"exists\": false,\n"
                     "    \"identifier\": null,\n"
                     "    \"config\": null\n"
                     "  },\n"
                     "  \"system\": {\n"
                     "    \"path\": \"" + sb.system_config().string() + "\",\n"
                     "    \"exists\": false\n"
                     "  }\n"
                     "}\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(ConfigShowJson, TheDocumentInARepository) {
  ShowSandbox sb;
  // The document has the resolved path, so the expected text must start from one as well.
  fs::path repo = fs::canonical(sb.make_repo());
  write_file(repo / ".config" / "qv.toml", "pre-start = \"npm ci\"\n[list]\nurl = \"http://localhost\"\n");
  write_file(sb.system_config(), "[merge]\nsquash = false\n");
  auto r = sb.show({"--format", "json"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A file that exists adds `config` for the project but not for the system, which has only its
  // path and whether it exists. The missing user file still has a path, with `config` null.
  EXPECT_EQ(r.out, "{\n"
                   "  \"user\": {\n"
                   "    \"path\": \"" + sb.user_config_path().string() + "\",\n"
                   "    \"exists\": false,\n"
                   "    \"config\": null\n"
                   "  },\n"
                   "  \"project\": {\n"
                   "    \"path\": \"" + (repo / ".config" / "qv.toml").string() + "\",\n"
                   "    \"exists\": true,\n"
                   "    \"identifier\": \"" + sb.identifier(repo) + "\",\n"
                   "    \"config\": {\n"
                   "      \"pre-start\": \"npm ci\",\n"
                   "      \"list\": {\n"
                   "        \"url\": \"http://localhost\"\n"
                   "      }\n"
                   "    }\n"
                   "  },\n"
                   "  \"system\": {\n"
                   "    \"path\": \"" + sb.system_config().string() + "\",\n"
                   "    \"exists\": true\n"
                   "  }\n"
                   "}\n");
  EXPECT_EQ(r.err, "");
}

TEST(ConfigShowJson, ProblemsGoToStderrAfterTheDocument) {
  struct Case {
    const char* name;
    std::string user;
    std::string project;
    std::string err;  // the whole of stderr; "<parse>" for a parse error of that file
  };
  // Each case breaks one file and leaves the other unwritten, so the empty string also tells which
  // of the two is at fault. The wording of a parse error belongs to the parser, hence the
  // placeholder instead of the full text.
  const std::vector<Case> cases = {
      {"invalid user file", "worktree-path = \"\"\n", "",
       "✗ User config @ ~/.config/quorvel/config.toml is invalid\n  worktree-path cannot be empty\n"},
      // A parse error of the user file leaves `config` null; stderr has the error text mode shows.
      {"user file no TOML", "[list\n", "", "<parse>"},
      {"project file no TOML", "", "pre-start = [\n", "<parse>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowSandbox sb;
    fs::path repo = sb.make_repo();
    if (!c.user.empty()) write_file(sb.user_config_path(), c.user);
    if (!c.project.empty()) write_file(repo / ".config" / "qv.toml", c.project);
    auto r = sb.show({"--format", "json"}, repo);
    EXPECT_EQ(r.exit_code, 1);
    // Which `config` is null is told by the key that follows it: `project` comes after the user
    // object and `system` after the project object. The document is complete even though the
    // command fails.
    EXPECT_NE(r.out.find(c.project.empty() ? "\"config\": null\n  },\n  \"project\"" : "\"config\": null\n  },\n  \"system\""),
              std::string::npos)
        << r.out;
    if (c.err == "<parse>") {
      // Position 0 means that nothing is written to stderr ahead of the error.
      EXPECT_EQ(r.err.find(c.project.empty() ? "✗ User config @ ~/.config/quorvel/config.toml" : "✗ Project config @ "),
                0u)
          << r.err;
      EXPECT_NE(r.err.find(" failed to parse\n  TOML parse error at line 1"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(ConfigShowJson, APathThatIsNoUtf8EndsTheCommand) {
  ShowSandbox sb;
  // The byte 0xff occurs in no UTF-8 text, while Linux file systems commonly accept it in a name.
  // JSON text has to be Unicode, so the path cannot be written.
  fs::path repo = sb.make_repo("bad\xff");
  auto r = sb.show({"--format", "json"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  // No partial document: a reader of stdout gets either the whole of it or nothing.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✗ path contains invalid UTF-8 characters\n");
}

TEST(ConfigShowJson, AnInvalidApprovalsFileIsReportedOnStderr) {
  ShowSandbox sb;
  // The run is outside a repository, where no command can be pending, and the broken file is
  // reported all the same.
  write_file(sb.user_config_path().parent_path() / "approvals.toml", "[projects\n");
  auto r = sb.show({"--format", "json"}, sb.root());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.find("✗ Approvals @ ~/.config/quorvel/approvals.toml failed to parse\n"), 0u) << r.err;
}

}  // namespace
