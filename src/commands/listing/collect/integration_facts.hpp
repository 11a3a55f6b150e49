#pragma once
// The integration facts of a list run, asked on a thread of their own beside the worktree
// statuses as soon as the rows are known: the ahead/behind counts of the rows' branches, local
// and remote-tracking, against the default branch and, while git counts, the integration targets and the batch
// runs of the rows' merge bases with the target, then, for every row the target does not
// reach (a head with commits of its own, or one neither the counts nor its merge base settle),
// of the diff from it, of the merge of the two and of the paths each side changed
// (git/repository/batch_facts.hpp). The row tasks find those answers in the handle's memo and
// the git-result cache.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/listing/collect/task_selection.hpp"
#include "git/repository/ahead_behind_rows.hpp"
#include "git/repository/batch_facts.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"

namespace qv::commands::listing::collect {

// A row whose head the integration checks ask about: a branch's, checked out or not.
struct IntegrationRow {
  std::string head;
  std::string full_ref;
  bool worktree = false;
};

// The rows of the listed worktrees (those gone, unborn or detached ask nothing), then of the
// branches without one.
std::vector<IntegrationRow> integration_rows(const std::vector<git::WorktreeInfo>& worktrees,
                                             const std::vector<std::pair<std::string, std::string>>& local_branches,
                                             const std::vector<git::RemoteBranch>& remote_branches);

struct IntegrationFacts {
  std::shared_ptr<const git::RefSnapshot> snapshot;  // none when the branches could not be read
  std::optional<git::IntegrationTargets> targets;
  std::shared_ptr<const git::ChangedPaths> changed_paths;  // none when not asked
  git::AheadBehindEntries unstored_counts;  // the counts git gave, for the caller to store
};

// What the request says, taken by value onto the thread.
struct IntegrationRequest {
  std::optional<std::string> default_branch;
  // The branches whose counts are wanted; none for every local branch.
  std::optional<std::unordered_set<std::string>> branches;
  std::vector<IntegrationRow> rows;
  TaskSet tasks;  // the checks the columns need
  // Told on the facts' thread as soon as the branches are read, and as soon as the paths each
  // side changed are known (null when not asked or not found), while git counts.
  std::function<void(const git::RefSnapshot&)> on_snapshot;
  std::function<void(std::shared_ptr<const git::ChangedPaths>)> on_changed_paths;
};

// Starts the counts and the batches on a thread of their own, within the calling thread's
// time limit and stop token; the future's destructor waits for it. With no thread to spare,
// they are asked when the future is read.
std::future<IntegrationFacts> start_integration_facts(const git::Repository& repo, IntegrationRequest request);

}  // namespace qv::commands::listing::collect
