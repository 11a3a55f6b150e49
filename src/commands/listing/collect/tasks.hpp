#pragma once
// The per-row tasks of a list run: which a row gets, and what each computes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/listing/collect/results.hpp"
#include "commands/listing/collect/worktree_statuses.hpp"
#include "git/repository/batch_facts.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::listing::collect {

using model::TaskSet;

// Shared by all tasks of one run; read-only while they run.
struct TaskContext {
  std::optional<std::string> url_template;
  std::optional<std::string> llm_command;
  std::optional<std::string> default_branch;
  std::optional<std::string> integration_target;
  std::optional<std::string> second_target;  // the default branch's upstream when the two diverged
  // Their commits, resolved once per run: the integration facts are asked and stored by id.
  std::optional<std::string> integration_target_id;
  std::optional<std::string> second_target_id;
  TaskSet task_set;
  std::shared_ptr<const git::RefSnapshot> branch_snapshot;
  // The statuses started with the listing, and their follow-ups.
  std::shared_ptr<const WorktreeStatuses> statuses;
  // The paths each side changed since the merge base of the default branch and a row's head,
  // asked ahead for the worktree rows.
  std::shared_ptr<const git::ChangedPaths> changed_paths;
};

struct CollectTask {
  git::BranchRef branch_ref;
  git::Repository repository;
  std::optional<std::string> url;
  std::shared_ptr<const TaskContext> context;
  size_t row = 0;
  TaskKind kind = TaskKind::AheadBehind;
  bool prunable = false;
};

// The tasks of a worktree row, in planned order; a rendered URL is sent at once.
std::vector<CollectTask> plan_worktree_tasks(const git::Repository& repo, size_t row,
                                             const std::shared_ptr<const TaskContext>& context,
                                             ExpectedResults& expected, const ResultSender& sender, ListItem& item);
// The tasks of a local or remote branch row.
std::vector<CollectTask> plan_branch_tasks(const git::Repository& repo, size_t row,
                                           const std::shared_ptr<const TaskContext>& context,
                                           ExpectedResults& expected, ListItem& item);

// Runs one task on the calling thread. A task whose answer comes in parts sends the early
// ones on `early` when given.
TaskMessage run_task(CollectTask task, const ResultSender* early = nullptr);

// The commit of a ref: from the run's snapshot when it has the exact name, else
// `git rev-parse --verify`.
Result<std::string> resolve_commit(const CollectTask& task, const std::string& ref);

// The port of a dev-server URL (http or https only); none when it has none.
std::optional<uint16_t> url_port(std::string_view url);

// The five flags and the conflict mark of porcelain v1 status lines.
struct StatusFlags {
  model::WorkingTreeFlags flags;
  bool conflicted = false;
  bool tracked_changes = false;    // any line other than untracked
  bool worktree_changes = false;   // a tracked line with a worktree-side change
};
StatusFlags parse_status_flags(std::string_view porcelain);

// The paths of the tracked changes in porcelain v1 status lines when every one is a change of
// content or type (untracked and ignored lines left out); none when another kind is among
// them or a path is quoted.
std::optional<std::vector<std::string>> content_changed_paths(std::string_view porcelain);

// The first line with content, without its line ending; the text whole when none has any.
std::string first_summary_line(std::string_view text);

// (name, head) of the local branches whose name no listed worktree has checked out.
std::vector<std::pair<std::string, std::string>> branch_candidates(
    const std::vector<git::LocalBranch>& local, const std::unordered_set<std::string>* worktree_branches);

}  // namespace qv::commands::listing::collect
