// The external-command arm: aliases first, then a `qv-<word>` program on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "cli/external.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace qv::cli;
using qvtest::read_file;
using qvtest::TempDir;
using qvtest::write_file;
namespace fs = std::filesystem;

// A lookup that finds no alias.
AliasLookup no_aliases() {
  // try_alias answers false for "not an alias", which sends from_external on to the program
  // search; true means the alias has handled the word. The empty name list adds nothing to the
  // suggestions.
  AliasLookup l;
  l.try_alias = [](const std::string&, const std::vector<std::string>&, bool) -> qv::Result<bool> { return false; };
  l.alias_names = [] { return std::vector<std::string>{}; };
  return l;
}

// Gives each test a private bin directory on PATH with a qv-hello script that records how it was
// called. The tests then read those records instead of looking into from_external.
class ExternalArm : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.path() / "bin";
    fs::create_directories(bin_);
    out_ = dir_.path() / "out";
    // The script writes its arguments one per line to out, its environment to out.env and its
    // directory to out.cwd, then exits with QV_TEST_EXIT or 0. PATH keeps the system directories
    // because the script itself calls env. QV_TEST_EXIT is cleared so that a value set by an
    // earlier test does not carry over.
    script("hello",
           "printf '%s\\n' \"$@\" > \"$QV_TEST_OUT\"\n"
           "env > \"$QV_TEST_OUT.env\"\n"
           "pwd > \"$QV_TEST_OUT.cwd\"\n"
           "exit \"${QV_TEST_EXIT:-0}\"\n");
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("QV_TEST_OUT", out_.c_str(), 1);
    ::unsetenv("QV_TEST_EXIT");
  }
  // Creates or replaces qv-<word> in bin_. The execute bit is required, since a file without it is
  // not a candidate.
  void script(const std::string& word, const std::string& body) {
    fs::path p = bin_ / ("qv-" + word);
    write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }
  // Reduces a result to one number: 0 for success, the carried code for AlreadyDisplayed, and -1
  // for any other error. A failed launch is thus not mistaken for a program's own exit code.
  static int exit_of(const qv::Result<void>& r) {
    if (r) return 0;
    const auto* app = r.error().find<qv::app_error::AppError>();
    const auto* d = app ? app->as<qv::app_error::AppError::AlreadyDisplayed>() : nullptr;
    return d ? d->exit_code : -1;
  }

  TempDir dir_;
  fs::path bin_, out_;
};

TEST_F(ExternalArm, RunsTheProgramWithArgumentsAndPropagatesTheExitCode) {
  // The first word selects the program and the rest are passed on unchanged. -C after the name
  // belongs to the program, and "x y" stays one argument, so four lines are expected.
  ASSERT_EQ(exit_of(from_external({{"hello", "a", "--b", "-C", "x y"}}, std::nullopt, false, no_aliases())), 0);
  EXPECT_EQ(read_file(out_), "a\n--b\n-C\nx y\n");
  ::setenv("QV_TEST_EXIT", "3", 1);
  EXPECT_EQ(exit_of(from_external({{"hello"}}, std::nullopt, false, no_aliases())), 3);
}

TEST_F(ExternalArm, RunsInTheDashCDirectory) {
  fs::path repo = dir_.path() / "repo";
  fs::create_directories(repo);
  ASSERT_EQ(exit_of(from_external({{"hello", "a"}}, repo, false, no_aliases())), 0);
  // The expected path is canonical so that a symlink in the temporary directory's path does not
  // break the comparison.
  EXPECT_EQ(read_file(fs::path(out_.string() + ".cwd")), fs::canonical(repo).string() + "\n");
  auto missing = from_external({{"hello"}}, dir_.path() / "nowhere", false, no_aliases());
  ASSERT_FALSE(missing);
  // rfind with position 0 tests for a prefix. The program is found, but the missing directory
  // stops the launch, so the message names both the program and the place; the system's reason
  // after that is left unchecked.
  EXPECT_EQ(missing.error().message().rfind("Failed to execute " + (bin_ / "qv-hello").string() + " @ ", 0), 0u)
      << missing.error().message();
}

TEST_F(ExternalArm, DropsOnlyTheTwoDirectiveVariables) {
  ::setenv("QUORVEL_DIRECTIVE_FILE", "/tmp/a", 1);
  ::setenv("QUORVEL_DIRECTIVE_EXEC_FILE", "/tmp/b", 1);
  ::setenv("QUORVEL_DIRECTIVE_CD_FILE", "/tmp/c", 1);
  ::setenv("QUORVEL_SHELL_CWD", "/tmp", 1);
  ASSERT_EQ(exit_of(from_external({{"hello"}}, std::nullopt, false, no_aliases())), 0);
  // This is the environment as the child saw it. The `=` in the searches below ends the variable
  // name, so one name cannot match as the start of a longer one.
  std::string env = read_file(fs::path(out_.string() + ".env")).value_or("");
  EXPECT_EQ(env.find("QUORVEL_DIRECTIVE_FILE="), std::string::npos);
  EXPECT_EQ(env.find("QUORVEL_DIRECTIVE_EXEC_FILE="), std::string::npos);
  EXPECT_NE(env.find("QUORVEL_DIRECTIVE_CD_FILE=/tmp/c"), std::string::npos);
  EXPECT_NE(env.find("QUORVEL_SHELL_CWD=/tmp"), std::string::npos);
}

