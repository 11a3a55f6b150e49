/*
 * Runs prune's checks and its removals side by side. As each check completes, a callback sorts its
 * candidate: passed over, skipped with a notice, held back as the current worktree, gathered with
 * the plain branches, or sent over a work channel to worker threads. The workers answer over a
 * second channel, which the calling thread drains once the checks are over and the plain branches
 * have been dealt with. A shared stop flag, set by a failure on either side, keeps removals that
 * have not begun from starting. Notices and removals go through one reader-writer lock, so an
 * exclusive removal has the output to itself.
 */
#include "commands/step/prune/removal.hpp"


#include <fmt/format.h>

#include <mutex>
#include <thread>
#include <variant>

#include "commands/removal/output.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "hooks/background.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"
#include "sync/channel.hpp"
#include "sync/work_pool.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::prune {

using removal::BranchDeletionOutcome;

namespace {

struct Notice {
  std::string line;
};
struct Remove {
  PruneEntry entry;
  std::optional<removal::RemovalPlan> plan;  // none for a stale entry without branch
};
using PruneWork = std::variant<Notice, Remove>;

// With neither error nor outcome set, nothing was removed, and prune_candidates drops the entry
// without reporting it.
struct WorkerResult {
  PruneEntry entry;
  std::optional<Error> error;
  std::optional<BranchDeletionOutcome> outcome;
};

void removal_worker(const sync::Channel<PruneWork>& work, const sync::Channel<WorkerResult>::Sender& results,
                    std::atomic<bool>& stop, const PruneRemovalContext& context) {
  while (auto item = work.receive()) {
    if (auto* notice = std::get_if<Notice>(&*item)) {
      // The shared side lets notices run alongside background removals, yet never in the middle of
      // an exclusive one.
      std::shared_lock lock(*context.output_lock);
      output::eprintln(notice->line);
      continue;
    }
    auto& remove = std::get<Remove>(*item);
    // The item is discarded, but the loop goes on, so notices queued behind it are still printed.
    // A discarded removal sends no result and so appears neither as removed nor as failed.
    if (stop.load()) continue;
    CandidateRemoval done = remove_candidate(remove.entry, remove.plan, context);
    if (done.error) {
      done.error = std::move(*done.error).context(removal_error_context(remove.entry));
      // Other workers see the flag at their next item; a removal already under way runs to its
      // end.
      stop = true;
    }
    results.send(WorkerResult{std::move(remove.entry), std::move(done.error), done.outcome});
  }
}

// Drops the outcome of a branch-only removal that neither deleted nor deferred the branch:
// nothing was removed, so the entry is not reported.
std::optional<BranchDeletionOutcome> reported_outcome(const removal::RemovalPlan& plan,
                                                      std::optional<BranchDeletionOutcome> outcome) {
  // For example, NotAttempted on a branch-only plan with `pruned` unset becomes no outcome, while
  // the same outcome with `pruned` set is kept and the entry is reported with its branch still
  // there.
  const auto* branch_only = plan.branch_only();
  if (branch_only && !branch_only->pruned && outcome && *outcome != BranchDeletionOutcome::Deleted &&
      *outcome != BranchDeletionOutcome::Deferred)
    return std::nullopt;
  return outcome;
}

// The plain branch candidates, deleted together and reported one by one.
std::vector<WorkerResult> remove_plain_candidates(std::vector<Remove>& plain, const PruneRemovalContext& context) {
  // These pointers lead into the plans held by `plain`, which must stay unchanged until the
  // deletion returns. Each element passed is_plain_branch_deletion before it was gathered, hence
  // no test for a missing plan.
  std::vector<const removal::RemovalPlan::BranchOnly*> plans;
  for (const auto& r : plain) plans.push_back(r.plan->branch_only());
  removal::OutputOptions options = context.output_options(removal::RemovalMode::Background);
  std::vector<removal::RemovalReport> reports;
  {
    std::shared_lock lock(*context.output_lock);
    reports = removal::remove_plain_branches(plans, options);
  }
  std::vector<WorkerResult> out;
  // Reports are matched by position: reports[i] must belong to plain[i]. The entry is moved out
  // only after its label has gone into the error text.
  for (size_t i = 0; i < plain.size(); ++i) {
    auto& report = reports[i];
    if (report.error) report.error = std::move(*report.error).context(removal_error_context(plain[i].entry));
    out.push_back(WorkerResult{std::move(plain[i].entry), std::move(report.error),
                               reported_outcome(*plain[i].plan, report.outcome)});
  }
  return out;
}

// The label is escaped before it is made bold, so the escaping cannot touch the styling codes.
std::string skipped(const std::string& label, const std::string& why) {
  return styling::info_message(fmt::format("Skipped {} ({})", styling::bold(utils::escape_for_display(label)), why));
}

}  // namespace

