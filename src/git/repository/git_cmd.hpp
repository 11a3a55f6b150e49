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

// Runs `git` captured. The error is a start failure (or a timeout); any exit is an output.
Result<GitOutput> run_captured(const GitCommand& cmd);
// The failed-command error of a finished git child.
Error command_error(const std::vector<std::string>& args, const GitOutput& out);
// The git command of a handle: its opening directory, and the scratch database's variables.
GitCommand repo_command(const Repository& repo, std::vector<std::string> args);

}  // namespace qv::git::detail

namespace qv::git::detail {
// Starts git outside the runner's limit and logs, all three streams on the null device and
// the shell-directive variables removed (the file-system monitor daemon), and waits for it.
Result<GitOutput> run_direct(const GitCommand& cmd);
}  // namespace qv::git::detail
