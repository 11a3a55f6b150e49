/*
 * Tests what the user sees and what the shell wrapper receives after a worktree switch, and how a
 * program given with --execute is then run. An outcome goes through handle_switch_output, which
 * works out the directory to enter, writes it to the directive file if there is one, prints the
 * result lines to stderr and returns the paths left for the caller. The fixture controls HOME,
 * PWD, the working directory and the wrapper variables, and the output state must be reset after
 * each change to those variables. Questions about the shell setup go through replaceable
 * callbacks.
 */
#include "output/switch_render.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell_exec/exit_code.hpp"
#include "app_error/app_error.hpp"
#include "output/global.hpp"
#include "path/path.hpp"
#include "shell_exec/shell.hpp"
#include "styling/color.hpp"
#include "support/capture.hpp"
#include "support/sandbox.hpp"

namespace h = qv::output::handlers;
namespace g = qv::output::global;
namespace fs = std::filesystem;

namespace {

using qvtest::capture_out_err;


// A world for one rendering: a home, two worktree-like directories, no wrapper variables.
class SwitchRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The canonical form keeps the expected paths equal to those the code resolves, even if the
    // temporary directory lies behind a symlink.
    home = fs::canonical(tmp.path()) / "home";
    fs::create_directories(home);
    here = home / "here";
    there = home / "there";
    fs::create_directories(here / "src" / "lib");
    fs::create_directories(there / "src");
    // Paths below this directory are printed with a tilde, which gives the tests fixed text such
    // as ~/there.
    setenv("HOME", home.c_str(), 1);
    // PWD matches the real working directory, so paths are not respelt through a logical mapping.
    setenv("PWD", here.c_str(), 1);
    fs::current_path(here);
    // These may be set in the shell that runs the tests and would change the messages, so they are
    // removed first.
    for (const char* v : {"QUORVEL_DIRECTIVE_CD_FILE", "QUORVEL_DIRECTIVE_FILE", "QUORVEL_DIRECTIVE_EXEC_FILE",
                          "GIT_EXEC_PATH", "QUORVEL_SHELL_CWD"})
      unsetenv(v);
    qv::styling::set_color_override(false);
    // The reset follows the changes to the environment and directory, so the rebuilt state starts
    // from them.
    g::reset_for_testing();
  }
  void TearDown() override { qv::styling::set_color_override(std::nullopt); }

  // Has to run before render. The file starts out empty, so later content shows what the rendering
  // wrote.
  void use_wrapper() {
    cd_file = tmp.path() / "cd-file";
    qvtest::write_file(cd_file, "");
    setenv("QUORVEL_DIRECTIVE_CD_FILE", cd_file.c_str(), 1);
    g::reset_for_testing();
  }

  struct Rendered {
    qv::Result<h::SwitchOutputResult> result;
    std::string err;
  };
  Rendered render(const h::SwitchOutcome& outcome, std::optional<std::string> branch, bool change_dir,
                  const h::SwitchOutputServices& services = {}) {
    std::optional<qv::Result<h::SwitchOutputResult>> result;
    // Both directory arguments are the top of the current worktree, so there is no subdirectory to
    // carry over and the target is its own top.
    auto [out, err] = capture_out_err([&] { result = h::handle_switch_output(outcome, branch, change_dir, here, here, services); });
    // Result lines belong on stderr; stdout must stay empty in every rendering.
    EXPECT_EQ(out, "");
    return {std::move(*result), err};
  }

  qvtest::TempDir tmp;
  fs::path home, here, there, cd_file;
};

h::SwitchOutcome existing(const fs::path& p) { return {h::SwitchOutcome::Existing{p}}; }

// A shell that has the wrapper configured but was not started through it.
h::ShellIntegration installed_but_inactive() {
  // Each answer is a callback, so a test can replace a single one with a failure. The binary name
  // is the "qv" that appears in the suggested commands.
  h::ShellIntegration s;
  s.invoked_name_hint = []() -> qv::Result<std::string> { return std::string("shell integration installed but not active"); };
  s.is_installed = []() -> qv::Result<bool> { return true; };
  s.invoked_by_path = [] { return true; };
  s.binary_name = [] { return std::string("qv"); };
  return s;
}

}  // namespace

