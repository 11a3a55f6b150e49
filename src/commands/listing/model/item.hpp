#pragma once
// One row of `qv list` (and of the picker, the list JSON and the statusline): its identity
// from the skeleton, and the facts its tasks fill in one by one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "cache/git_results.hpp"
#include "cache/records.hpp"
#include "commands/listing/model/fact.hpp"
#include "commands/listing/model/status_symbols.hpp"
#include "commands/listing/model/task_kind.hpp"
#include "git/branch_ref.hpp"
#include "git/types.hpp"
#include "path/canonical.hpp"

namespace qv::git {
class Repository;
}

namespace qv::commands::listing::model {

using cache::LineDiff;
using cache::PrStatus;
using git::BranchRef;

// The commit id that stands for "no commit" (an unborn branch); never handed to git.
inline constexpr std::string_view kNullCommit = "0000000000000000000000000000000000000000";

struct CommitDetails {
  std::string subject;
  int64_t committed_at = 0;  // committer time, Unix seconds
  bool operator==(const CommitDetails&) const = default;
};

// The row's upstream; without a remote the branch has no upstream.
struct UpstreamStatus {
  std::optional<std::string> remote;
  std::optional<std::string> branch;  // the upstream's short ref name, such as origin/main
  uint64_t ahead = 0;
  uint64_t behind = 0;
  bool has_upstream() const { return remote.has_value(); }
  static UpstreamStatus none() { return {}; }
  bool operator==(const UpstreamStatus&) const = default;
};

// A row's CI state; `outdated` marks a status read ahead from an expired cache entry
// (drawn dimmed, without colour, until the ci-status task replaces it).
struct CiCell {
  PrStatus status;
  bool outdated = false;
  bool operator==(const CiCell&) const = default;
};

// Worktree rows only.
struct WorktreeData {
  std::optional<LineDiff> working_diff;  // not yet known until working-tree-diff reports
  std::optional<std::string> locked;     // the lock reason (possibly empty) when locked
  std::optional<std::string> prunable;   // the reason when git reports it prunable
  bool detached = false;
  bool is_main = false;
  bool is_current = false;
  bool is_previous = false;
  bool branch_worktree_mismatch = false;
  bool duplicate_branch = false;
  // staged, modified, untracked, renamed, deleted: not yet known together, then all known.
  std::optional<WorkingTreeFlags> working_tree;
  std::optional<bool> conflicted;
  // Absent: undetermined (skipped, or the task could not decide).
  Fact<bool> working_tree_conflicts;
  // Absent: no operation in progress.
  Fact<GitOperation> operation;
  bool operator==(const WorktreeData&) const = default;
};

// Local or remote-tracking branch rows.
struct BranchData {
  bool remote = false;
  bool operator==(const BranchData&) const = default;
};

using ListItemKind = std::variant<WorktreeData, BranchData>;

struct ListItem {
  ListItem(BranchRef ref, ListItemKind row_kind) : branch_ref(std::move(ref)), kind(std::move(row_kind)) {}

  BranchRef branch_ref;
  // (ahead, behind) against the run's base; not yet known until ahead-behind reports.
  std::optional<std::pair<uint64_t, uint64_t>> ahead_behind;
  std::optional<LineDiff> branch_diff;
  std::string short_commit;               // empty in the skeleton
  std::vector<std::string> custom_cells;  // one per custom column, in column order
  std::optional<CommitDetails> commit_details;
  std::optional<std::string> url;
  std::optional<std::string> statusline;
  std::optional<UpstreamStatus> upstream;  // not yet known, or the status (maybe no upstream)
  Fact<std::string> summary;
  Fact<std::string> marker;
  StatusSymbols status_symbols;
  Fact<CiCell> ci;  // absent: no CI status for the branch
  ListItemKind kind;
  bool ahead_behind_skipped = false;
  bool upstream_skipped = false;
  bool merge_tree_skipped = false;
  bool integration_skipped = false;
  std::optional<bool> committed_trees_match;
  std::optional<bool> has_file_changes;
  std::optional<bool> would_merge_add;
  std::optional<bool> patch_id_match;
  std::optional<bool> is_ancestor;
  std::optional<bool> is_orphan;
  std::optional<bool> url_listening;
  std::optional<bool> has_merge_tree_conflicts;

  // Skeletons.
  static ListItem local_branch(std::string name, std::string commit_sha);
  static ListItem from_remote_branch(std::string_view remote, std::string_view branch, std::string commit_sha);

  const WorktreeData* worktree() const { return std::get_if<WorktreeData>(&kind); }
  WorktreeData* worktree() { return std::get_if<WorktreeData>(&kind); }
  bool is_worktree() const { return worktree() != nullptr; }
  bool is_branch_row() const { return !is_worktree(); }
  bool is_remote() const;
  bool is_prunable() const;

  // `full_ref` without refs/heads/ or refs/remotes/ (a remote row keeps "<remote>/");
  // none for a detached worktree.
  std::optional<std::string_view> branch_name() const;
  // The branch name, else the short commit: how messages name the row.
  std::string display_name() const;
  const std::string& head() const { return branch_ref.commit_sha(); }
  bool is_unborn() const { return head() == kNullCommit; }
  // The worktree path of a worktree row; any other row is a broken invariant.
  const std::filesystem::path& worktree_path() const;

  // The value the row keeps when a task of `kind` does not run for it.
  void mark_task_skipped(TaskKind kind);
  // Fills the status slots from the collected facts (see status_symbols.hpp); only whether
  // an integration target exists matters.
  void refresh_status_symbols(bool has_integration_target);
  // A worktree row turned into a local-branch row after its worktree went; facts are kept.
  void into_branch_row(std::string branch_name);

  bool operator==(const ListItem&) const = default;
};

// The skeleton of a listed worktree. `mismatch` tells whether the worktree sits away from
// the path its branch's template gives (decided by the caller, see
// `branch_worktree_mismatch`).
ListItem worktree_item(const git::WorktreeInfo& info, BranchRef ref, const std::optional<path::SamePathAs>& main,
                       const std::optional<path::SamePathAs>& current, bool mismatch,
                       const std::unordered_set<std::string>& duplicate_branches);

// True when the worktree is not at the path its branch's template gives, or when that path
// cannot be rendered; false for a detached worktree.
// `path_template` is the worktree-path template that applies to the repository.
bool branch_worktree_mismatch(const git::Repository& repo, std::string_view path_template,
                              const git::WorktreeInfo& info);

}  // namespace qv::commands::listing::model
