#include "git/repository/git_cmd.hpp"

#include "shell_exec/command_error.hpp"
#include "git/repository/working_tree.hpp"

namespace qv::git::detail {

shell_exec::Cmd to_cmd(const GitCommand& c) {
  shell_exec::Cmd cmd("git");
  cmd.args(c.args);
  if (c.dir) cmd.current_dir(*c.dir).context(working_tree::dir_label(*c.dir));
  for (const auto& [name, value] : c.env) cmd.env(name, value);
  if (c.timeout) cmd.timeout(*c.timeout);
  return cmd;
}

Result<GitOutput> run_captured(const GitCommand& cmd) { return to_cmd(cmd).run(); }

std::vector<Result<GitOutput>> run_all(const std::vector<GitCommand>& cmds) {
  std::vector<shell_exec::Cmd> batch;
  batch.reserve(cmds.size());
  for (const auto& c : cmds) batch.push_back(to_cmd(c));
  return shell_exec::run_concurrently(batch);
}

Error command_error(const std::vector<std::string>& args, const GitOutput& out) {
  return Error::of(errors::CommandError::from_output("git", args, out));
}

GitCommand repo_command(const Repository& repo, std::vector<std::string> args) {
  GitCommand c;
  c.args = std::move(args);
  c.dir = repo.path();
  if (const auto& s = repo.scratch()) {
    c.env.emplace_back("GIT_OBJECT_DIRECTORY", s->objects_dir.string());
    c.env.emplace_back("GIT_ALTERNATE_OBJECT_DIRECTORIES", s->alternates);
  }
  return c;
}

}  // namespace qv::git::detail