TEST_F(ExternalArm, ASignalDeathIsNotSuccess) {
  script("die", "kill -TERM $$\n");
  // The script kills its own shell, so there is no exit code to pass on. The result follows the
  // shell convention of 128 plus the signal number, here 128 + 15 = 143 for SIGTERM.
  EXPECT_EQ(exit_of(from_external({{"die"}}, std::nullopt, false, no_aliases())), 128 + 15);
}

TEST_F(ExternalArm, OnlyAbsolutePathEntriesAndNoSlashWords) {
  // A program beside the current directory is never found through a relative PATH entry or a word with "/".
  fs::path cwd = dir_.path() / "cwd";
  fs::create_directories(cwd / "sub");
  write_file(cwd / "qv-local", "#!/bin/sh\nexit 0\n");
  ::chmod((cwd / "qv-local").c_str(), 0755);
  write_file(cwd / "sub" / "qv-x", "#!/bin/sh\nexit 0\n");
  ::chmod((cwd / "sub" / "qv-x").c_str(), 0755);
  // The current directory belongs to the whole process, so it is put back for later tests. The
  // checks in between are non-fatal so that the restoring line is reached.
  fs::path old = fs::current_path();
  fs::current_path(cwd);
  ::setenv("PATH", (":.:" + bin_.string()).c_str(), 1);
  // PATH now starts with an empty entry and ".", which conventionally both mean the current
  // directory. Both must be skipped, while the absolute bin_ entry after them still finds hello.
  EXPECT_FALSE(find_external_program("local"));
  EXPECT_FALSE(find_external_program("../cwd/local"));
  EXPECT_FALSE(find_external_program("x/../local"));
  EXPECT_TRUE(find_external_program("hello"));
  fs::current_path(old);
  // Not executable: not a candidate.
  write_file(bin_ / "qv-plain", "#!/bin/sh\n");
  // bin_ is still on PATH and the file is there, so the missing execute bit alone decides.
  EXPECT_FALSE(find_external_program("plain"));
}

TEST_F(ExternalArm, AliasRunsFirstAndNeverLooksForAProgram) {
  AliasLookup aliases;
  std::vector<std::string> seen;
  bool yes_seen = false;
  aliases.try_alias = [&](const std::string& w, const std::vector<std::string>& args, bool yes) -> qv::Result<bool> {
    seen = args;
    yes_seen = yes;
    // The alias has the same name as the installed qv-hello script, so the missing out file below
    // proves that the script did not run.
    return w == "hello";
  };
  aliases.alias_names = [] { return std::vector<std::string>{"hello"}; };
  ASSERT_EQ(exit_of(from_external({{"hello", "a"}}, std::nullopt, true, aliases)), 0);
  // The alias receives only the words after its name, along with the yes flag.
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(yes_seen);
  EXPECT_FALSE(fs::exists(out_));

  aliases.try_alias = [](const std::string&, const std::vector<std::string>&, bool) -> qv::Result<bool> {
    return qv::Error::msg("alias failed");
  };
  auto r = from_external({{"hello"}}, std::nullopt, false, aliases);
  ASSERT_FALSE(r);
  // An error from an alias is returned unchanged and ends the call, although a qv-hello program
  // exists.
  EXPECT_EQ(r.error().message(), "alias failed");
}

TEST_F(ExternalArm, UnknownWordPrintsTheErrorWithSuggestionsAndTips) {
  struct Case {
    std::string word;
    std::string expected;
  };
  // The tip for a similar name stands before the usage text, while the one for a nested command,
  // `step commit`, comes after it. Words with no close match get neither. The full text is
  // compared, blank lines included.
  std::vector<Case> cases{
      {"swich",
       "error: unrecognized subcommand 'swich'\n\n  tip: a similar subcommand exists: 'switch'\n\n"
       "Usage: qv [OPTIONS] [COMMAND]\n\nFor more information, try '--help'.\n"},
      {"zzz", "error: unrecognized subcommand 'zzz'\n\nUsage: qv [OPTIONS] [COMMAND]\n\nFor more information, try '--help'.\n"},
      {"_drain-tras",
       "error: unrecognized subcommand '_drain-tras'\n\nUsage: qv [OPTIONS] [COMMAND]\n\nFor more information, try '--help'.\n"},
      {"commit",
       "error: unrecognized subcommand 'commit'\n\n"
       "Usage: qv [OPTIONS] [COMMAND]\n\nFor more information, try '--help'.\n\n  tip:  perhaps qv step commit?\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto r = from_external({{c.word}}, std::nullopt, false, no_aliases());
    // Reading the captured text also ends the capture, so it comes before the checks and their
    // output goes to the real stderr.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit_of(r), 2) << c.word;
    EXPECT_EQ(err, c.expected) << c.word;
  }
  AliasLookup aliases = no_aliases();
  // Alias names are suggested as well: fmt-al is not an alias itself, but it is close enough to
  // fmt-all to be offered.
  aliases.alias_names = [] { return std::vector<std::string>{"fmt-all"}; };
  testing::internal::CaptureStderr();
  (void)from_external({{"fmt-al"}}, std::nullopt, false, aliases);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("a similar subcommand exists: 'fmt-all'"), std::string::npos);
}

TEST_F(ExternalArm, DirectCallerGuards) {
  EXPECT_EQ(from_external({{}}, std::nullopt, false, no_aliases()).error().message(), "external subcommand invoked without a name");
  // The invalid byte is shown as U+FFFD, which is EF BF BD in UTF-8, so the message itself remains
  // valid text.
  EXPECT_EQ(from_external({{"a\xff"}}, std::nullopt, false, no_aliases()).error().message(),
            "subcommand name is not valid UTF-8: a\xEF\xBF\xBD");
}

}  // namespace
