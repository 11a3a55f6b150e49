#pragma once
// Detached children: work that outlives the command that starts it (background hook jobs,
// background removals, the trash drain). A detached child gets a session of its own
// (`setsid`, so the terminal's signals and hang-up never reach it), its stdin from an
// unlinked temporary file (the parent may exit before the child reads) or, for a held
// child, a pipe its parent writes the go-ahead into, one log file on
// both stdout and stderr, no other inherited descriptor, and an environment without the
// shell wrapper's directive files and git's location variables. The parent never waits for
// it; a reaper thread collects its exit status so long-lived parents leave no zombies.
//
// Logs live under `<git common dir>/qv/logs`:
//   {branch}/{source}/{hook-type}/{name}.log   a command of a background hook job
//   {branch}/{source}/{hook-type}/runner.log   the job's runner
//   {branch}/internal/{op}.log                 a background removal of a branch's worktree
//   internal-{op}.log                          the trash drain
// Branch and command names are made safe as file names; each run replaces its log.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "hooks/hook_type.hpp"
#include "utils/fd.hpp"

namespace qv::hooks::process {

inline constexpr std::string_view kLogTarget = "quorvel::hooks::process";

// The internal background operations.
enum class InternalOp { Remove, RemovePlaceholder, TrashSweep, RefreshIndex };
// "remove", "remove-placeholder", "trash-sweep", "refresh-index".
std::string_view internal_op_name(InternalOp op);

// What a detached child logs as.
struct HookLog {
  struct Hook {
    std::string name;
    HookSource source;
    HookType hook_type;
  };
  struct BranchInternal {
    InternalOp op;
  };
  struct RepoInternal {
    InternalOp op;
  };
  std::variant<Hook, BranchInternal, RepoInternal> log;

  static HookLog hook(std::string name, HookSource source, HookType hook_type) {
    return HookLog{Hook{std::move(name), source, hook_type}};
  }
  static HookLog branch_internal(InternalOp op) { return HookLog{BranchInternal{op}}; }
  static HookLog repo_internal(InternalOp op) { return HookLog{RepoInternal{op}}; }
};

// The log's path relative to the log directory. Pure.
std::filesystem::path hook_log_path(const HookLog& log, std::string_view branch);

// Creates the file's parent directories and the file for writing, truncating an existing
// one (a log holds only the latest run). The error is the cause alone.
Result<utils::UniqueFd> create_log_file(const std::filesystem::path& path);

// A second descriptor of the same open file (stdout and stderr of a child share one log and
// its offset); the error is the system's.
Result<utils::UniqueFd> clone_log_handle(const utils::UniqueFd& log);

// Creates the parent directories and the log file (truncated when it exists); the error is
// "Failed to create log file {path}" over the cause.
Result<std::pair<std::filesystem::path, utils::UniqueFd>> open_detached_log(const git::Repository& repo,
                                                                            std::string_view branch,
                                                                            const HookLog& log);

// Starts `bash -c <args…>` detached with empty stdin; returns the full log path.
Result<std::filesystem::path> spawn_detached(const git::Repository& repo, const std::filesystem::path& cwd,
                                             const std::vector<std::string>& args, std::string_view branch,
                                             const HookLog& log);

// A detached child held at its start: it reads one line from its stdin and ends at once
// unless the line starts with "go" (closing `gate` unsaid, or the parent's end, says no).
struct HeldChild {
  std::filesystem::path log;
  utils::UniqueFd gate;  // the write end of the child's stdin
};
// Starts `bash -c <args…>` detached as `spawn_detached` does, held (see `HeldChild`).
Result<HeldChild> spawn_detached_held(const git::Repository& repo, const std::filesystem::path& cwd,
                                     const std::vector<std::string>& args, std::string_view branch,
                                     const HookLog& log);
// Lets a held child go on: it reads "go" and then `words`; the gate closes.
void release_held(HeldChild& child, std::string_view words);

// Starts `program args…` detached (no shell) with `stdin_bytes` on stdin; returns the full
// log path.
Result<std::filesystem::path> spawn_pipeline(const git::Repository& repo, const std::filesystem::path& cwd,
                                             const std::filesystem::path& program,
                                             const std::vector<std::string>& args, std::string_view branch,
                                             const HookLog& log, std::string_view stdin_bytes);

// The shell line and its words for a background `git worktree remove` of `worktree_path`
// (after a pause of one second when `wait`), then, only when git succeeded, the follow-up
// words run as one command.
std::vector<std::string> background_removal_command(const std::filesystem::path& worktree_path, bool force,
                                                    bool wait,
                                                    const std::optional<std::vector<std::string>>& follow_up);
// The shell line and its words that become `<own program> -C <git common dir> _drain-trash`.
std::vector<std::string> background_removal_args(const std::filesystem::path& own_program,
                                                 const git::Repository& repo);
// The shell line and its words of a detached branch deletion (`follow_up`: the program's own
// path, "_delete-branch-if-safe" and its options), then, when `drain` is given, the trash
// drain of that repository with the same program.
std::vector<std::string> branch_deletion_command(const std::vector<std::string>& follow_up,
                                                 const git::Repository* drain);
// The shell line and its words of the detached work after a background removal, held until
// the removal is decided (see `HeldChild`): the branch deletion of `follow_up` (the program's
// own path, "_delete-branch-if-safe" and its options) when given, then the trash drain of
// `repo` when the word after "go" is "sweep".
std::vector<std::string> held_removal_command(const std::filesystem::path& own_program,
                                              const std::optional<std::vector<std::string>>& follow_up,
                                              const git::Repository& repo);
// The shell line and its words that remove `dir` after one second when it is empty.
std::vector<std::string> placeholder_removal_command(const std::filesystem::path& dir);

// Refreshes the index of the fresh worktree at `path` once the second its files were written
// in has passed: until then every entry is racily clean, and each later status that may not
// write the index hashes every file again. Starts detached, one second from now; never
// fails: what goes wrong is only logged.
void spawn_index_refresh(const git::Repository& repo, const std::filesystem::path& path, std::string_view branch);

// Starts the trash drain when the trash holds staged entries and no other drain holds its
// lock. Never fails: what goes wrong is only logged.
void spawn_trash_sweep(const git::Repository& repo);

// The running program's own executable (/proc/self/exe); "Failed to locate Quorvel
// executable" over the cause.
Result<std::filesystem::path> own_executable();

}  // namespace qv::hooks::process
