// The file layer of install and uninstall: init-line checks, line removal, wrapper
// ownership and the checks against what the preview saw.
#include <gtest/gtest.h>

#include "shell/configure.hpp"
#include "shell/scripts.hpp"
#include "support/sandbox.hpp"
#include "support/shell_facts.hpp"

namespace {

namespace fs = std::filesystem;
using qv::shell::PlannedRemoval;
using qv::shell::Shell;

// The Bash startup line for the command qv. The tests build their file contents from it, so they
// follow its wording when it changes.
const std::string kLine = qv::shell::init_line(Shell::Bash, "qv");

struct FileWorld {
  qvtest::Sandbox sb;
  // The shell facts are fixed before the sandbox is entered. A test that changes the environment
  // afterwards calls enter() again before it runs the code under test.
  FileWorld() {
    qvtest::fix_shell_facts(sb);
    sb.enter();
  }
  // Gives the path only; the file does not exist until a test writes it.
  fs::path rc() const { return sb.home() / ".bashrc"; }
};

// Builds a plan entry that removes lines; the shell and expected content keep their defaults,
// since this kind is matched by its lines.
PlannedRemoval remove_lines(const fs::path& path, std::vector<std::string> lines) {
  PlannedRemoval p;
  p.kind = PlannedRemoval::Kind::RemoveLines;
  p.path = path;
  p.lines = std::move(lines);
  return p;
}

TEST(ShellFiles, IntegrationLineCheckStopsAtTheFirstMatchOrBadLine) {
  const fs::path p = "/home/u/.bashrc";
  using qv::shell::has_integration_line;
  EXPECT_TRUE(*has_integration_line("a\n" + kLine + "\n", p, Shell::Bash, "qv"));
  EXPECT_TRUE(*has_integration_line(kLine + "\r\n", p, Shell::Bash, "qv"));
  EXPECT_FALSE(*has_integration_line(kLine + "\n", p, Shell::Zsh, "qv"));       // another shell's line
  EXPECT_FALSE(*has_integration_line(kLine + "\n", p, Shell::Bash, "git-qv"));  // another name
  // The match comes first, so the invalid bytes after it are never reached. 0xC3 opens a two-byte
  // sequence and "(" cannot continue it.
  EXPECT_TRUE(*has_integration_line(kLine + "\n\xC3(\n", p, Shell::Bash, "qv"));
  // With the bad line first, the same check fails although a matching line follows.
  auto bad = has_integration_line("\xC3(\n" + kLine, p, Shell::Bash, "qv");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Failed to read line from /home/u/.bashrc: stream did not contain valid UTF-8");
  // UTF-16 byte order marks in both byte orders. They get their own message, which names the shell
  // being configured, instead of the general UTF-8 error.
  for (std::string bom : {std::string("\xFF\xFE", 2), std::string("\xFE\xFF", 2)}) {
    auto utf16 = has_integration_line(bom + "x", p, Shell::Zsh, "qv");
    ASSERT_FALSE(utf16.ok());
    EXPECT_EQ(utf16.error().message(),
              "/home/u/.bashrc is not UTF-8 (looks like UTF-16); re-save it as UTF-8 to configure zsh");
  }
}

TEST(ShellFiles, RemovingLinesKeepsEndingsAndTakesTheBlankLineBefore) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<std::string> planned;
    std::string after;
  };
  // Each planned line removes one occurrence, so a second copy stays. A blank line directly before
  // the removed one goes with it, while a blank line after it stays. The remaining lines keep
  // their LF or CRLF endings.
  for (const Case& c : std::vector<Case>{
           {"blank line before", "a\n\n" + kLine + "\nb\n", {kLine}, "a\nb\n"},
           {"first line", kLine + "\n\nb\n", {kLine}, "\nb\n"},
           {"crlf", "a\r\n\r\n" + kLine + "\r\nb\r\n", {kLine}, "a\r\nb\r\n"},
           {"planned once, present twice", kLine + "\nx\n" + kLine + "\n", {kLine}, "x\n" + kLine + "\n"},
           {"indented line as the file holds it", "  " + kLine + "\n", {"  " + kLine}, ""},
           {"last line without ending", "a\n" + kLine, {kLine}, "a\n"},
       }) {
    FileWorld w;
    qvtest::write_file(w.rc(), c.before);
    auto outcome = qv::shell::apply_uninstall({remove_lines(w.rc(), c.planned)});
    ASSERT_TRUE(outcome.ok()) << c.name;
    EXPECT_EQ(qvtest::read_file(w.rc()).value_or(""), c.after) << c.name;
    ASSERT_EQ(outcome->applied.size(), 1u) << c.name;
    // The report shows the line trimmed: in the indented case the plan holds two leading spaces
    // and shown_lines does not.
    EXPECT_EQ(outcome->applied[0].shown_lines, std::vector<std::string>{kLine}) << c.name;
  }
}

