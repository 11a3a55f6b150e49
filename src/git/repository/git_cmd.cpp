#include "git/repository/git_cmd.hpp"

#include "git/parse.hpp"
#include "git/repository/working_tree.hpp"

namespace qv::git::detail {

Result<GitOutput> run_captured(const GitCommand& cmd) {
  // Wired to shell_exec::Cmd::run once the process runner lands.
  (void)cmd;
  return Error::msg("the process runner is not available yet");
}

Error command_error(const std::vector<std::string>& args, const GitOutput& out) {
  std::string line = "git";
  for (const auto& a : args) line += " " + a;
  std::string err = decode_lossy(out.stderr_bytes);
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.pop_back();
  if (err.empty()) err = line + " exited with code " + std::to_string(out.exit_code.value_or(-1));
  return Error::msg(err);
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

namespace qv::git::detail {
Result<GitOutput> run_direct(const GitCommand& cmd) {
  (void)cmd;
  return Error::msg("the process runner is not available yet");
}
}  // namespace qv::git::detail
