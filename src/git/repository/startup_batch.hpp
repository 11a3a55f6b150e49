#pragma once
// The start-up batch: the prewarm's git commands and those that start-up asks beside them,
// started together from one thread, and the readers that take each one's answer.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/git_cmd.hpp"
#include "shell_exec/batch.hpp"

namespace qv::git {

// A git command that start-up runs beside the prewarm's own, and what takes its result.
struct StartupQuery {
  std::vector<std::string> args;
  std::optional<std::filesystem::path> dir;  // none: the program's own directory
  std::function<void(Result<GitOutput>)> take;
};

// What a command starts from within the start-up batch, on the calling thread, while the
// slower queries still run: `located` once the repository's location is known (or known not
// to be), `configured` once its git configuration and the first query handed beside (the
// command's slowest listing) have answered too.
struct StartupHooks {
  std::function<void()> located;
  std::function<void()> configured;
  // Arguments the location's `rev-parse` takes after HEAD, in `--symbolic-full-name` mode
  // (with `--revs-only`, which skips a name that resolves to nothing, and every argument
  // after it), and what takes the lines it printed for them: none when git stopped before
  // them (no HEAD commit, a bare repository, no repository). A location known already asks
  // them in a `rev-parse` of their own.
  std::vector<std::string> location_refs;
  std::function<void(std::optional<std::vector<std::string>>)> take_location_refs;
};

// `prewarm()` with the `beside` queries in its batch: every git command starts at once, and
// the calling thread reads the user configuration while they run; `hooks` run as they say.
void prewarm(std::vector<StartupQuery> beside, const StartupHooks& hooks = {});

// The version of a `git --version` run in the batch, kept as the process-wide one unless
// that is known already.
Result<GitVersion> adopt_git_version(Result<GitOutput> out);
// The version an earlier run recorded for the git that PATH starts now (the same program
// file, unchanged: path, device, inode, size, modification and change times), kept as the
// process-wide one. Only an ELF program is recorded: a script may start another git each run.
struct RecordedGitVersion {
  std::optional<GitVersion> version;  // none: no record for this program
  std::string program;                // the program's identity; empty when none can be recorded
};
RecordedGitVersion recorded_git_version();
// Records what `--version` said for the program looked up before it ran; a failure is ignored.
void record_git_version(const RecordedGitVersion& looked_up, const GitVersion& version);

namespace detail {
// `git config --list -z` in `dir`, and its snapshot kept for `dir` when it is whole.
GitCommand config_list_command(const std::filesystem::path& dir);
void adopt_git_config(const std::filesystem::path& dir, Result<GitOutput> out);
// The output of a start-up query, or the error of a run that failed to start or did not succeed.
Result<std::string> stdout_or_error(const std::vector<std::string>& args, Result<GitOutput> run);
// `run_all` in two halves: the commands start here and are waited for by `collect()`.
shell_exec::StartedBatch start_all(const std::vector<GitCommand>& cmds);
}  // namespace detail

}  // namespace qv::git
