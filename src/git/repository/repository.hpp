#pragma once
// The handle through which the program talks about one git repository: its paths, its
// once-computed facts (`RepositoryCacheCells`) and git runs. git runs only through
// `shell_exec::Cmd`, captured, in the handle's opening directory (a `WorkingTree`'s runs also
// drop git's location variables). The questions asked of a repository are free functions
// taking the handle, one header per topic beside this one: `branches.hpp`, `worktrees.hpp`,
// `history.hpp` (revisions, ahead/behind, merge probes, integration, diffs), `remotes.hpp`,
// `tool_state.hpp` and `project_config.hpp`.
//
// `Repository::current()` opens the `-C` directory (else "."), `Repository::at(dir)` any
// other. A handle holds the opening path as given, the canonical git common directory, the
// shared `RepositoryCacheCells` (once-cells for the config snapshot, worktree root, default
// branch, project identifier, branch and worktree lists, …; copies of a handle share them,
// every open makes new ones), the repository's worktree lock and an optional scratch object
// database. The process-wide tables keyed by canonical paths are in `registry.hpp`; start-up
// fills them in one batch (`prewarm`, `startup_batch.hpp`), after which `current()` starts
// no child.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cache/git_results.hpp"
#include "cache/records.hpp"
#include "errors/error.hpp"
#include "errors/failed_command.hpp"
#include "git/error.hpp"
#include "git/repo_info.hpp"
#include "git/repository/cells.hpp"
#include "git/repository/integration.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/resolution.hpp"
#include "git/repository/working_tree.hpp"
#include "git/types.hpp"
#include "git/url.hpp"
#include "shell_exec/cmd.hpp"
#include "utils/fd.hpp"

namespace qv::git {

// A temporary object database that a handle may carry: its git children write new objects
// into `objects_dir` and read the repository's through `alternates`. Shared by every handle
// that carries it; when the last one goes, the directory is unregistered from the cells and
// deleted with everything in it. `owner_lock` holds the directory's owner lock meanwhile.
struct ScratchObjectDb {
  std::filesystem::path objects_dir;
  std::string alternates;
  std::shared_ptr<RepositoryCacheCells> cells;  // where `objects_dir` is registered

  ScratchObjectDb(std::filesystem::path dir, utils::UniqueFd owner_lock, std::string alternates_value,
                  std::shared_ptr<RepositoryCacheCells> owner);
  ~ScratchObjectDb();
  ScratchObjectDb(const ScratchObjectDb&) = delete;
  ScratchObjectDb& operator=(const ScratchObjectDb&) = delete;
  // GIT_OBJECT_DIRECTORY and GIT_ALTERNATE_OBJECT_DIRECTORIES for a git child.
  std::vector<std::pair<std::string, std::string>> env() const;

 private:
  utils::UniqueFd owner_lock_;  // released only after the directory is gone
};

// The GIT_ALTERNATE_OBJECT_DIRECTORIES value of a scratch database over `objects_dir`: the
// path in git's quoted form, then the inherited value (when not empty) after ':'.
std::string scratch_alternates(const std::filesystem::path& objects_dir, const char* inherited);

using cache::AheadBehind;
using cache::LineDiff;
using cache::MergeProbeResult;

// The captured result of one git child.
using GitOutput = shell_exec::Output;

class Repository;

// One branch of a repository, for per-branch operations.
class Branch {
 public:
  Branch(std::string name, const Repository& repo) : name_(std::move(name)), repo_(&repo) {}
  const std::string& name() const { return name_; }
  const Repository& repo() const { return *repo_; }

  // refs/heads/<name> names a commit.
  Result<bool> exists_locally() const;
  // The answer of `git check-ref-format --branch`, worked out in-process:
  // `GitError::InvalidBranchName` for a name git refuses or would expand ("@{-1}").
  Result<void> validate_name() const;
  // Locally, else as <remote>/<name> on any remote.
  Result<bool> exists() const;
  // The remotes with a remote-tracking branch <remote>/<name>, in the cached list's order.
  Result<std::vector<std::string>> remotes_with_branch() const;
  // The upstream recorded in the handle's branch snapshot; none when unknown.
  std::optional<std::string> upstream() const;
  // Whether this local branch is free (no such branch and no merge setting), configured
  // for `merge_ref` (and `remote`, when given), or taken by something else. Never fails.
  enum class Tracking { Free, Configured, Taken };
  Tracking check_tracking(const std::optional<std::string>& remote, std::string_view merge_ref) const;

 private:
  std::string name_;
  const Repository* repo_;
};

class Repository {
 public:
  using Args = std::vector<std::string>;

  // Opens the -C directory, else ".".
  static Result<Repository> current();
  // Opens the repository containing `dir`.
  static Result<Repository> at(const std::filesystem::path& dir);

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& git_common_dir() const { return git_common_dir_; }
  RepositoryCacheCells& cache() const { return *cache_; }
  const std::shared_ptr<ScratchObjectDb>& scratch() const { return scratch_; }
  // Held shared while the worktree list is read, exclusively while an administration entry
  // is deleted.
  std::shared_mutex& worktree_lock() const { return *worktree_lock_; }
  // A clone whose git commands write objects into `scratch`.
  Repository with_scratch(std::shared_ptr<ScratchObjectDb> scratch) const;
  // A handle of this repository whose git children write new objects into a new scratch
  // object database; this handle is unchanged.
  Result<Repository> create_scratch_object_dir() const;

