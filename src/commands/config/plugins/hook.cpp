/*
 * Answers an agent's hook calls: the JSON payload on stdin is parsed into one event, which decides
 * between updating the branch's activity marker, allowing a worktree request, and creating or
 * removing a worktree. Marker updates are best effort and don't fail the hook. Worktree work is
 * handed to a child qv process, whose stderr is passed on and whose failure becomes this command's
 * exit code. The child's stdout is captured, so that of a creation only the worktree's path is
 * printed.
 */
#include "commands/config/plugins/hook.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "app_error/app_error.hpp"
#include "commands/config/state/keys.hpp"
#include "config_expansion/worktree_path.hpp"
#include "errors/overloaded.hpp"
#include "git/error.hpp"
#include "git/git.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "hooks/process.hpp"
#include "json/reader.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"
#include "errors/signal_exit.hpp"

namespace qv::commands::config::plugins {

namespace {

namespace fs = std::filesystem;
using errors::overloaded;
using hooks::ClaudeHook;

// All of stdin; a failed read (past 16 MiB, for one) is a failure of the payload it was to hold.
Result<std::string> read_payload(std::string_view failure) {
  return utils::read_open_file(STDIN_FILENO).context(std::string(failure));
}

constexpr std::string_view kHookPayloadFailure = "Failed to parse Claude Code hook payload";
constexpr std::string_view kPermissionPayloadFailure = "Failed to parse PermissionRequest payload";

// The error_code overload turns a working directory that has been deleted into an ordinary error
// instead of an exception.
Result<fs::path> current_dir() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return utils::os_error(ec.value()).context("Failed to read the current directory");
  return dir;
}

// CLAUDE_PROJECT_DIR when set and not empty, else the current directory.
Result<fs::path> project_dir() {
  if (const char* given = std::getenv("CLAUDE_PROJECT_DIR"); given != nullptr && *given != '\0') return fs::path(given);
  return current_dir();
}

// Holds an exit code and no message, because the child's own stderr has been copied out before
// this is called.
Error exited_with(const shell_exec::ExitStatus& status) {
  return Error::of(app_error::AppError(app_error::AppError::AlreadyDisplayed{errors::shell_exit_code(status.code, status.signal)}));
}

// Prints the path of the worktree for the branch "name". Whether refs/heads/<name> resolves to a
// commit decides if the child is told to create the branch or to use the existing one.
Result<void> create_worktree(const fs::path& project, const std::string& name) {
  QV_TRY_VOID(switch_args(name, false));  // a refused name runs nothing, not even git
  // Stays false when the repository can't be opened or the lookup fails; the child then runs with
  // --create, and its own outcome decides.
  bool exists = false;
  if (auto repo = git::Repository::at(project)) {
    auto found = git::rev_parse_commit(*repo, "refs/heads/" + name);
    exists = found && *found;
  }
  QV_TRY(auto args, switch_args(name, !exists));
  QV_TRY(std::string program, own_executable_path());
  QV_TRY(std::string out, run_self_command(shell_exec::Cmd(program).args(args).current_dir(project)));
  auto doc = json::parse(out);
  if (!doc) return std::move(doc).error().context("Failed to parse `qv switch --format=json` output");
  const json::Node* path = nullptr;
  // No break after a match, so a repeated "path" key yields its last value.
  if (doc->kind == json::Node::Kind::Object)
    for (const auto& m : doc->members)
      if (m.first == "path") path = &m.second;
  if (path == nullptr || path->kind != json::Node::Kind::String)
    return Error::msg("`qv switch --format=json` output has no `path`");
  output::println(path->text);
  return ok();
}

Result<void> remove_worktree(const std::string& worktree_path) {
  // Joining with an absolute path gives that path alone, so the current directory matters only for
  // a relative worktree_path.
  QV_TRY(fs::path here, current_dir());
  // Made absolute once, so that `-C` and the positional name the same directory.
  fs::path target = here / fs::path(worktree_path);
  // Without a .git entry there is no worktree here, or it is already gone. That counts as success,
  // so a repeated removal is harmless.
  if (!utils::has_metadata(target / ".git")) return ok();
  QV_TRY(std::string program, own_executable_path());
  const std::string& dir = target.native();
  // The child's stdout is captured and dropped, so nothing of it shows up in the hook's output.
  QV_TRY(std::string ignored, run_self_command(shell_exec::Cmd(program).args({"-C", dir, "remove", "--foreground", "--", dir})));
  (void)ignored;
  return ok();
}

}  // namespace

void set_activity_marker(const fs::path& dir, std::optional<std::string_view> marker) {
  auto repo = git::Repository::at(dir);
  if (!repo) return;
  auto branch = repo->current_worktree().branch();
  // Markers are stored by branch name, so a checkout without a branch has nothing to store one
  // under.
  if (!branch) return;
  if (marker)
    (void)state::write_branch_marker(*repo, *branch, *marker);
  else
    (void)state::remove_branch_marker(*repo, *branch);
}