removal::OutputOptions PruneRemovalContext::output_options(removal::RemovalMode mode) const {
  removal::OutputOptions options;
  options.mode = mode;
  options.quiet_missing = true;
  options.repo = repo;
  options.elsewhere = elsewhere;
  return options;
}

// Each enumerator returns inside the switch; the last return only serves a value outside the enum.
std::string removal_error_context(const PruneEntry& entry) {
  switch (entry.kind) {
    case PruneKind::Current:
    case PruneKind::Worktree: return "removing worktree for " + entry.label;
    case PruneKind::BranchOnly: return "removing branch " + entry.label;
    case PruneKind::StaleWorktree: return "pruning stale worktree for " + entry.label;
  }
  return "removing " + entry.label;
}

CandidateRemoval remove_candidate(const PruneEntry& entry, const std::optional<removal::RemovalPlan>& plan,
                                  const PruneRemovalContext& context) {
  trace::emit::SpanGuard span("prune-remove:" + entry.label);
  bool removes_worktree = plan && plan->worktree();
  // Removing an ordinary worktree shares the lock in background mode and takes it alone in
  // foreground mode. A branch-only removal shares it in both, and the current worktree takes it
  // alone in both.
  bool exclusive = entry.kind == PruneKind::Current || (removes_worktree && context.foreground);
  std::shared_mutex& lock = *context.output_lock;
  // Both guards start unlocked at function scope, so whichever is taken lasts through the removal
  // and the start of its hooks, and is released on every return.
  std::unique_lock<std::shared_mutex> writer(lock, std::defer_lock);
  std::shared_lock<std::shared_mutex> reader(lock, std::defer_lock);
  if (exclusive) {
    writer.lock();
  } else {
    reader.lock();
  }

  // This comes before the test for a plan because a stale entry may have none. NotAttempted is
  // still an outcome, so the entry is reported as removed, with branch_removed false.
  if (entry.kind == PruneKind::StaleWorktree) {
    if (!entry.path) return {Error::msg("stale detached candidate has no worktree path"), std::nullopt};
    if (auto pruned = git::worktree_prune_state(*context.repo, *entry.path); !pruned) return {std::move(pruned).error(), {}};
    return {std::nullopt, BranchDeletionOutcome::NotAttempted};
  }
  if (!plan) return {Error::msg("candidate arrived without a removal plan"), std::nullopt};
  removal::OutputOptions options = context.output_options(context.foreground ? removal::RemovalMode::Foreground
                                                                              : removal::RemovalMode::Background);
  options.blocking_fallback = true;
  // Each removal starts its own background hooks: workers never share a batch.
  qv::hooks::PendingHooks batch(*context.repo, true);
  removal::RemovalReport report = removal::handle_remove_output(*plan, options, context.hooks->hooks, batch);
  // The batch is started even when the removal reported an error. A failed start is only kept if
  // there is no earlier error to hide.
  if (auto started = batch.start(); !started && !report.error) report.error = std::move(started).error();
  return {std::move(report.error), reported_outcome(*plan, report.outcome)};
}

