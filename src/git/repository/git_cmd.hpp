#pragma once
// The one place where the repository layer hands a git command to the process runner.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/mod.hpp"

namespace qv::git::detail {

struct GitCommand {
  std::vector<std::string> args;
  std::optional<std::filesystem::path> dir;  // none: the program's own directory
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::chrono::milliseconds> timeout;
};

// The Cmd of a git command.
shell_exec::Cmd to_cmd(const GitCommand& c);
// Runs `git` captured. The error is a start failure (or a timeout); any exit is an output.
Result<GitOutput> run_captured(const GitCommand& cmd);
// Runs the commands as one concurrent batch; one result per command, in order.
std::vector<Result<GitOutput>> run_all(const std::vector<GitCommand>& cmds);
// The failed-command error of a finished git child.
Error command_error(const std::vector<std::string>& args, const GitOutput& out);
// The git command of a handle: its opening directory, and the scratch database's variables.
GitCommand repo_command(const Repository& repo, std::vector<std::string> args);

}  // namespace qv::git::detail