TEST_F(SwitchRender, CdTargetKeepsTheSubdirectoryWhenTheTargetHasIt) {
  // The shell's path below the current root is looked up under the target as a whole. From src/lib
  // the result is the target's top, although there/src exists: no nearer parent is tried. In the
  // last case "her" is a prefix of "here" as text but not as a path component.
  struct Case {
    std::optional<fs::path> current_root;
    fs::path shell_cwd;
    fs::path expected;
  } cases[] = {
      {std::nullopt, here / "src", there},              // nothing known of the current worktree
      {here, here, there},                              // at the top: the target's top
      {here, here / "src", there / "src"},              // the same subdirectory exists there
      {here, here / "src" / "lib", there},              // src/lib does not exist there
      {here, home, there},                              // the shell is outside the current worktree
      {here / "", here / "src/", there / "src"},        // trailing separators do not count
      {home / "her", here / "src", there},              // a name prefix is no path prefix
  };
  for (const auto& c : cases)
    EXPECT_EQ(h::resolve_cd_target(there, c.current_root, c.shell_cwd), c.expected) << c.shell_cwd;
}

TEST_F(SwitchRender, CdTargetComparesCanonicalForms) {
  // The link and the real directory share no prefix as text, so the subdirectory is found only
  // after both sides are resolved. The two checks put the link once on the shell's side and once
  // on the root's.
  fs::create_directory_symlink(here, home / "link");
  EXPECT_EQ(h::resolve_cd_target(there, here, home / "link" / "src"), there / "src");
  EXPECT_EQ(h::resolve_cd_target(there, home / "link", here / "src"), there / "src");
}

TEST_F(SwitchRender, ResultLinesWithoutTheWrapper) {
  using O = h::SwitchOutcome;
  // An existing worktree gets one warning line that holds both the path and the reason. A created
  // one gets its success line first and the warning separately. The base and the tracked remote
  // are named only when known, and without a branch the text says "detached worktree".
  struct Case {
    O outcome;
    std::optional<std::string> branch;
    std::string expected;
  } cases[] = {
      {existing(there), "feature",
       "▲ Worktree for feature @ ~/there, but cannot change directory — shell integration not installed\n"},
      {{O::Created{there, true, "main", std::nullopt}}, "feature",
       "✓ Created branch feature from main and worktree @ ~/there\n"
       "▲ Cannot change directory — shell integration not installed\n"},
      {{O::Created{there, true, std::nullopt, std::nullopt}}, "feature",
       "✓ Created branch feature and worktree @ ~/there\n"
       "▲ Cannot change directory — shell integration not installed\n"},
      {{O::Created{there, false, std::nullopt, "origin/feature"}}, "feature",
       "✓ Created branch feature (tracking origin/feature) and worktree @ ~/there\n"
       "▲ Cannot change directory — shell integration not installed\n"},
      {{O::Created{there, false, std::nullopt, std::nullopt}}, "feature",
       "✓ Created worktree for feature @ ~/there\n"
       "▲ Cannot change directory — shell integration not installed\n"},
      {{O::AlreadyAt{here}}, "main", "○ Already on worktree for main @ ~/here\n"},
      {existing(there), std::nullopt,
       "▲ Worktree for detached worktree @ ~/there, but cannot change directory — shell integration not installed\n"},
  };
  for (const auto& c : cases) {
    auto r = render(c.outcome, c.branch, true);
    ASSERT_TRUE(r.result) << r.result.error().full_message();
    EXPECT_EQ(r.err, c.expected);
    // AlreadyAt needs no move, so it has neither a warning nor a path to reach by hand.
    bool already = std::holds_alternative<O::AlreadyAt>(c.outcome.value);
    // Nobody moves the shell: the path is shown and has to be reached by hand.
    EXPECT_EQ(r.result->shown_path.has_value(), !already) << c.expected;
    EXPECT_EQ(r.result->manual_cd_path, already ? std::nullopt : std::optional<fs::path>(c.outcome.path()));
  }
}