PruneRun prune_candidates(const CheckInputs& in, std::atomic<bool>& stop, const PruneRemovalContext& context,
                          const std::string& min_age_text) {
  PruneRun run;
  std::vector<Remove> plain;
  sync::Channel<PruneWork> work;
  sync::Channel<WorkerResult> results;
  auto feed = work.sender();  // this thread's, until the checks end
  // Three candidates on an eight-thread pool get three workers; no candidates get none.
  size_t workers = std::min(in.candidates->size(), sync::WorkPool::current().threads());
  std::vector<std::thread> threads;
  // Each worker owns a results sender and gives it up when its loop ends, so that the drain
  // further down can finish.
  for (size_t i = 0; i < workers; ++i)
    threads.emplace_back([&, sender = results.sender()]() mutable {
      removal_worker(work, sender, stop, context);
      sender.release();
    });

  run_checks(in, stop, [&](size_t index, Result<PruneCheckResult> result) {
    if (!result) {
      stop = true;
      if (!run.error) run.error = std::move(result).error().context("checking branch integration");
      return;
    }
    if (!result->reason || !result->eligible) return;
    PruneEntry entry = describe_candidate((*in.candidates)[index], index, *in.repo, *in.worktrees, in.current_root);
    // Age is tested before approval, so a young candidate is never listed as needing approval.
    // With a minimum of 5 s, age 4 is skipped and age 5 goes on; a candidate without an age
    // passes.
    if (result->age && in.min_age.exceeds(*result->age)) {
      feed.send(Notice{skipped(entry.label, "younger than " + min_age_text)});
      run.too_young.push_back(entry.label);
      return;
    }
    entry.branch_removed = result->branch_deleted;
    const PruneHooks& hooks = *context.hooks;
    bool removes_worktree = result->plan && result->plan->worktree();
    // Only plans that remove a worktree can need approval. The current one also needs it for
    // unapproved post-switch hooks.
    bool needs_approval = removes_worktree && (hooks.removal_needs_approval() ||
                                               (entry.kind == PruneKind::Current && !hooks.unapproved_post_switch.empty()));
    if (needs_approval) {
      feed.send(Notice{skipped(entry.label, "approval required")});
      if (entry.path) run.approval_required.push_back(approval_required_for(*entry.path, hooks));
      return;
    }
    // Without a plan the current entry falls through to a worker, which answers with an error.
    if (entry.kind == PruneKind::Current && result->plan) {
      run.current = DeferredCurrent{std::move(entry), std::move(*result->plan)};
      return;
    }
    // Branches without a worktree go together, in one ref transaction, once checks end.
    if (result->plan && removal::is_plain_branch_deletion(*result->plan)) {
      plain.push_back(Remove{std::move(entry), std::move(result->plan)});
      return;
    }
    feed.send(Remove{std::move(entry), std::move(result->plan)});
  });
  // An earlier failure skips the whole batch. Workers may still be removing worktrees while it
  // runs on this thread.
  if (!stop.load() && !plain.empty()) {
    for (auto& done : remove_plain_candidates(plain, context)) {
      if (done.error) stop = true;
      // Going through the same channel gives these results the same handling as the workers' own.
      results.sender().send(std::move(done));
    }
  }
  // The workers wait for more work as long as this sender exists, so it must go before the drain
  // or neither side would end.
  feed.release();
  while (auto done = results.receive()) {
    if (done->error) {
      // A check error recorded earlier wins, then the first removal error to arrive; the rest are
      // only logged.
      if (!run.error) {
        run.error = std::move(done->error);
      } else {
        logging::log(logging::Level::Debug, "quorvel::commands::step::prune", "additional removal failure for {}: {}",
                     done->entry.label, done->error->full_message());
      }
      continue;
    }
    if (!done->outcome) continue;
    done->entry.branch_outcome = done->outcome;
    // A deferred deletion counts as removed, although the branch may still exist at this point.
    done->entry.branch_removed =
        *done->outcome == BranchDeletionOutcome::Deleted || *done->outcome == BranchDeletionOutcome::Deferred;
    run.removed.push_back(std::move(done->entry));
  }
  // The threads hold references to this function's locals, so they must end before it returns.
  for (auto& t : threads) t.join();
  return run;
}

}  // namespace qv::commands::step::prune
