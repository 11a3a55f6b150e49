#pragma once
// What the user is told after a switch, and the directory the shell is sent to.
//
//   auto shown = handle_switch_output(outcome, branch, change_dir, current_root, shell_cwd, services);
//   ... start background hooks ...
//   if (execute) print_execute_header(args, shown->manual_cd_path, shown->cd_target, json);
//
// Every line goes to stderr. The questions the rendering asks of the shell wrapper's set-up
// (is it installed, why can the shell not follow) and the once-per-repository hint on
// worktree locations come in through `SwitchOutputServices`, so that the layers that know
// the answers supply them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/error.hpp"
#include "output/json.hpp"
#include "path/command.hpp"

namespace qv::output::handlers {

namespace fs = std::filesystem;

// What a switch did.
struct SwitchOutcome {
  struct AlreadyAt {
    fs::path path;
  };
  struct Existing {
    fs::path path;
  };
  struct Created {
    fs::path path;
    bool created_branch = false;  // a new branch was made from a base
    std::optional<std::string> base_branch;
    std::optional<std::string> from_remote;  // what the new local branch tracks
  };
  std::variant<AlreadyAt, Existing, Created> value;

  const fs::path& path() const;
  // "already_at", "existing", "created".
  std::string_view action() const;
  // The `--format=json` record, with the branch of the target worktree beside it.
  json::SwitchJson to_json(const std::optional<std::string>& branch) const;
};

// The shell wrapper's set-up as far as the rendering needs it.
struct ShellIntegration {
  // Why the shell cannot follow a directory change ("shell integration not installed", …).
  std::function<Result<std::string>()> invoked_name_hint;
  // Whether the user's shell configures the wrapper for this program.
  std::function<Result<bool>()> is_installed;
  // Whether the program was started through a path (the first word holds "/").
  std::function<bool()> invoked_by_path;
  // The name the program was invoked as ("qv").
  std::function<std::string()> binary_name;
};

// The answers of a shell without the wrapper: nothing is installed, so the reason is
// "shell integration not installed" (or "shell wrapper is out of date" for an old wrapper's
// variable) and no "To change directory" hint follows.
ShellIntegration shell_integration_without_wrapper();

struct SwitchOutputServices {
  ShellIntegration shell = shell_integration_without_wrapper();
  // Printed after the line of a newly created branch; never fails the switch.
  std::function<void()> worktree_path_hint = [] {};
};

struct SwitchOutputResult {
  fs::path cd_target;                    // physical form
  std::optional<fs::path> shown_path;    // logical; set when the shell is not moved into the worktree
  std::optional<fs::path> manual_cd_path;  // logical; where the user has to go by hand
};

// The directory to send the shell to: the same subdirectory of `worktree_path` as the
// shell is in below `current_root`, when it exists there; else `worktree_path`.
fs::path resolve_cd_target(const fs::path& worktree_path, const std::optional<fs::path>& current_root,
                           const fs::path& shell_cwd);

// Records the directory change (with `change_dir`), prints the result line and, when the
// shell cannot follow, the warning and hints. Errors: the directive file's write, the
// shell-integration answers, the flush of stderr.
Result<SwitchOutputResult> handle_switch_output(const SwitchOutcome& outcome, const std::optional<std::string>& branch,
                                                bool change_dir, const std::optional<fs::path>& current_root,
                                                const fs::path& shell_cwd, const SwitchOutputServices& services);

// The hints after a "cannot change directory" warning. `target` is what to pass to
// `qv switch` to get there (a branch name or a worktree path).
Result<void> print_cd_hints(const path::ShellCommand& target, bool via_git, const ShellIntegration& shell);

// "To change directory, run {name} switch {target}" with the command underlined, as built.
std::string change_directory_hint(std::string_view branch, std::string_view invoked_name);
std::string change_directory_hint_for(const path::ShellCommand& target, std::string_view invoked_name);

// The arguments quoted for the shell where needed, joined by spaces.
std::string join_command_line(const std::vector<std::string>& args);

// Announces the `--execute` program ("Executing (--execute) @ {path}:" and the command line
// in a gutter), then runs it.
Result<void> print_execute_header(const std::vector<std::string>& args, const std::optional<fs::path>& manual_cd_path,
                                  const fs::path& run_dir, bool stdout_to_stderr);

// Runs args[0] as one program (no shell, not split) with the rest as its arguments, in
// `run_dir`, on the terminal. A program that exits non-zero ends qv with its exit code and
// no further message (`AppError::AlreadyDisplayed`); an interruption stays one.
Result<void> run_execute_command(const std::vector<std::string>& args, const fs::path& run_dir, bool stdout_to_stderr);

}  // namespace qv::output::handlers