TEST_F(SwitchRender, TheWrapperGetsTheTargetAndNoWarning) {
  use_wrapper();
  auto r = render(existing(there), "feature", true);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.err, "○ Switched to worktree for feature @ ~/there\n");
  // The wrapper's file holds the bare path, without a line feed.
  EXPECT_EQ(qvtest::read_file(cd_file), there.string());
  // The wrapper moves the shell, so no path is left for the user to act on.
  EXPECT_FALSE(r.result->shown_path);
  EXPECT_FALSE(r.result->manual_cd_path);
  EXPECT_EQ(r.result->cd_target, there);
}

TEST_F(SwitchRender, NoCdWritesNothingAndNamesTheDirectory) {
  use_wrapper();
  auto r = render(existing(there), "feature", false);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.err, "○ Worktree for feature @ ~/there (directory change disabled)\n");
  // The wrapper is active, yet its file stays empty because the directory change was turned off.
  EXPECT_EQ(qvtest::read_file(cd_file), "");
  EXPECT_EQ(r.result->shown_path, there);
  EXPECT_EQ(r.result->manual_cd_path, there);
  // Already there: nothing to do by hand.
  auto same = render(h::SwitchOutcome{h::SwitchOutcome::Existing{here}}, "main", false);
  EXPECT_FALSE(same.result->manual_cd_path);
}

TEST_F(SwitchRender, RunThroughGitSaysSoWhateverIsInstalled) {
  // Git sets this variable for the subcommands it starts, so its presence marks a run through git.
  // That reason is given even though the services report an installed integration.
  setenv("GIT_EXEC_PATH", "/usr/lib/git-core", 1);
  h::SwitchOutputServices services;
  services.shell = installed_but_inactive();
  auto r = render(existing(there), "feature", true, services);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.err,
            "▲ Worktree for feature @ ~/there, but cannot change directory — ran git qv; running through git prevents cd\n"
            "↳ For automatic cd, invoke directly (with the -): git-qv\n");
}

TEST_F(SwitchRender, InstalledButInactiveHintQuotesWhatItNames) {
  h::SwitchOutputServices services;
  services.shell = installed_but_inactive();
  // The hint is a command to copy, so its argument must survive the shell. For "it's" the quote is
  // closed, an escaped apostrophe added and the quote reopened, giving 'it'\''s'.
  struct Case {
    fs::path path;
    std::optional<std::string> branch;
    std::string hint;
  } cases[] = {
      {there, "feature/x", "↳ To change directory, run qv switch feature/x\n"},
      {there, "it's", "↳ To change directory, run qv switch 'it'\\''s'\n"},
      // A detached worktree is named by its path, quoted for the shell.
      {there, std::nullopt, "↳ To change directory, run qv switch ~/there\n"},
      {home / "my dir", std::nullopt, "↳ To change directory, run qv switch " + qv::path::format_path_for_command(home / "my dir") + "\n"},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.path);
    auto r = render(existing(c.path), c.branch, true, services);
    ASSERT_TRUE(r.result);
    // The first line is the warning; what follows its line feed is the hint.
    auto hint = r.err.substr(r.err.find('\n') + 1);
    EXPECT_EQ(hint, c.hint);
    // The label for a worktree without a branch is meant for reading and would not work as an
    // argument, so the command must not contain it.
    EXPECT_EQ(hint.find("detached worktree"), std::string::npos);
  }
}

TEST_F(SwitchRender, ColourMarksNamesAndPaths) {
  qv::styling::set_color_override(true);
  auto r = render(h::SwitchOutcome{h::SwitchOutcome::Created{there, true, "main", std::nullopt}}, "feature", false);
  ASSERT_TRUE(r.result);
  // Code 22 ends bold but leaves the colour on, so the green runs through the whole message until
  // the single 39 at the end.
  EXPECT_EQ(r.err,
            "\x1b[32m✓\x1b[39m \x1b[32mCreated branch \x1b[1mfeature\x1b[22m from \x1b[1mmain\x1b[22m and worktree @ "
            "\x1b[1m~/there\x1b[22m\x1b[39m\n");
}