// Two things must hold: the requested path is a listed worktree, and that worktree lies where the
// template puts its branch. If the template gives /w/repo.fix for the branch fix, a request for
// /w/repo.fix is approved, while a worktree of fix at /tmp/fix is not. False means only that there
// is no automatic approval; it is not a denial.
Result<bool> should_approve_enter_worktree(const hooks::PermissionRequest& request) {
  if (request.tool_name != "EnterWorktree" || !request.tool_input.is_object()) return false;
  auto path = request.tool_input.find("path");
  if (path == request.tool_input.end() || !path->is_string()) return false;
  // A relative path counts from the directory in the request, not from that of this process; an
  // absolute one stands alone.
  fs::path requested = request.cwd / fs::path(path->get<std::string>());
  QV_TRY(git::Repository repo, git::Repository::at(request.cwd));
  QV_TRY(const auto* worktrees, git::list_worktrees(repo));
  const std::string template_text = qv::config_expansion::worktree_path_template_of(repo);
  for (const auto& wt : *worktrees) {
    // A worktree without a branch can't be checked against the template, so it is passed over.
    if (!wt.branch || !path::same_path(wt.path, requested)) continue;
    auto expected = qv::config_expansion::format_worktree_path(template_text, repo, *wt.branch);
    // A template that can't be expanded for this branch rules out this entry only, and the search
    // goes on.
    if (expected && path::same_path(wt.path, *expected)) return true;
  }
  return false;
}

Result<void> print_allow_decision() {
  output::json::Json reply = output::json::Json::object();
  reply["hookSpecificOutput"]["hookEventName"] = "PermissionRequest";
  reply["hookSpecificOutput"]["decision"]["behavior"] = "allow";
  return output::json::print_json(reply);
}

Result<std::string> run_self_command(const shell_exec::Cmd& cmd) {
  auto out = cmd.run();
  if (!out) return std::move(out).error().context("Failed to run qv");
  // Copied before the status is looked at, since the error for a failed child has no text of its
  // own and the reason would be lost.
  if (!out->stderr_bytes.empty() && output::write_stderr_raw(out->stderr_bytes) == output::WriteStatus::Failed)
    return utils::os_error(errno).context("Failed to write qv's stderr");
  if (!out->status.success()) return exited_with(out->status);
  return std::move(out->stdout_bytes);
}

Result<std::string> own_executable_path() {
  auto exe = hooks::process::own_executable();
  if (!exe) return std::move(exe).error().context("Failed to resolve qv binary path");
  return utils::utf8_lossy(exe->native());
}

// create_worktree calls this twice, first just for the check and then with the real value of
// create. For the name "fix" with create set, the result is switch --create --no-cd --format=json
// fix.
Result<std::vector<std::string>> switch_args(std::string_view name, bool create) {
  if (!git::is_valid_branch_name(name) || name.starts_with("-") || name == "@")
    return Error::of(git::GitError(git::GitError::InvalidBranchName{utils::escape_for_display(name)}));
  std::vector<std::string> args{"switch"};
  if (create) args.emplace_back("--create");
  // After the options; the checks above keep it from reading as an option or a shortcut.
  args.insert(args.end(), {"--no-cd", "--format=json", std::string(name)});
  return args;
}

Result<void> handle_claude_hook() {
  QV_TRY(std::string input, read_payload(kHookPayloadFailure));
  auto hook = ClaudeHook::parse(input);
  if (!hook) return std::move(hook).error().context(std::string(kHookPayloadFailure));
  QV_TRY(fs::path project, project_dir());
  // Gives the marker events the same return type as the others; it succeeds whatever becomes of
  // the marker.
  auto mark = [&](std::optional<std::string_view> marker) -> Result<void> {
    set_activity_marker(project, marker);
    return ok();
  };
  return std::visit(
      overloaded{
          [&](const ClaudeHook::UserPromptSubmit&) { return mark(hooks::kWorkingMarker); },
          [&](const ClaudeHook::Notification&) { return mark(hooks::kWaitingMarker); },
          [&](const ClaudeHook::PreToolUse&) { return mark(hooks::kWaitingMarker); },
          [&](const ClaudeHook::Stop&) { return mark(hooks::kWaitingMarker); },
          [&](const ClaudeHook::SessionEnd&) { return mark(std::nullopt); },
          [&](const hooks::PermissionRequest& request) -> Result<void> {
            auto approve = should_approve_enter_worktree(request);
            // An error while checking counts as not approved here, so the request is left open and
            // the branch shows as waiting. An approved request leaves the marker as it was.
            if (approve && *approve) return print_allow_decision();
            return mark(hooks::kWaitingMarker);
          },
          [&](const ClaudeHook::WorktreeCreate& e) { return create_worktree(project, e.name); },
          [&](const ClaudeHook::WorktreeRemove& e) { return remove_worktree(e.worktree_path); },
      },
      hook->event);
}

Result<void> handle_approve_enter_worktree() {
  QV_TRY(std::string input, read_payload(kPermissionPayloadFailure));
  auto request = hooks::PermissionRequest::parse(input);
  if (!request) return std::move(request).error().context(std::string(kPermissionPayloadFailure));
  // Unlike in handle_claude_hook, a failed check is passed on as an error with its message.
  QV_TRY(bool approve, should_approve_enter_worktree(*request));
  if (approve) return print_allow_decision();
  // The plain "not approved" answer is exit code 1 without a message; no marker is touched on this
  // path.
  return Error::of(app_error::AppError(app_error::AppError::AlreadyDisplayed{1}));
}

}  // namespace qv::commands::config::plugins
