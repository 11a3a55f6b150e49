/*
 * Answers questions about a repository's state and turns failed commands into details fit for
 * display. The signing setting comes from a git run, the fetch time from a file's timestamp, and
 * an operation in progress from the current worktree's git directory. That last answer also backs
 * the guard that refuses to start a new operation.
 */
#include <sys/stat.h>

#include "errors/chain.hpp"
#include "git/repository/history.hpp"
#include "git/repository/worktrees.hpp"
#include "shell_exec/command_error_report.hpp"
#include "git/error.hpp"
#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "utils/text.hpp"

namespace qv::git {

Result<bool> commit_gpg_sign(const Repository& repo) {
  // `--type=bool` has git normalise spellings such as "yes", "on" or "1", so comparing with "true"
  // is enough.
  Repository::Args args = {"config", "--type=bool", "--get", "commit.gpgSign"};
  QV_TRY(GitOutput out, repo.run_git_output(args));
  if (out.status.code == 0) {
    return utils::trim(utils::utf8_lossy(out.stdout_bytes)) == "true";
  }
  // `git config --get` exits with 1 when the key is not set, which counts as signing off; other
  // failures are reported.
  if (out.status.code == 1) return false;
  return detail::command_error(args, out);
}

Result<void> Repository::run_git_delayed_stream(const Args& args, int64_t delay_ms, std::optional<std::string> header) const {
  return detail::to_cmd(detail::GitCommand{args, path_, {}, {}}).delayed_stream(delay_ms, std::move(header));
}

std::optional<int64_t> last_fetch_time(const Repository& repo) {
  struct stat st {};
  if (::stat((repo.git_common_dir() / "FETCH_HEAD").c_str(), &st) != 0) return std::nullopt;
  // A time before 1970 is treated like a missing file, so callers get no negative seconds.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

Result<std::optional<OperationState>> current_operation_state(const Repository& repo) {
  QV_TRY(auto git_dir, repo.current_worktree().git_dir());
  return WorkingTree::operation_state(git_dir);
}

Result<void> ensure_no_operation_in_progress(const Repository& repo, std::string_view operation) {
  QV_TRY(auto state, current_operation_state(repo));
  if (!state) return ok();
  return Error::of(GitError(GitError::OperationInProgress{std::string(operation), std::nullopt}));
}

FailureDetails failed_command_details(const Error& error) {
  // A streamed command's error is looked for first; failing that, the first `CommandError` in the
  // chain supplies output and command line, and without either only the message remains.
  if (const auto* s = error.outermost<shell_exec::StreamCommandError>())
    return {s->output, errors::FailedCommand{s->command, "exit code " + std::to_string(s->status)}};
  for (const auto& link : errors::chain_links(error)) {
    const auto* c = link.as<errors::CommandError>();
    if (!c) continue;
    // A signal takes precedence over an exit code, so a killed command is described by its signal.
    std::string exit_info = c->signal      ? "killed by signal " + std::to_string(*c->signal)
                            : c->exit_code ? "exit code " + std::to_string(*c->exit_code)
                                           : "unknown exit status";
    return {errors::join_output(*c), errors::FailedCommand{c->command_line(), std::move(exit_info)}};
  }
  return {error.message(), std::nullopt};
}

}  // namespace qv::git
