#pragma once
// One worktree directory of a repository: its git commands run in that directory, and its
// root, git directory and branch are answered once per directory per process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/git_results.hpp"
#include "config/records/stage_mode.hpp"
#include "errors/error.hpp"
#include "git/repository/working_tree_state.hpp"
#include "shell_exec/cmd.hpp"

namespace qv::git {

class Repository;

// The branch fact of a batched query: not determined, detached, or a branch name.
struct BranchFact {
  enum class Kind { Unknown, Detached, Named };
  Kind kind = Kind::Unknown;
  std::string name;
  bool operator==(const BranchFact&) const = default;
};

// Four facts of a directory from one `git rev-parse`.
struct RevParseFacts {
  std::optional<std::filesystem::path> toplevel;  // absent only outside a work tree
  std::optional<std::filesystem::path> git_dir;
  BranchFact branch;
  bool inside_work_tree = false;
};

class WorkingTree {
 public:
  // `path` should already be canonical (Repository::current_worktree canonicalises it).
  WorkingTree(std::filesystem::path path, const Repository& repo) : path_(std::move(path)), repo_(&repo) {}

  const std::filesystem::path& path() const { return path_; }
  // The repository this worktree belongs to; it outlives the handle.
  const Repository& repo() const { return *repo_; }

  // `git <args>` in this directory, the git location variables removed (and the scratch
  // object database set while one is active). Not run.
  shell_exec::Cmd git_cmd(const std::vector<std::string>& args) const;
  // Stdout bytes; "Failed to execute: git …" when git cannot run, a CommandError on failure.
  Result<std::string> run_command_output(const std::vector<std::string>& args) const;
  // The same as UTF-8 text (invalid bytes replaced), not trimmed.
  Result<std::string> run_command(const std::vector<std::string>& args) const;

  // The checkout's top directory; this directory itself when git cannot tell.
  std::filesystem::path root() const;
  // The same, with git's failure (a bare repository, a directory outside any checkout).
  Result<std::filesystem::path> root_checked() const;
  Result<std::filesystem::path> git_dir() const;
  // The current branch; none when detached or unknown.
  std::optional<std::string> branch() const;
  // Root, git directory and branch from one git run, seeding the caches.
  Result<RevParseFacts> prime_rev_parse_cache() const;
  // The git directory of each tree, in order, missing ones from one concurrent batch.
  static std::vector<Result<std::filesystem::path>> git_dirs(const std::vector<WorkingTree>& trees);
  // True for a linked worktree (its git directory is not the common directory).
  Result<bool> is_linked() const;
  // HEAD's full commit id; none without a commit or when git fails.
  std::optional<std::string> head_sha() const;

  // Status (working_tree_status.cpp).
  Result<std::vector<std::string>> status_lines() const;
  Result<bool> is_dirty() const;
  // The first successful status text of this directory in this process.
  Result<std::string> status_snapshot() const;
  Result<std::vector<std::string>> scratch_excludes() const;
  // Nothing when clean, else `UncommittedChanges` with the status lines.
  Result<void> ensure_clean(std::string_view action, std::optional<std::string> branch, bool force_hint) const;
  Result<bool> has_staged_changes() const;
  Result<LockState> lock_reason() const;
  static std::optional<OperationState> operation_state(const std::filesystem::path& git_dir);

  // Commit and diff facts (diff.cpp).
  Result<std::vector<std::string>> unmerged_paths() const;
  // `GitError::UnmergedPaths` for `operation` while any path has unresolved conflicts.
  Result<void> ensure_no_unmerged_paths(std::string_view operation) const;
  Result<void> stage_changes(config::StageMode mode) const;
  // Working tree and index together against HEAD.
  Result<cache::LineDiff> head_diff_stats() const;

 private:
  std::filesystem::path path_;
  const Repository* repo_;
};

}  // namespace qv::git

namespace qv::git::working_tree {

// A short label of a directory for logs and traces: "." for ".", else the final component
// ("" when empty), "." when there is none or it is not UTF-8.
std::string dir_label(const std::filesystem::path& dir);

// The absolute, canonical git directory from `git rev-parse --git-dir` output run in `wt`.
Result<std::filesystem::path> parse_git_dir_output(const WorkingTree& wt, std::string_view output);

// (subject, body) pairs of NUL-separated `git log -z` output; an odd number of fields is
// malformed.
Result<std::vector<std::pair<std::string, std::string>>> parse_subject_body_pairs(std::string_view text);

// Runs a prepared git command; the two failures of `WorkingTree::run_command_output`.
Result<shell_exec::Output> run_git_checked(const shell_exec::Cmd& cmd, const std::vector<std::string>& args);

}  // namespace qv::git::working_tree
