/*
 * Turns git command descriptions into runner commands, runs them singly or in batches, and reads
 * the outcome. The runners leave a non-zero exit in the output; `stdout_or_error` and
 * `exit_answer` decide whether it is an error. Both take the arguments again, because the error
 * they build names the command that failed.
 */
#include "git/repository/git_cmd.hpp"

#include <fmt/format.h>

#include <cctype>

#include "shell_exec/command_error.hpp"
#include "utils/text.hpp"
#include "git/repository/startup_batch.hpp"
#include "git/repository/working_tree.hpp"

namespace qv::git::detail {

// Without `dir`, neither a working directory nor a log context is set; without `timeout`, no limit
// is set here.
shell_exec::Cmd to_cmd(const GitCommand& c) {
  shell_exec::Cmd cmd("git");
  cmd.args(c.args);
  if (c.dir) cmd.current_dir(*c.dir).context(working_tree::dir_label(*c.dir));
  for (const auto& [name, value] : c.env) cmd.env(name, value);
  if (c.timeout) cmd.timeout(*c.timeout);
  return cmd;
}

Result<GitOutput> run_captured(const GitCommand& cmd) { return to_cmd(cmd).run(); }

namespace {
std::vector<shell_exec::Cmd> to_cmds(const std::vector<GitCommand>& cmds) {
  std::vector<shell_exec::Cmd> batch;
  batch.reserve(cmds.size());
  // Keeps the order of `cmds`, by which callers match results to commands.
  for (const auto& c : cmds) batch.push_back(to_cmd(c));
  return batch;
}
}  // namespace

std::vector<Result<GitOutput>> run_all(const std::vector<GitCommand>& cmds) {
  return shell_exec::run_concurrently(to_cmds(cmds));
}

shell_exec::StartedBatch start_all(const std::vector<GitCommand>& cmds) { return shell_exec::StartedBatch(to_cmds(cmds)); }

// A start failure passes through unchanged; a failing exit becomes a command error, and its stdout
// is not returned.
Result<std::string> stdout_or_error(const std::vector<std::string>& args, Result<GitOutput> run) {
  QV_TRY(GitOutput out, std::move(run));
  if (!out.status.success()) return command_error(args, out);
  return std::move(out.stdout_bytes);
}

Error command_error(const std::vector<std::string>& args, const GitOutput& out) {
  return Error::of(errors::CommandError::from_output("git", args, out));
}

GitCommand repo_command(const Repository& repo, std::vector<std::string> args) {
  GitCommand c;
  c.args = std::move(args);
  c.dir = repo.path();
  if (const auto& s = repo.scratch()) c.env = s->env();
  return c;
}

// An exit without a code, as after a signal, equals neither 0 nor 1 and so becomes an error, not a
// "no".
Result<bool> exit_answer(const std::vector<std::string>& args, const GitOutput& out) {
  if (out.status.code == 0) return true;
  if (out.status.code == 1) return false;
  return command_error(args, out);
}

// " 12\n" gives 12, while "x\n" fails with the trimmed text quoted.
Result<uint64_t> parse_count(std::string_view text, std::string_view context) {
  std::string_view trimmed = utils::trim(text);
  if (auto n = utils::parse_unsigned(trimmed)) return *n;
  return Error::msg(fmt::format("invalid digit found in \"{}\"", trimmed)).context(std::string(context));
}

// A 64-digit SHA-256 id is refused. The cast matters because `isxdigit` is undefined for negative
// `char` values.
bool is_sha1_hex(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Created on first use and shared by the whole process, so the limit spans all repository handles.
sync::Semaphore& fact_permits() {
  static const std::shared_ptr<sync::Semaphore> permits = sync::Semaphore::create(4);
  return *permits;
}

}  // namespace qv::git::detail
