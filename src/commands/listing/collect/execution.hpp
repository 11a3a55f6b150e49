#pragma once
// The collect pool: a work pool of the list's own, on which a run's tasks start in planned
// order.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "commands/listing/collect/tasks.hpp"
#include "shell_exec/abandon.hpp"

namespace qv::commands::listing::collect {

// The wait for tasks without a budget, the statusline's included, and the time the time-out
// warning names.
inline constexpr std::chrono::seconds kUnbudgetedWait{120};

// The list's wait for tasks without a budget: `kUnbudgetedWait`; QUORVEL_TEST_SAFETY_DEADLINE_MS
// (unsigned milliseconds, at most that wait) shortens it for automated runs.
std::chrono::steady_clock::duration safety_deadline();

// The pool's thread count: the pool variable when it is set (one per logical processor when
// it holds no positive number), else twice the logical processors (8 when that reads 0).
size_t collect_pool_threads();

// Runs every task on the collect pool (built on first use, never torn down) and sends each
// outcome on `sender`. The pool's threads take tasks from the front of the one list, so
// tasks start in the order given, each inside `work`'s scope when there is one. Returns
// when all have finished; the last sender goes with it.
void run_tasks(std::vector<CollectTask> tasks, ResultSender sender,
               std::shared_ptr<shell_exec::AbandonableWork> work = nullptr);

// Runs one job of the picker's previews on the collect pool; never waits for it.
void spawn_job(std::function<void()> job);

// Starts `run_tasks` on a detached thread: the caller never waits for it.
void spawn_task_worker(std::vector<CollectTask> tasks, ResultSender sender,
                       std::shared_ptr<shell_exec::AbandonableWork> work);

// The work of one collection's tasks, with the run's scratch object store (of `repo`)
// recorded in it, so that giving the work up also removes the store.
std::shared_ptr<shell_exec::AbandonableWork> collection_work(const git::Repository& repo);

// A deadline ended the wait: the process ends without waiting for the tasks, and every
// child group and temporary path of theirs goes now.
void give_up_tasks(shell_exec::AbandonableWork& work);

}  // namespace qv::commands::listing::collect
