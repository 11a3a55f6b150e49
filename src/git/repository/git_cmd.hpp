#pragma once
// The one place where the repository layer hands a git command to the process runner.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "sync/semaphore.hpp"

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

// The local and remote branch lists of the handle's cells, listed first when still empty.
Result<const LocalBranchIndex*> cached_local_branches(const Repository& repo);
// The lists `Repository::list_local_branch_tips` and `list_remote_branch_tips` read.
Result<const LocalBranchIndex*> cached_local_tips(const Repository& repo);
Result<const std::vector<RemoteBranch>*> cached_remote_tips(const Repository& repo);
Result<const std::vector<RemoteBranch>*> cached_remote_branches(const Repository& repo);
// The remote branches of a `for-each-ref` listing of "<remote>/<branch>\0<sha>\0<unix time>"
// lines, newest first.
std::vector<RemoteBranch> remote_branches_from(const Repository& repo, std::string_view listing);

// The failed-command error of a finished git child unless it exited 0 or 1: the two
// answers of a yes/no git command.
Result<bool> exit_answer(const std::vector<std::string>& args, const GitOutput& out);

// The unsigned count git printed (surrounding whitespace removed, one leading "+" allowed);
// otherwise an error with `context` over the parse failure.
Result<uint64_t> parse_count(std::string_view text, std::string_view context);

// Exactly 40 hexadecimal digits (either case): taken as a commit id without resolving it.
bool is_sha1_hex(std::string_view text);

// Whether this git has the file-system monitor daemon built in (`git version
// --build-options`); asked once per process. Linux builds of git have no backend.
bool fsmonitor_daemon_built_in();

// The permits shared by commit counts and diff statistics: at most 4 of them run git at once.
sync::Semaphore& fact_permits();

}  // namespace qv::git::detail

