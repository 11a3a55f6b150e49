/*
 * Fills a single row through the same plan, worker, channel and drain path that serves a whole
 * list. Commit data is read directly first, and a branch row ends there. A worktree row has its
 * context completed, its tasks run by one worker, and its results applied by drain, which works on
 * a vector of rows, so the item is moved into one and back out. A timeout or failed task is logged
 * and still ends in ok, so the text may come from a partly filled row.
 */
#include "commands/listing/statusline.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "commands/listing/collect/execution.hpp"
#include "commands/listing/model/statusline_segment.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "logging/logging.hpp"

namespace qv::commands::listing::collect {

namespace {
constexpr std::string_view kStatuslineLogTarget = "quorvel::commands::list::collect";
}  // namespace

Result<void> populate_item(const git::Repository& base_repo, ListItem& item, TaskContext context) {
  QV_TRY(git::Repository repo, base_repo.create_scratch_object_dir());
  auto work = collection_work(repo);

  if (!item.is_unborn()) {
    if (auto details = git::commit_summaries(repo, {item.head()}))
      if (auto it = details->find(item.head()); it != details->end()) {
        item.short_commit = it->second.short_sha;
        if (!item.is_prunable()) item.commit_details = model::CommitDetails{it->second.subject, it->second.time};
      }
  }
  if (item.is_branch_row()) return ok();

  if (!context.default_branch) context.default_branch = repo.default_branch();
  if (!context.branch_snapshot)
    if (auto snapshot = git::all_branches(repo)) context.branch_snapshot = std::make_shared<const git::RefSnapshot>(*snapshot);
  // This lookup reads the branch snapshot, so it has to follow the step above; when either query
  // fails, the targets stay unset and collection goes on without them.
  if (!context.integration_target && context.branch_snapshot)
    if (auto targets = git::integration_targets(repo, *context.branch_snapshot)) {
      context.integration_target = targets->primary;
      context.second_target = targets->alternative;
    }
  // Read now because the context is moved away on the next line, while drain and the symbol
  // refresh still need the answer.
  const bool has_target = context.integration_target.has_value();
  auto shared = std::make_shared<const TaskContext>(std::move(context));

  ResultChannel channel;
  ExpectedResults expected;
  {
    ResultSender planner = channel.sender();
    auto tasks = plan_worktree_tasks(repo, 0, shared, expected, planner, item);
    // Quick tasks go to the front so that slow ones do not hold them up before the deadline; the
    // planned order is kept within both groups.
    std::stable_partition(tasks.begin(), tasks.end(), [](const CollectTask& t) { return !model::is_slow_task(t.kind); });
    spawn_task_worker(std::move(tasks), channel.sender(), work);
  }

  std::vector<ListItem> rows;
  rows.push_back(std::move(item));
  std::vector<TaskError> errors;
  const auto outcome = drain(channel, expected, rows, errors, std::chrono::steady_clock::now() + kUnbudgetedWait,
                             std::nullopt, ProgressSink{}, has_target);
  item = std::move(rows.front());
  if (outcome.timed_out) {
    give_up_tasks(*work);
    logging::log(logging::Level::Warn, kStatuslineLogTarget, "populate_item timed out after {}s ({} results received)",
                 kUnbudgetedWait.count(), outcome.received);
  }
  if (!errors.empty()) {
    logging::log(logging::Level::Warn, kStatuslineLogTarget, "populate_item had {} task errors", errors.size());
    for (const auto& e : errors)
      logging::log(logging::Level::Debug, kStatuslineLogTarget, "  - item {}: {} ({})", e.row, model::task_name(e.kind),
                   e.error.message());
  }

  item.refresh_status_symbols(has_target);
  model::fill_statusline(item);
  return ok();
}

}  // namespace qv::commands::listing::collect
