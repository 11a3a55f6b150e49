#pragma once
// The collection of `qv list`: every row built at once from a few batched or cached
// queries, then filled by parallel tasks within a time budget.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commands/listing/collect/results.hpp"
#include "commands/listing/collect/tasks.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "shell_exec/control.hpp"
namespace qv::commands::listing::collect {

enum class RenderMode { Buffered, Progressive, None };

class CollectObserver;
struct RowBasis;

// The list form: the command-line flags, each or-ed with its `[list]` setting. The picker
// form adds an observer, which gets the skeleton, the row updates and the warnings instead of
// a table and stderr, and the width of its rows (none: unlimited).
struct CollectOptions {
  bool branches = false;
  bool remotes = false;
  bool full = false;
  std::shared_ptr<CollectObserver> observer;
  std::optional<size_t> row_width;
  bool skeleton_only = false;  // stop after the skeleton, as QUORVEL_SKELETON_ONLY does
};

struct CollectOutput {
  std::vector<ListItem> items;
  bool ci_collected = false;
  bool summary_collected = false;
  std::vector<std::string> custom_headers;  // in the order of the rows' custom cells
  // What a refresh of some of the rows starts from (`rows.hpp`); none when tasks never ran.
  std::shared_ptr<const RowBasis> basis;
};

// Runs the whole collection on the calling thread (the tasks on the collect pool). None
// when it stopped early for measurement (QUORVEL_SKELETON_ONLY, QUORVEL_FIRST_OUTPUT).
Result<std::optional<CollectOutput>> collect(const git::Repository& repo, const CollectOptions& options,
                                             RenderMode mode);

// The CI read-ahead (for a caller with a row handler, before the tasks): a fresh cache
// entry gives the row its status (or no status); an expired one whose status has a PR/MR
// number gives that status, drawn as outdated; anything else leaves the row unknown.
void prefill_ci_from_cache(const git::Repository& repo, std::vector<ListItem>& items);

// The local and the remote branch listings, started on threads of their own without
// waiting for them: the skeleton needs them only for branch rows or a default branch that
// no worktree has, the tasks always. The destructor waits for both.
class BranchListings {
 public:
  explicit BranchListings(const git::Repository& repo);

 private:
  std::jthread local_, remote_;
};

// The first prewarm group: the facts the skeleton needs, loaded at once on the
// process-wide pool.
struct SkeletonFacts {
  std::optional<std::string> default_branch;
  std::optional<std::string> url_template;
};
// What takes the worktree records as the listing brings them.
using RecordSink = std::function<void(std::vector<git::WorktreeInfo>)>;
// With `on_records`, the worktree list is read as a stream into it. The listing runs to its
// end; the default branch's lookup gives up at `budget`.
SkeletonFacts prewarm_skeleton_facts(const git::Repository& repo, const RecordSink& on_records,
                                     std::optional<shell_exec::Deadline> budget);

// The second prewarm group: the facts the tasks need besides the integration facts
// (integration_facts.hpp), loaded after the skeleton is shown.
struct TaskFacts {
  std::optional<std::string> previous_branch;  // quorvel.history
};
TaskFacts prewarm_task_facts(const git::Repository& repo, bool all_branches,
                             const std::unordered_set<std::string>& worktree_branches,
                             const std::vector<git::WorktreeInfo>& worktrees);

// The project's `[list] url` template.
std::optional<std::string> project_list_url(const git::Repository& repo);

// Worktrees in display order: the current one, then the main one, then the newest commit
// first; stable.
void sort_worktrees(std::vector<std::pair<git::WorktreeInfo, git::BranchRef>>& worktrees,
                    const std::optional<std::filesystem::path>& current,
                    const std::optional<std::filesystem::path>& main,
                    const std::unordered_map<std::string, git::CommitSummary>& details);

// The count parts of the footer and the progress line.
struct FooterCounts {
  size_t worktrees = 0, branches = 0, remote_branches = 0, with_changes = 0, ahead = 0;
};
FooterCounts footer_counts(const std::vector<ListItem>& items);
// "3 worktrees, 2 branches, 1 remote branch" (branch parts only when branch rows were asked).
std::string count_summary(const FooterCounts& counts, bool branch_rows_requested);
// The footer line(s) under a table.
std::string footer(const std::vector<ListItem>& items, size_t timed_out, const std::vector<std::string>& hidden,
                   bool branch_rows_requested, std::optional<size_t> width);

// QUORVEL_PLACEHOLDER_REVEAL_MS as milliseconds (200 when unset or not a number).
std::chrono::milliseconds placeholder_reveal_delay(const std::optional<std::string>& value);

}  // namespace qv::commands::listing::collect