TEST(ShellFiles, UninstallChecksEachFileAgainstThePreview) {
  FileWorld w;
  fs::path wrapper = w.sb.home() / "qv.fish";
  qvtest::write_file(wrapper, "edited\n");
  PlannedRemoval file;
  file.path = wrapper;
  file.shell = Shell::Fish;
  // What the preview saw. The file now holds other text, so removing it must be refused.
  file.expected_content = "original\n";
  qvtest::write_file(w.rc(), "x\n");
  auto later = remove_lines(w.rc(), {"x"});
  // The changed file comes first, so the untouched .bashrc shows that processing stops at the
  // first mismatch.
  auto changed = qv::shell::apply_uninstall({file, later});
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().message(), "Shell integration changed after preview @ ~/qv.fish; run the command again");
  EXPECT_EQ(qvtest::read_file(wrapper).value_or(""), "edited\n");
  EXPECT_EQ(qvtest::read_file(w.rc()).value_or(""), "x\n");  // later entries untouched

  // Deleted meanwhile, or the line gone: nothing left to remove, no error.
  fs::remove(wrapper);
  // The same entry that failed above now counts as not found, because a missing file has no
  // content to conflict with.
  auto gone = qv::shell::apply_uninstall({file, remove_lines(w.rc(), {kLine})});
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(gone->applied.empty());
  ASSERT_EQ(gone->not_found.size(), 2u);
  EXPECT_EQ(gone->not_found[0].second, wrapper);
}

TEST(ShellFiles, WrapperOwnershipAndSignificantLines) {
  using qv::shell::is_integration_file;
  // A loader written for another command name still counts as an integration file.
  EXPECT_TRUE(is_integration_file(qv::shell::fish_lazy_loader_text("other")));
  EXPECT_TRUE(is_integration_file("# mine\n\n  qv config shell init fish | source\n"));
  // One extra command means the user has added something of their own, so the file must not be
  // treated as removable.
  EXPECT_FALSE(is_integration_file("qv config shell init fish | source\nset -x EDITOR vim\n"));
  // Without a significant line there is nothing to identify, so a file of comments alone does not
  // qualify.
  EXPECT_FALSE(is_integration_file("# only comments\n"));
  // Lines are trimmed, including the CR, and comments and blank lines are dropped.
  EXPECT_EQ(qv::shell::significant_lines("  a \r\n# c\n\n\tb"), (std::vector<std::string>{"a", "b"}));
}

TEST(ShellFiles, CompletionFileMustStillHoldWhatThePlanSaw) {
  FileWorld w;
  fs::path p = w.sb.home() / "c.fish";
  // An empty optional means that the plan saw no file, which matches the path while nothing is
  // there.
  EXPECT_TRUE(qv::shell::verify_completion_unchanged(p, std::nullopt).ok());
  qvtest::write_file(p, "old");
  EXPECT_TRUE(qv::shell::verify_completion_unchanged(p, std::string("old")).ok());
  // Two kinds of change: a file that appeared since the plan, and one whose content differs from
  // what the plan saw.
  for (const auto& seen : {std::optional<std::string>(), std::optional<std::string>("older")}) {
    auto r = qv::shell::verify_completion_unchanged(p, seen);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "Shell completions changed after preview @ ~/c.fish; run the command again");
  }
}

TEST(ShellFiles, CompletionEditedAfterThePreviewStopsAfterTheWrapperWasWritten) {
  FileWorld w;
  w.sb.set_env("QUORVEL_TEST_FISH_INSTALLED", "1");
  w.sb.enter();
  auto plan = qv::shell::configure_shells(Shell::Fish, true, "qv", true);
  ASSERT_TRUE(plan.ok());
  auto completions = qv::shell::plan_completions(plan->configured, "qv");
  ASSERT_TRUE(completions.ok());
  ASSERT_EQ(completions->size(), 1u);
  EXPECT_EQ((*completions)[0].action, qv::shell::ConfigAction::WouldCreate);
  // The planned completions travel with the shell plan, so apply_install can compare them with
  // what is on disk.
  plan->completion_results = *completions;
  fs::path completion = (*completions)[0].path;
  // Stands for a change between preview and apply: the plan expected to create this file.
  qvtest::write_file(completion, "someone else's\n");
  auto done = qv::shell::apply_install(std::move(*plan), Shell::Fish, "qv");
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().message().find("Shell completions changed after preview @ "), std::string::npos);
  // The wrapper is written before the completion check and is not rolled back when that check
  // fails.
  EXPECT_TRUE(fs::exists(w.sb.home() / ".config" / "fish" / "functions" / "qv.fish"));
  EXPECT_EQ(qvtest::read_file(completion).value_or(""), "someone else's\n");
}

TEST(ShellFiles, PowerShellProfileIsCreatedOnlyInAPowerShellEnvironment) {
  FileWorld w;
  // With SHELL gone, PSModulePath is the remaining sign of which shell is in use.
  w.sb.unset_env("SHELL");
  w.sb.set_env("PSModulePath", "/opt/microsoft/powershell/Modules");
  w.sb.enter();
  auto plan = qv::shell::configure_shells(std::nullopt, true, "qv", true);
  ASSERT_TRUE(plan.ok());
  ASSERT_EQ(plan->configured.size(), 1u);
  EXPECT_EQ(plan->configured[0].shell, Shell::Powershell);
  EXPECT_EQ(plan->configured[0].action, qv::shell::ConfigAction::WouldCreate);
  // PSModulePath is still set, but a SHELL that names bash outweighs it, so no profile is planned.
  w.sb.set_env("SHELL", "/bin/bash");
  w.sb.enter();
  plan = qv::shell::configure_shells(std::nullopt, true, "qv", true);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->configured.empty());
}

}  // namespace
