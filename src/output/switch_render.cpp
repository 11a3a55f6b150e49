/*
 * Turns the outcome of a switch into stderr messages, a directory for the shell, and optionally a
 * program run there. The main handler picks the target directory, records the change, and works
 * out whether the wrapper will really move the shell. If it will not, a reason is fetched and
 * shapes both the message and the hints below it. The returned result carries the paths that the
 * later execute step takes as its run directory and announcement. Questions about the wrapper's
 * set-up are asked through callbacks, whose errors end the call early.
 */
#include "output/switch_render.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

#include "shell_exec/exit_code.hpp"
#include "errors/overloaded.hpp"
#include "app_error/app_error.hpp"
#include "output/global.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/command.hpp"
#include "path/path.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/shell.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"
#include "styling/style.hpp"

namespace qv::output::handlers {
namespace {

using errors::overloaded;
using styling::bold;

// A path as the user reads it: logical form, "~" for home, quoted where the shell needs it.
std::string display_path(const fs::path& path) {
  return path::format_path_for_terminal(global::to_logical_path(path));
}


// stat follows symbolic links, so a link to a directory counts; a failed stat of any kind reads as
// no.
bool is_existing_directory(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const fs::path& SwitchOutcome::path() const {
  // The return type is spelled out because a plain lambda would return a copy, leaving the caller
  // with a dangling reference. Each alternative must keep a `path` member.
  return std::visit([](const auto& v) -> const fs::path& { return v.path; }, value);
}

std::string_view SwitchOutcome::action() const {
  return std::visit(overloaded{
                        [](const AlreadyAt&) { return std::string_view("already_at"); },
                        [](const Existing&) { return std::string_view("existing"); },
                        [](const Created&) { return std::string_view("created"); },
                    },
                    value);
}

json::SwitchJson SwitchOutcome::to_json(const std::optional<std::string>& branch) const {
  json::SwitchJson j;
  j.action = std::string(action());
  j.branch = branch;
  j.path = path();
  // For the other two outcomes the creation fields keep the defaults of `SwitchJson`.
  if (const auto* c = std::get_if<Created>(&value)) {
    j.created_branch = c->created_branch;
    j.base_branch = c->base_branch;
    j.from_remote = c->from_remote;
  }
  return j;
}

ShellIntegration shell_integration_without_wrapper() {
  ShellIntegration s;
  // The wrapper variable is looked up when the reason is asked for, not when this object is built.
  s.invoked_name_hint = []() -> Result<std::string> {
    if (global::has_legacy_directive_file()) return std::string("shell wrapper is out of date");
    return std::string("shell integration not installed");
  };
  s.is_installed = []() -> Result<bool> { return false; };
  s.invoked_by_path = [] { return false; };
  s.binary_name = [] { return std::string("qv"); };
  return s;
}

// Example: with root /r/main, shell in /r/main/src/a and worktree /r/feat, the candidate is
// /r/feat/src/a. If that is no directory the result is /r/feat; a parent such as /r/feat/src is
// not tried.
fs::path resolve_cd_target(const fs::path& worktree_path, const std::optional<fs::path>& current_root,
                           const fs::path& shell_cwd) {
  if (!current_root) return worktree_path;
  // Both sides are resolved before comparing, so a shell that came in through a symbolic link
  // still counts as below the root.
  fs::path cwd = path::canonicalize_lenient(shell_cwd);
  fs::path root = path::canonicalize_lenient(*current_root);
  auto rest = path::strip_prefix(cwd, root);
  // No remainder means the shell is outside the root; an empty one means it stands at the root
  // itself.
  if (!rest || rest->empty()) return worktree_path;
  fs::path candidate = worktree_path / *rest;
  return is_existing_directory(candidate) ? candidate : worktree_path;
}

std::string change_directory_hint_for(const path::ShellCommand& target, std::string_view invoked_name) {
  return fmt::format("To change directory, run {}",
                     styling::underline(path::ShellCommand(invoked_name).arg("switch").append(target)));
}

std::string change_directory_hint(std::string_view branch, std::string_view invoked_name) {
  return change_directory_hint_for(path::ShellCommand::words().operands({std::string(branch)}), invoked_name);
}

// At most one hint is printed, and the order of the tests decides which: running through git wins
// over an outdated wrapper, and both win over the command hint.
Result<void> print_cd_hints(const path::ShellCommand& target, bool via_git, const ShellIntegration& shell) {
  if (via_git) {
    eprintln(styling::hint_message(fmt::format("For automatic cd, invoke directly (with the {}): {}",
                                               styling::underline("-"), styling::underline("git-qv"))));
    return ok();
  }
  if (global::has_legacy_directive_file()) {
    global::hint_update_wrapper();
    return ok();
  }
  // The command hint needs both a start through a path and a configured wrapper. The path test
  // comes first, so `is_installed`, which can fail, is asked only when its answer matters.
  if (!shell.invoked_by_path()) return ok();
  QV_TRY(bool installed, shell.is_installed());
  if (!installed) return ok();
  eprintln(styling::hint_message(change_directory_hint_for(target, shell.binary_name())));
  return ok();
}

Result<SwitchOutputResult> handle_switch_output(const SwitchOutcome& outcome, const std::optional<std::string>& branch,
                                                bool change_dir, const std::optional<fs::path>& current_root,
                                                const fs::path& shell_cwd, const SwitchOutputServices& services) {
  const fs::path& worktree = outcome.path();
  SwitchOutputResult result;
  result.cd_target = resolve_cd_target(worktree, current_root, shell_cwd);
  // Recorded before anything is printed: if it fails, the error returns and no line has claimed a
  // switch.
  if (change_dir) QV_TRY_VOID(global::change_directory(result.cd_target));

  std::string path_text = bold(display_path(worktree));
  // The label is escaped for display, while the command word below takes the branch name as it is,
  // since it has to name the real branch.
  std::string label = bold(branch ? utils::escape_for_display(*branch) : std::string("detached worktree"));
  // A detached worktree is reached by its path.
  path::ShellCommand switch_word = path::ShellCommand::words();
  if (branch) switch_word.operands({*branch});
  else switch_word.directory(global::to_logical_path(worktree));
  // Git sets GIT_EXEC_PATH for the subcommands it starts, so its presence is taken to mean a run
  // as `git qv`.
  bool via_git = std::getenv("GIT_EXEC_PATH") != nullptr;
  bool wrapper_moves = change_dir && global::is_shell_integration_active();

  // Set exactly when a directory change was wanted but the wrapper will not carry it out. Without
  // a reason, either the shell moves or `change_dir` is off; the branches below rely on this.
  std::optional<std::string> reason;
  if (change_dir && !wrapper_moves) {
    if (via_git) {
      reason = "ran git qv; running through git prevents cd";
    } else {
      QV_TRY(auto why, services.shell.invoked_name_hint());
      reason = std::move(why);
    }
  }

  // Stays false for `AlreadyAt`, so that outcome never sets `shown_path`, whatever the wrapper
  // does.
  bool shown = false;
  QV_TRY_VOID(std::visit(
      overloaded{
          [&](const SwitchOutcome::AlreadyAt&) -> Result<void> {
            eprintln(styling::info_message(fmt::format("Already on worktree for {} @ {}", label, path_text)));
            return ok();
          },
          [&](const SwitchOutcome::Existing&) -> Result<void> {
            shown = reason || !change_dir;
            if (reason) {
              eprintln(styling::warning_message(fmt::format("Worktree for {} @ {}, but cannot change directory — {}",
                                                            label, path_text, *reason)));
              return print_cd_hints(switch_word, via_git, services.shell);
            }
            if (!change_dir)
              eprintln(styling::info_message(
                  fmt::format("Worktree for {} @ {} (directory change disabled)", label, path_text)));
            else
              eprintln(styling::info_message(fmt::format("Switched to worktree for {} @ {}", label, path_text)));
            return ok();
          },
          [&](const SwitchOutcome::Created& c) -> Result<void> {
            shown = reason || !change_dir;
            std::string line;
            // The first match wins: `from_remote` is looked at only when `created_branch` is
            // false. A new branch with base main reads "Created branch X from main and worktree @
            // P"; with none of the fields set, only the worktree is reported.
            if (c.created_branch && c.base_branch)
              line = fmt::format("Created branch {} from {} and worktree @ {}", label,
                                 bold(utils::escape_for_display(*c.base_branch)), path_text);
            else if (c.created_branch)
              line = fmt::format("Created branch {} and worktree @ {}", label, path_text);
            else if (c.from_remote)
              line = fmt::format("Created branch {} (tracking {}) and worktree @ {}", label,
                                 bold(utils::escape_for_display(*c.from_remote)), path_text);
            else
              line = fmt::format("Created worktree for {} @ {}", label, path_text);
            eprintln(styling::success_message(line));
            // A branch that merely tracks a remote has `created_branch` false and gets no hint
            // here.
            if (c.created_branch) services.worktree_path_hint();
            // Creation itself succeeded, so the success line stands and the warning follows as a
            // line of its own, unlike `Existing`, which joins both in one.
            if (reason) {
              eprintln(styling::warning_message(fmt::format("Cannot change directory — {}", *reason)));
              return print_cd_hints(switch_word, via_git, services.shell);
            }
            return ok();
          },
      },
      outcome.value));

  // Also entered when `change_dir` is off, because `wrapper_moves` is false then too. The path
  // stays empty when the helper returns no target.
  if (!wrapper_moves) {
    if (auto target = global::target_unless_same_dir(result.cd_target, shell_cwd))
      result.manual_cd_path = global::to_logical_path(*target);
  }
  QV_TRY_VOID(flush_stderr());
  if (shown) result.shown_path = global::to_logical_path(worktree);
  return result;
}

// For display only: the program is started from the argument list itself, never from this joined
// text.
std::string join_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += shell_exec::maybe_shell_escape(true, a);
  }
  return out;
}

Result<void> print_execute_header(const std::vector<std::string>& args, const std::optional<fs::path>& manual_cd_path,
                                  const fs::path& run_dir, bool stdout_to_stderr) {
  global::warn_if_wrapper_outdated();
  if (manual_cd_path)
    eprintln(styling::progress_message(
        fmt::format("Executing (--execute) @ {}:", bold(path::format_path_for_terminal(*manual_cd_path)))));
  else
    eprintln(styling::progress_message("Executing (--execute):"));
  // Escaping covers the whole joined line, so control characters in an argument are not sent raw
  // to the terminal; the program still receives them unchanged.
  eprint(styling::format::format_bash_with_gutter(utils::escape_for_display(join_command_line(args))) + "\n");
  return run_execute_command(args, run_dir, stdout_to_stderr);
}

Result<void> run_execute_command(const std::vector<std::string>& args, const fs::path& run_dir, bool stdout_to_stderr) {
  // Has to come first: `front()` and `begin() + 1` below need at least one element.
  if (args.empty() || args.front().empty()) return Error::msg("--execute requires a non-empty program");
  shell_exec::Cmd cmd(args.front());
  cmd.args(std::vector<std::string>(args.begin() + 1, args.end()))
      .current_dir(run_dir)
      .scrub_git_env()
      .stdin_to(shell_exec::Stdio::inherit());
  // The program's stdout then goes to descriptor 2, keeping its output out of qv's own stdout.
  if (stdout_to_stderr) cmd.stdout_to(shell_exec::Stdio::from_fd(2));
  // An open style must not colour the program's output.
  QV_TRY_VOID(flush_stderr());
  eprint(styling::kReset);
  (void)flush_stderr();
  auto ran = cmd.stream();
  if (ran) return ok();
  // An interruption is tested first and keeps its signal. Next, a plain non-zero exit becomes an
  // already displayed error: a program ending with 3 gives `AlreadyDisplayed{3}`. Other errors,
  // such as a failure to start, pass through unchanged.
  Error error = std::move(ran).error();
  if (auto signal = errors::interrupt_exit_signal(error))
    return Error::of(app_error::AppError(app_error::AppError::Interrupted{*signal, std::nullopt}));
  if (const auto* app = error.find<app_error::AppError>())
    if (const auto* exited = app->as<app_error::AppError::ChildProcessExited>())
      return Error::of(app_error::AppError(app_error::AppError::AlreadyDisplayed{exited->code}));
  return error;
}

}  // namespace qv::output::handlers