TEST_F(SwitchRender, BranchNamesAreEscapedForTheTerminal) {
  // The character reverses the display order of the text after it, so it is spelt out instead of
  // being sent to the terminal.
  auto r = render(existing(there), std::string("evil\u202Ename"), false);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.err, "○ Worktree for evil\\u{202e}name @ ~/there (directory change disabled)\n");
}

TEST_F(SwitchRender, WorktreePathHintFollowsOnlyANewBranch) {
  // Only the first rendering creates a branch and raises the count to 1. A worktree for a remote
  // branch and an existing worktree leave it there.
  int calls = 0;
  h::SwitchOutputServices services;
  services.worktree_path_hint = [&] { calls++; };
  using O = h::SwitchOutcome;
  render({O::Created{there, true, std::nullopt, std::nullopt}}, "a", false, services);
  EXPECT_EQ(calls, 1);
  render({O::Created{there, false, std::nullopt, "origin/b"}}, "b", false, services);
  render(existing(there), "c", false, services);
  EXPECT_EQ(calls, 1);
}

TEST_F(SwitchRender, FailuresOfTheShellQuestionsEndTheRendering) {
  h::SwitchOutputServices services;
  services.shell = installed_but_inactive();
  // This question is asked before the first line is printed, so its failure leaves stderr empty.
  services.shell.invoked_name_hint = []() -> qv::Result<std::string> { return qv::Error::msg("cannot read ~/.bashrc"); };
  auto r = render(existing(there), "feature", true, services);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().message(), "cannot read ~/.bashrc");
  EXPECT_EQ(r.err, "");

  // The callbacks are restored so that only the later question fails. It is needed just for the
  // hint, when the warning is already out.
  services.shell = installed_but_inactive();
  services.shell.is_installed = []() -> qv::Result<bool> { return qv::Error::msg("scan failed"); };
  auto late = render(existing(there), "feature", true, services);
  ASSERT_FALSE(late.result);
  EXPECT_EQ(late.result.error().message(), "scan failed");
  EXPECT_NE(late.err.find("cannot change directory"), std::string::npos);  // printed before the hint failed
}