  WorkingTree current_worktree() const;
  Branch branch(std::string name) const { return Branch(std::move(name), *this); }
  std::filesystem::path tool_dir() const { return git_common_dir_ / "qv"; }
  std::filesystem::path logs_dir() const { return tool_dir() / "logs"; }
  std::filesystem::path trash_dir() const { return tool_dir() / "trash"; }
  std::optional<std::filesystem::path> worktree_root_from_gitdir_file() const;

  // Running git in the opening directory.
  Result<std::string> run_git_bytes(const Args& args, std::optional<std::chrono::milliseconds> timeout = {}) const;
  Result<std::string> run_git(const Args& args, std::optional<std::chrono::milliseconds> timeout = {}) const;
  Result<GitOutput> run_git_output(const Args& args) const;
  Result<bool> run_git_check(const Args& args) const;
  // `git commit-tree <args> -F -`, the message on git's standard input (`check_commit_message`
  // first); the new commit's id.
  Result<std::string> commit_tree(const Args& args, std::string_view message) const;
  // Captured while fast; shown on stderr (after `header`) once it runs longer than the delay.
  Result<void> run_git_delayed_stream(const Args& args, int64_t delay_ms, std::optional<std::string> header = {}) const;
  // git with `--git-dir=<git_dir>`, the inherited location variables removed; exit 0 or 1
  // is an answer (0: true), other exits a CommandError.
  Result<std::pair<bool, GitOutput>> run_git_with_git_dir(const std::filesystem::path& git_dir, const Args& args,
                                                          const std::filesystem::path& label_dir) const;

  // Git config snapshot.
  Result<GitConfigSnapshot> load_config_snapshot() const;
  Result<std::optional<std::string>> config_value(std::string_view key) const;
  // Calls `f(const GitConfigSnapshot&)` under the snapshot's read lock.
  template <class F>
  Result<void> with_config(F&& f) const {
    auto loaded = ensure_config();
    if (!loaded) return std::move(loaded).error();
    std::shared_lock lock(cache_->git_config_lock);
    f(*cache_->git_config.get());
    return {};
  }
  Result<void> set_config_value(std::string_view key, std::string_view value) const;
  Result<bool> unset_config_value(std::string_view key) const;
  // A value just written, put into the loaded snapshot.
  void remember_config_value(std::string_view key, std::string_view value) const;
  // Reads the snapshot again (a child process may have written git config since), replacing
  // the shared one; loads it when it was not loaded yet.
  Result<void> reload_config_snapshot() const;

  // Cached facts.
  static Result<GitVersion> git_version();
  Result<std::filesystem::path> worktree_root() const;
  std::optional<std::string> default_branch() const;
  Result<ProjectIdentity> project_identifier() const;
  std::optional<std::vector<std::string>> sparse_checkout_paths() const;
  size_t short_hash_length() const;

 private:
  Repository() = default;
  Result<void> ensure_config() const;

  std::filesystem::path path_;
  std::filesystem::path git_common_dir_;
  std::shared_ptr<RepositoryCacheCells> cache_;
  std::shared_ptr<std::shared_mutex> worktree_lock_;
  std::shared_ptr<ScratchObjectDb> scratch_;
};

// Start-up prewarm of the base directory's facts, on up to three threads; never fails.
void prewarm();

// What a failed child printed and how it ended, taken out of an error.
struct FailureDetails {
  std::string output;
  std::optional<errors::FailedCommand> failed_command;  // none when no child is in the chain
};
// A delayed-stream failure (the error itself), else the first failed command of the chain,
// else the error's own text without a command.
FailureDetails failed_command_details(const Error& error);

}  // namespace qv::git

namespace qv::git::repository {

// Outside a repository the error "Not in a git repository", git's own line its cause.
Result<std::filesystem::path> resolve_git_common_dir(const std::filesystem::path& dir);
inline constexpr std::string_view kNotInRepository = "Not in a git repository";
// Whether the error is that one: callers that add their own headline leave it as it is.
bool outside_repository(const Error& error);
// The git directory that `dir/.git` leads to, or none.
std::optional<std::filesystem::path> git_dir_of_worktree(const std::filesystem::path& dir);

namespace worktrees {
// Whether something is at the path (links followed); "not found" and "not a directory" are
// no, other failures "Failed to check <path>".
Result<bool> path_exists(const std::filesystem::path& p);
}  // namespace worktrees

}  // namespace qv::git::repository

namespace qv::git {

// "Failed to execute: git <args joined with spaces>"
std::string context_failed_to_execute_git(const std::vector<std::string>& args);

// Refuses a commit message that git could not take whole: one holding a NUL byte (git keeps only
// the text before it). Checked before anything is committed.
Result<void> check_commit_message(std::string_view message);
}  // namespace qv::git

namespace qv::git::working_tree {
// The worktree directory named by the `gitdir` file inside `dir`, as written (made absolute);
// `read_gitdir_file` resolves it.
Result<std::filesystem::path> gitdir_file_path(const std::filesystem::path& dir);
// The worktree directory named by the `gitdir` file inside `dir`.
Result<std::filesystem::path> read_gitdir_file(const std::filesystem::path& dir);
}  // namespace qv::git::working_tree
