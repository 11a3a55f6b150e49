// Process-level errors: their texts and reports, and the exit code a whole chain carries.

#include "app_error/app_error.hpp"

#include <gtest/gtest.h>

#include "shell_exec/exit_code.hpp"
#include "app_error/render_style.hpp"
#include "git/error.hpp"

namespace {

using qv::Error;
using qv::app_error::AppError;
using qv::app_error::HookErrorWithHint;
using qv::errors::HookSource;
using qv::errors::HookType;
namespace style = qv::app_error::style;

// Covers what the program prints and returns when it ends with an error. An AppError has a plain
// message and a styled rendering, which may differ, and it can sit anywhere in a chain of
// contexts, even inside the error that a failed hook carries. The tests go from single errors to
// whole chains: first texts and colours, then the exit code found by walking the links, and last
// the styled report chosen from a chain. This helper and the next spell out the expected escape
// codes.
std::string ERR(const std::string& s) { return "\x1b[31m✗\x1b[39m \x1b[31m" + s + "\x1b[39m"; }
std::string HINT(const std::string& s) { return "\x1b[2m↳\x1b[22m \x1b[2m" + s + "\x1b[22m"; }

// Arguments are the exit code, the signal the child died from, and the signal that cancelled the
// run; the last two are absent by default.
Error child(int code, std::optional<int> physical = std::nullopt, std::optional<int> cancel = std::nullopt) {
  return Error::of(AppError{AppError::ChildProcessExited{code, physical, cancel}});
}

TEST(AppError, DisplayTexts) {
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ((AppError{AppError::ChildProcessExited{3, {}, {}}}.message()), "exit code 3");
  // The signal the child died from is shown, ahead of both the exit code 1 and the cancelling
  // signal 2.
  EXPECT_EQ((AppError{AppError::ChildProcessExited{1, 9, 2}}.message()), "killed by signal 9");
  EXPECT_EQ((AppError{AppError::CommandNotApproved{}}.message()), "");
  EXPECT_EQ((AppError{AppError::AlreadyDisplayed{4}}.message()), "");
  // An interrupt by signal 2 has no text of its own, while 15 has a word and 9 falls back to its
  // number.
  EXPECT_EQ((AppError{AppError::Interrupted{2, {}}}.message()), "");
  EXPECT_EQ((AppError{AppError::Interrupted{15, {}}}.message()), "Terminated");
  EXPECT_EQ((AppError{AppError::Interrupted{9, {}}}.message()), "Killed by signal 9");
  EXPECT_EQ(qv::app_error::hook_label(HookSource::User, HookType::PreMerge, "lint"), "pre-merge user:lint");
  EXPECT_EQ(qv::app_error::hook_label(HookSource::Project, HookType::PostStart, std::nullopt), "post-start project hook");
}

TEST(AppError, Renderings) {
  EXPECT_EQ((AppError{AppError::ChildProcessExited{3, {}, {}}}.render()), ERR("exit code 3"));
  EXPECT_EQ((AppError{AppError::Interrupted{15, {}}}.render()), ERR("Terminated"));
  // With an empty message the hint stands alone, without an empty error line above it; for signal
  // 9 below, both appear.
  EXPECT_EQ((AppError{AppError::Interrupted{2, "Stopped early"}}.render()), HINT("Stopped early"));
  EXPECT_EQ((AppError{AppError::Interrupted{9, "h"}}.render()), ERR("Killed by signal 9") + "\n" + HINT("h"));
  EXPECT_EQ((AppError{AppError::CommandNotApproved{}}.render()), "");
  EXPECT_EQ((AppError{AppError::AlreadyDisplayed{0}}.render()), "");

  // A hook whose child exited shows the exit in the headline and nothing below it.
  AppError with_exit{AppError::HookCommandFailed{HookType::PreMerge, HookSource::User, "lint", "cargo clippy",
                                                 child(4).context("Failed to run")}};
  // Bold ends with code 22, which leaves the red of the line on until the final 39.
  EXPECT_EQ(with_exit.render(), ERR("\x1b[1mpre-merge user:lint\x1b[22m failed (exit code 4)"));

  // An unnamed command shows its template, then the failure's chain.
  AppError unnamed{AppError::HookCommandFailed{HookType::PreCommit, HookSource::User, std::nullopt, "npm test",
                                               Error::msg("No such file").context("Failed to start bash")}};
  EXPECT_EQ(unnamed.render(), ERR("\x1b[1mpre-commit user hook\x1b[22m failed") + "\n" + style::bash_gutter("npm test") +
                                  "\n" + style::gutter("Failed to start bash\nNo such file"));
  // The plain message is the headline alone; the command and the causes belong to the rendering.
  EXPECT_EQ(unnamed.message(), "pre-commit user hook failed");

  // Wraps a copy, so with_exit can still be rendered for comparison. The wrapper adds its hint
  // below and leaves the message as it was.
  HookErrorWithHint wrapped{with_exit, HookType::PreMerge};
  EXPECT_EQ(wrapped.render(), with_exit.render() + "\n" +
                                  HINT("To skip pre-merge hooks, re-run with \x1b[4m--no-hooks\x1b[24m"));
  EXPECT_EQ(wrapped.message(), "pre-merge user:lint failed");
}

struct ExitCase {
  std::string name;
  Error error;
  // The signal the process should report as its end, if any; 9 is not passed on as one.
  std::optional<int> signal;
  // The code that the first process-level link holds, or none if it has no code.
  std::optional<int> carried;
  // Follows from the two above: 128 plus the signal if there is one, else the carried code, else
  // 1. So a child with code 1 cancelled by signal 2 gives 130, not 1.
  int exit;
};

TEST(ExitCode, RulesOverNestedChains) {
  // Puts an error inside a hook failure, to show that the rules look through the hook at its
  // cause.
  auto hook = [](Error inner) {
    return Error::of(AppError{AppError::HookCommandFailed{HookType::PostMerge, HookSource::Project, std::nullopt,
                                                          std::nullopt, std::move(inner)}});
  };
  // A cancelling signal goes before the one the child died from: with 15 and 2 the result is 2.
  // With 15 and 9 the 9 still hides the 15 but is not reported itself, so the carried 1 remains. A
  // carried 0 is a real code and exits with 0, unlike no code, which gives 1.
  std::vector<ExitCase> cases = {
      {"terminated_under_context", Error::of(AppError{AppError::Interrupted{15, {}}}).context("Failed to merge"), 15, 143,
       143},
      {"interrupt_with_hint", Error::of(AppError{AppError::Interrupted{2, "x"}}), 2, 130, 130},
      {"killed_9", Error::of(AppError{AppError::Interrupted{9, {}}}), std::nullopt, 137, 137},
      {"child_code", child(3), std::nullopt, 3, 3},
      {"child_cancelled", child(1, std::nullopt, 2), 2, 1, 130},
      {"cancellation_wins", child(1, 15, 2), 2, 1, 130},
      {"cancellation_9_hides_physical", child(1, 15, 9), std::nullopt, 1, 1},
      {"physical_15", child(1, 15), 15, 1, 143},
      {"hook_child", hook(child(4).context("running")), std::nullopt, 4, 4},
      {"hook_without_code", hook(Error::msg("boom")), std::nullopt, std::nullopt, 1},
      {"hook_interrupted_inside", hook(Error::of(AppError{AppError::Interrupted{2, {}}})).context("Failed"), 2, 130, 130},
      {"not_approved", Error::of(AppError{AppError::CommandNotApproved{}}).context("x"), std::nullopt, std::nullopt, 1},
      // The first process-level link decides the carried code; a later interrupt still counts.
      {"not_approved_then_interrupt",
       Error::of(AppError{AppError::Interrupted{2, {}}}).context_of(AppError{AppError::CommandNotApproved{}}), 2,
       std::nullopt, 130},
      {"first_decides", child(7).context_of(AppError{AppError::AlreadyDisplayed{5}}), std::nullopt, 5, 5},
      {"already_displayed_0", Error::of(AppError{AppError::AlreadyDisplayed{0}}), std::nullopt, 0, 0},
      {"plain", Error::msg("nope").context("Failed"), std::nullopt, std::nullopt, 1},
      {"git_error_only", Error::of(qv::git::GitError(qv::git::GitError::Other{"x"})), std::nullopt, std::nullopt, 1},
      {"hook_with_hint",
       Error::of(HookErrorWithHint{AppError{AppError::HookCommandFailed{HookType::PreSwitch, HookSource::User, "a",
                                                                         std::nullopt, child(6)}},
                                   HookType::PreSwitch}),
       std::nullopt, 6, 6},
  };
  for (const auto& c : cases) {
    // Adds the case's name to each failure below, since the compared numbers do not tell the rows
    // apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv::errors::interrupt_exit_signal(c.error), c.signal);
    EXPECT_EQ(qv::errors::error_exit_code(c.error), c.carried);
    EXPECT_EQ(qv::errors::exit_code_for(c.error), c.exit);
  }
}

TEST(AppError, FirstStyledReportInChain) {
  namespace ge = qv::git::error;
  // Plain messages have no styled form, so nothing is found.
  EXPECT_FALSE(ge::first_in_chain(Error::msg("a").context("b")));
  Error e = Error::of(AppError{AppError::Interrupted{15, {}}}).context("Failed to remove");
  EXPECT_EQ(ge::first_in_chain(e), ERR("Terminated"));
  // A GitError outside an AppError wins; the one found first is shown.
  Error g = std::move(e).context_of(qv::git::GitError(qv::git::GitError::CannotRemoveMainWorktree{}));
  EXPECT_EQ(ge::first_in_chain(g), ERR("The main worktree cannot be removed"));
  // Links inside a hook failure are part of the chain.
  Error nested = Error::of(AppError{AppError::HookCommandFailed{
                                HookType::PreMerge, HookSource::User, "t", std::nullopt,
                                Error::of(qv::git::GitError(qv::git::GitError::Other{"inner"}))}})
                     .context("Failed");
  // The links are joined by ": " from the outermost inwards, and the walk goes on into the error
  // held by the hook failure, down to "inner".
  EXPECT_EQ(ge::format_error_chain(nested), "Failed: pre-merge user:t failed: inner");
}

}  // namespace
