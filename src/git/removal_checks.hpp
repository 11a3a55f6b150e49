#pragma once
// What removing a worktree would lose beyond what `git status` shows: worktrees nested inside
// it, changes hidden by the skip-worktree and assume-unchanged flags, commits that only a
// detached HEAD or an operation stopped half-way holds, and the work of every repository it
// holds or keeps under its `modules/`. Every git run names the git directory and the work tree
// it judges, the file-system monitor off.
// Planning asks before anything is touched; the removal asks again once the directory has
// left its path, so that nothing written meanwhile goes unseen.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "shell_exec/batch.hpp"
#include "git/repository/temp_index.hpp"
#include "git/repository/working_tree_state.hpp"
#include "git/types.hpp"

namespace qv::git {
class Repository;
class WorkingTree;
}  // namespace qv::git

namespace qv::git::remove {

// An index entry (a file, a link or a gitlink, not in conflict) whose flag keeps git from
// looking at its file.
struct FlaggedEntry {
  std::string path;
  bool skip_worktree = false;
  bool assume_unchanged = false;
};

// The facts of a worktree's index that its removal needs, read from the index file by the
// repository's object format (from one `git ls-files` when it is a split or sparse index, or
// one the reader leaves to git).
struct IndexFacts {
  std::vector<FlaggedEntry> flagged;
  std::vector<std::string> gitlinks;  // submodule paths
  // The index file's size and closing checksum while it was read; none when it changed
  // meanwhile or git wrote no checksum.
  std::optional<std::string> stamp;
};
// `git_dir` is the worktree's administrative directory. `known` (facts read earlier) is the
// answer while the index still ends in its stamp: a change to the index since is read anew.
Result<IndexFacts> read_index_facts(const WorkingTree& wt, const std::filesystem::path& git_dir,
                                    const IndexFacts* known = nullptr);

// What the worktree at one location (its path, or its place in the trash) holds that
// removing it would lose.
struct WorkAtRisk {
  std::vector<std::string> changes;        // status lines, flagged changes included
  std::vector<std::string> flagged_paths;  // the flagged entries git finds changed, their flags cleared
  std::optional<OperationState> operation;
  std::optional<std::string> unreachable_head;  // detached HEAD on no branch, tag or remote
  // Untracked directories that are repositories (or worktrees) of their own: no backup of
  // this worktree can hold their history.
  std::vector<std::filesystem::path> nested_repositories;
  bool any() const { return !changes.empty() || operation || unreachable_head; }
};
// `git_dir` is the worktree's administrative directory; `index` its facts. Without
// `look_into_submodules` git leaves submodules alone (judge them with `check_submodules`).
Result<WorkAtRisk> assess_work(const WorkingTree& at, const std::filesystem::path& git_dir, const IndexFacts& index,
                               bool look_into_submodules = true);

// Both of the above for planning, their git runs at once (the status looks into submodules);
// the assessment's failure comes with the facts.
Result<std::pair<IndexFacts, Result<WorkAtRisk>>> read_index_and_assess_work(const WorkingTree& at,
                                                                             const std::filesystem::path& git_dir);

// The facts of an index file as each object format would read it, taken before the
// repository's format is known; none where that format's reading declines.
struct IndexFileReadings {
  std::optional<IndexFacts> sha1, sha256;
};

// The git runs of `read_index_and_assess_work` started on construction and waited for by
// `collect` (or on destruction): a removal starts them as soon as it knows where its target
// most likely is, before the worktree list confirms it. The index file is read, then the status
// starts (on the unflagged copy when the file shows flagged entries); an index the reader
// leaves to git is listed once the status is in.
class StartedWorkChecks {
 public:
  StartedWorkChecks(const WorkingTree& at, std::filesystem::path git_dir);
  StartedWorkChecks(const StartedWorkChecks&) = delete;
  StartedWorkChecks& operator=(const StartedWorkChecks&) = delete;
  ~StartedWorkChecks();
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& git_dir() const { return git_dir_; }
  bool collected() const { return collected_; }
  // The answer of `read_index_and_assess_work` for the worktree at `path()`; once.
  Result<std::pair<IndexFacts, Result<WorkAtRisk>>> collect(const WorkingTree& at);

 private:
  std::filesystem::path path_, git_dir_;
  std::optional<std::string> stamp_;
  IndexFileReadings from_file_;  // the index file's facts, when it may need no listing
  std::optional<TempIndex> copy_;       // the status's index, when flags were cleared for it
  std::vector<std::string> unflagged_;  // the paths whose flags were cleared
  std::optional<shell_exec::StartedBatch> status_;
  bool collected_ = false;
};

// The worktree whose HEAD git's administrative files (below `common_dir`) show on `branch`,
// as its directory and its git directory, read without asking git: a guess that the worktree
// list confirms or not.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> linked_worktree_on_branch(
    const std::filesystem::path& common_dir, std::string_view branch);

// Whether git's records show `branch` checked out in a worktree whose git directory is not
// `leave_out`, read from the HEAD files without asking git: false only when every record's
// HEAD reads as a ref or a commit and none names the branch; none when this cannot tell (refs
// kept elsewhere than in files, a HEAD that is a link, missing or unreadable) or when one
// names it (whether that worktree is still there is git's to say).
std::optional<bool> heads_show_branch(const Repository& repo, std::string_view branch,
                                      const std::filesystem::path& leave_out);

// The refusal for what `risk` holds (a nested repository, then uncommitted changes); `name`
// is the branch, or the directory's name when detached; `path` where the worktree belongs.
Error refusal(const WorkAtRisk& risk, const std::optional<std::string>& branch, const std::string& name,
              const std::filesystem::path& path);

// `SubmoduleCommitsUnpushed` while a repository that the removal deletes with the worktree
// has uncommitted changes (flagged entries judged as unflagged) or commits on no remote (its
// stash and reflogs included): each at a gitlink path that holds one, initialized or cloned
// there by hand, and each under `<git_dir>/modules/` (a deinitialized submodule's), recursively;
// one that cannot be judged fails the check with words that say which and why. Whether a
// gitlink path holds a repository. `git_dir` is the worktree's administrative directory.
Result<bool> check_submodules(const WorkingTree& wt, const std::filesystem::path& git_dir, const IndexFacts& index,
                              const std::optional<std::string>& branch);

// The listed worktree directories (stale entries left out) that lie inside `path`
// (canonical), resolved (as written when they do not resolve), in list order.
std::vector<std::filesystem::path> nested_worktrees(const std::filesystem::path& path,
                                                    const std::vector<WorktreeInfo>& worktrees);
// `ContainsWorktree` when one of `others` (existing worktree directories) lies inside
// `path`; both sides canonical.
Result<void> check_nested(const std::filesystem::path& path, const std::vector<std::filesystem::path>& others);
// The same against the repository's own records: every registered worktree and the
// repository's git directory.
Result<void> check_nested_registered(const Repository& repo, const std::filesystem::path& path,
                                     const std::filesystem::path& git_dir);

}  // namespace qv::git::remove
