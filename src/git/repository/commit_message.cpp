// Commit messages reach git on its standard input (`-F -`), never in its argument list: a long
// agent reply does not fit there, and an error that quotes the command then stays short.

#include <fmt/format.h>

#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "utils/text.hpp"

namespace qv::git {

// Runs before git starts, so a refused message changes nothing in the repository. The position is
// a zero-based offset: "ab", NUL, "c" is reported as byte 2 of 4. An empty message passes here.
Result<void> check_commit_message(std::string_view message) {
  size_t nul = message.find('\0');
  if (nul == std::string_view::npos) return ok();
  return Error::msg(fmt::format(
      "Commit message holds a NUL byte (at byte {} of {}); git would keep only the text before it, so nothing was "
      "committed",
      nul, message.size()));
}

namespace {

// Works on its own copy, so the caller's list stays as it was; {"commit"} becomes `commit -F -`.
std::vector<std::string> with_message_from_stdin(std::vector<std::string> args) {
  args.insert(args.end(), {"-F", "-"});
  return args;
}

Result<std::string> run_with_message(shell_exec::Cmd cmd, const std::vector<std::string>& args,
                                     std::string_view message) {
  // The check must come before the bytes are handed over, since git would cut the text at the NUL
  // without failing.
  QV_TRY_VOID(check_commit_message(message));
  cmd.stdin_bytes(std::string(message));
  QV_TRY(auto out, working_tree::run_git_checked(cmd, args));
  // `commit-tree` prints the new commit's id and a newline; trimming leaves the bare id.
  return std::string(utils::trim(utils::utf8_lossy(out.stdout_bytes)));
}

}  // namespace

// The subcommand goes in front after the message options went to the end: {tree, "-p", parent}
// runs as `commit-tree tree -p parent -F -`.
Result<std::string> Repository::commit_tree(const Args& args, std::string_view message) const {
  std::vector<std::string> full = with_message_from_stdin(args);
  full.insert(full.begin(), "commit-tree");
  return run_with_message(detail::to_cmd(detail::repo_command(*this, full)), full, message);
}

Result<void> WorkingTree::commit(std::string_view message, std::string_view reflog_action) const {
  std::vector<std::string> full = with_message_from_stdin({"commit"});
  shell_exec::Cmd cmd = git_cmd(full);
  // An empty action sets nothing, so git words the reflog entry by its own rules.
  if (!reflog_action.empty()) cmd.env("GIT_REFLOG_ACTION", std::string(reflog_action));
  QV_TRY(std::string ignored, run_with_message(std::move(cmd), full, message));
  return ok();
}

Result<std::string> WorkingTree::commit_tree(const std::vector<std::string>& args, std::string_view message) const {
  std::vector<std::string> full = with_message_from_stdin(args);
  full.insert(full.begin(), "commit-tree");
  return run_with_message(git_cmd(full), full, message);
}

}  // namespace qv::git