TEST_F(SwitchRender, UnwritableDirectiveFileFailsBeforeAnyLine) {
  // The parent directory is missing, so the write fails. The directive is written before the
  // result line, so no message announces a switch that did not happen.
  setenv("QUORVEL_DIRECTIVE_CD_FILE", (tmp.path() / "missing" / "cd").c_str(), 1);
  g::reset_for_testing();
  auto r = render(existing(there), "feature", true);
  ASSERT_FALSE(r.result);
  EXPECT_NE(r.result.error().full_message().find("Failed to write the cd directive file"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(SwitchOutcomeRecord, JsonFields) {
  using O = h::SwitchOutcome;
  // Takes the outcome through its record to compact JSON, so the comparison covers the field order
  // as well.
  auto text = [](const O& o, std::optional<std::string> branch) {
    return qv::output::json::to_json(o.to_json(branch)).dump();
  };
  EXPECT_EQ(text({O::AlreadyAt{"/r"}}, "main"), R"({"action":"already_at","branch":"main","path":"/r"})");
  // Without a branch the field is left out rather than written as null.
  EXPECT_EQ(text({O::Existing{"/w"}}, std::nullopt), R"({"action":"existing","path":"/w"})");
  EXPECT_EQ(text({O::Created{"/w", true, "main", std::nullopt}}, "f"),
            R"({"action":"created","branch":"f","path":"/w","created_branch":true,"base_branch":"main"})");
  // For a created worktree created_branch is written even when false, and from_remote carries its
  // text unchanged.
  EXPECT_EQ(text({O::Created{"/w", false, std::nullopt, "PR #7"}}, "f"),
            R"({"action":"created","branch":"f","path":"/w","created_branch":false,"from_remote":"PR #7"})");
}

TEST(SwitchExecute, CommandLineQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(h::join_command_line({"code", "."}), "code .");
  // An empty argument has to become '' or it would vanish from the command line.
  EXPECT_EQ(h::join_command_line({"my editor", "a b", "", "it's"}), "'my editor' 'a b' '' 'it'\\''s'");
  EXPECT_EQ(h::join_command_line({}), "");
}

class SwitchExecuteRun : public ::testing::Test {
 protected:
  void SetUp() override { qv::styling::set_color_override(false); }
  void TearDown() override { qv::styling::set_color_override(std::nullopt); }

  // An executable script at `dir/name`.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = dir.path() / name;
    qvtest::write_file(p, "#!/bin/sh\n" + body);
    // The execute permission and the interpreter line together let the script be started directly
    // as a program.
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  qvtest::TempDir dir;
};

TEST_F(SwitchExecuteRun, EmptyProgramIsRefused) {
  // Covers no words at all, an empty program, and an empty program with an argument after it.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {""}, {"", "x"}}) {
    auto r = h::run_execute_command(args, dir.path(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "--execute requires a non-empty program");
  }
}

TEST_F(SwitchExecuteRun, ExitCodePassesThroughWithoutAnotherMessage) {
  auto prog = script("fail", "exit 3\n");
  std::optional<qv::Result<void>> r;
  capture_out_err([&] { r = h::run_execute_command({prog.string()}, dir.path(), false); });
  ASSERT_FALSE(*r);
  const auto* app = r->error().find<qv::app_error::AppError>();
  ASSERT_NE(app, nullptr);
  // This type marks a failure that needs no further message, while the program's own status 3 is
  // still found for the exit code.
  ASSERT_NE(app->as<qv::app_error::AppError::AlreadyDisplayed>(), nullptr);
  EXPECT_EQ(qv::errors::exit_code_for(r->error()), 3);
}

TEST_F(SwitchExecuteRun, ProgramIsOneNameAndEachArgumentOneArgument) {
  // A name with a space is one program, run in the given directory, with no shell between.
  auto prog = script("my prog", "pwd; for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n");
  fs::path run_dir = dir.path() / "wt";
  fs::create_directories(run_dir);
  std::optional<qv::Result<void>> r;
  auto [out, err] = capture_out_err([&] { r = h::run_execute_command({prog.string(), "a b", "$HOME", ";", ""}, run_dir, false); });
  ASSERT_TRUE(*r) << r->error().full_message();
  EXPECT_EQ(out, fs::canonical(run_dir).string() + "\n<a b>\n<$HOME>\n<;>\n<>\n");
  // With JSON output the program's stdout goes to stderr, keeping stdout for the document.
  auto [out2, err2] = capture_out_err([&] { r = h::run_execute_command({prog.string(), "x"}, run_dir, true); });
  EXPECT_EQ(out2, "");
  EXPECT_NE(err2.find("<x>"), std::string::npos);
}

TEST_F(SwitchExecuteRun, HeaderNamesTheDirectoryToGoTo) {
  auto prog = script("ok", "exit 0\n");
  std::optional<qv::Result<void>> r;
  // The header is only printed and nothing is run, so the target directory need not exist.
  auto [out, err] = capture_out_err([&] { r = h::print_execute_header({prog.string(), "a b"}, dir.path() / "wt dir", dir.path(), false); });
  ASSERT_TRUE(*r);
  EXPECT_EQ(err.substr(0, err.find('\n')), "◎ Executing (--execute) @ " + qv::path::format_path_for_terminal(dir.path() / "wt dir") + ":");
  // The expected program name goes through the same quoting function because the temporary path
  // varies; the argument with a space is always quoted.
  EXPECT_NE(err.find(qv::shell_exec::maybe_shell_escape(true, prog.string()) + " 'a b'"), std::string::npos);
  // Without a directory to go to, the heading leaves out the "@" part.
  auto [out2, err2] = capture_out_err([&] { r = h::print_execute_header({prog.string()}, std::nullopt, dir.path(), false); });
  EXPECT_EQ(err2.substr(0, err2.find('\n')), "◎ Executing (--execute):");
}

TEST_F(SwitchExecuteRun, ProgramThatCannotStartIsAnError) {
  std::optional<qv::Result<void>> r;
  capture_out_err([&] { r = h::run_execute_command({"qv-no-such-program-here"}, dir.path(), false); });
  ASSERT_FALSE(*r);
  // The program never ran and so reported nothing itself. The error carries no AppError, unlike
  // the exit status case above.
  EXPECT_EQ(r->error().find<qv::app_error::AppError>(), nullptr);
}
