#pragma once
// One worktree directory of a repository: its git commands run in that directory, and its
// root, git directory and branch are answered once per directory per process.

#include <filesystem>
#include <functional>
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
class TempIndex;
struct BackupCommit;
struct DiffRequest;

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
  // The worktree whose files are at `path` and whose git directory is `git_dir`, both named to
  // every git it runs: its `.git` link decides nothing (a relative one no longer resolves once
  // the directory was moved, as at its staging place in the trash).
  WorkingTree(std::filesystem::path path, const Repository& repo, std::filesystem::path git_dir)
      : path_(std::move(path)), repo_(&repo), named_git_dir_(std::move(git_dir)) {}

  const std::filesystem::path& path() const { return path_; }
  // The repository this worktree belongs to; it outlives the handle.
  const Repository& repo() const { return *repo_; }

  // `git <args>` in this directory, the git location variables removed (and the scratch
  // object database set while one is active; the git directory and work tree while named).
  // Not run.
  shell_exec::Cmd git_cmd(const std::vector<std::string>& args) const;
  // Stdout bytes; "Failed to execute: git …" when git cannot run, a CommandError on failure.
  Result<std::string> run_command_output(const std::vector<std::string>& args) const;
  // The same as UTF-8 text (invalid bytes replaced), not trimmed.
  Result<std::string> run_command(const std::vector<std::string>& args) const;
  // `git commit -F -` here, the message on git's standard input (`check_commit_message` first);
  // with `reflog_action`, HEAD's reflog names it instead of "commit".
  Result<void> commit(std::string_view message, std::string_view reflog_action = {}) const;
  // `git commit-tree <args> -F -` here, the same way; the new commit's id.
  Result<std::string> commit_tree(const std::vector<std::string>& args, std::string_view message) const;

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
  // Mode `all` leaves out `nested_worktrees`: a commit would hold them as links to commits
  // that no clone can find.
  Result<void> stage_changes(config::StageMode mode) const;
  // The other worktrees of this repository that lie inside this one, as paths from its root.
  Result<std::vector<std::string>> nested_worktrees() const;
  // Working tree and index together against HEAD.
  Result<cache::LineDiff> head_diff_stats() const;
  // Display pieces of the request's --shortstat ("2 files", green "+3", red "-1"); empty
  // when nothing changed or git failed.
  std::vector<std::string> diff_shortstat(const DiffRequest& request) const;
  // The coloured stat followed by the patch; none when the stat is empty.
  Result<std::optional<std::string>> diff_preview(const DiffRequest& request, size_t stat_width) const;
  // Up to `count` subjects, newest first, from `start` (HEAD when none); none when git fails
  // or prints nothing.
  std::optional<std::vector<std::string>> recent_commit_subjects(const std::optional<std::string>& start,
                                                                 size_t count) const;

  // Temporary index copies (temp_index.cpp).
  Result<TempIndex> create_temp_index() const;
  // The same of the index in `git_dir`, its commands run in `top` (the checkout's top), for
  // a caller that knows both: git is not asked, and its commands name both to git (no
  // `core.worktree` or `.git` link decides), the file-system monitor off.
  Result<TempIndex> create_temp_index(const std::filesystem::path& git_dir, const std::filesystem::path& top) const;
  // HEAD's tree plus every change to tracked files (no untracked files).
  Result<std::string> snapshot_tree() const;
  // A copy in which every untracked, non-ignored file is intent-to-add.
  Result<TempIndex> diff_including_untracked() const;
  // A copy staged as `stage_changes` would stage the index (nested worktrees left out).
  Result<TempIndex> staged_copy(config::StageMode mode) const;
  Result<bool> has_changes_to_commit(config::StageMode mode) const;

  // Backup commits (backup.cpp): an unsigned commit under refs/qv-backup/<branch>.
  Result<BackupCommit> create_backup_commit(const std::string& tree, const std::optional<std::string>& parent,
                                            const std::string& message) const;
  Result<BackupCommit> backup_index(const std::string& message) const;
  // Every change, untracked files included; the worktree and its index stay as they are.
  // `unflag`: paths whose skip-worktree and assume-unchanged flags are cleared in the copy
  // first, so their edits are taken; `leave_out`: paths kept as the index has them.
  Result<BackupCommit> backup_uncommitted_changes(const std::string& message,
                                                  const std::vector<std::string>& unflag = {},
                                                  const std::vector<std::string>& leave_out = {}) const;

  // Submodules and ownership (submodules.cpp).
  // Whether a submodule is initialized: active, and checked out in its directory. git is
  // asked only when a submodule's directory holds a `.git`. `gitlinks`: the index's submodule
  // paths, when known (else read from the index).
  Result<bool> has_initialized_submodules() const;
  Result<bool> has_initialized_submodules(const std::vector<std::string>& gitlinks) const;
  // This worktree's git directory when it belongs to the handle's repository, else
  // `WorktreePathNotOurs`.
  Result<std::filesystem::path> verified_git_dir() const;

 private:
  std::filesystem::path path_;
  const Repository* repo_;
  std::filesystem::path named_git_dir_;  // empty: git finds it from `path_`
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

// Whether the index that `make_cmd`'s commands see differs from HEAD (the empty tree on an
// unborn branch): `diff-index --cached --quiet`, exit 1 meaning yes.
using CmdBuilder = std::function<shell_exec::Cmd(const std::vector<std::string>&)>;
Result<bool> index_differs_from_head(const WorkingTree& wt, const CmdBuilder& make_cmd);

// Runs a prepared git command; the two failures of `WorkingTree::run_command_output`.
Result<shell_exec::Output> run_git_checked(const shell_exec::Cmd& cmd, const std::vector<std::string>& args);

}  // namespace qv::git::working_tree
