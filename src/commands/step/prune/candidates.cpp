/*
 * Builds the list of prune candidates and checks each one against the default branch.
 * gather_candidates fixes the order, and a candidate's position in it is the index that travels
 * with its result through run_checks to describe_candidate. check_candidate asks first about
 * integration, then removability, then age. run_checks spreads these checks over a pool while the
 * calling thread takes in the results. check_integration_parallel turns them into the dry run's
 * plan in the order they finish, so sorting by index is left to its caller.
 */
#include "commands/step/prune/candidates.hpp"

#include <set>
#include <thread>

#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/worktrees.hpp"
#include "path/canonical.hpp"
#include "sync/channel.hpp"
#include "sync/work_pool.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::prune {

namespace fs = std::filesystem;
using removal::BranchDeletionMode;
using removal::RemovalTarget;

namespace {

constexpr std::string_view kZeroId = "0000000000000000000000000000000000000000";

// An absent name becomes JSON null. Git allows names that are not valid UTF-8, and nlohmann's dump
// throws on such bytes by default, hence utf8_lossy.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return utils::utf8_lossy(*s);
}

nlohmann::ordered_json path_or_null(const std::optional<fs::path>& p) {
  if (!p) return nullptr;
  return utils::utf8_lossy(p->native());
}

}  // namespace

std::string_view kind_word(PruneKind kind) {
  switch (kind) {
    case PruneKind::Current: return "current";
    case PruneKind::Worktree: return "worktree";
    case PruneKind::BranchOnly: return "branch_only";
    case PruneKind::StaleWorktree: return "stale_worktree";
  }
  return "worktree";
}

// Each phrase must read on into the target, because plan_line prints one after the other:
// "ancestor of" and "main" give "ancestor of main".
std::string_view reason_words(git::IntegrationReason reason) {
  switch (reason) {
    case git::IntegrationReason::SameCommit: return "same commit as";
    case git::IntegrationReason::Ancestor: return "ancestor of";
    case git::IntegrationReason::NoAddedChanges: return "no added changes on";
    case git::IntegrationReason::TreesMatch: return "tree matches";
    case git::IntegrationReason::MergeAddsNothing:
    case git::IntegrationReason::PatchIdMatch: return "all changes in";
  }
  return "all changes in";
}

nlohmann::ordered_json PruneEntry::serialize() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["branch"] = text_or_null(branch);
  j["path"] = path_or_null(path);
  j["kind"] = kind_word(kind);
  j["branch_outcome"] = branch_outcome ? nlohmann::ordered_json(removal::outcome_word(*branch_outcome))
                                       : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json PrunePlanEntry::serialize() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["branch"] = text_or_null(entry.branch);
  j["path"] = path_or_null(entry.path);
  j["kind"] = kind_word(entry.kind);
  j["branch_deleted"] = entry.branch_removed;
  j["reason"] = reason;
  j["target"] = utils::utf8_lossy(target);
  return j;
}

// Worktrees come first, in listing order, then the branches no worktree holds. With main at 0, a
// at 1, a locked b at 2 and local branches main, a, b and c, the result is a worktree candidate
// for a with index 1 and a branch-only candidate for c.
std::vector<PruneCandidate> gather_candidates(const std::vector<git::WorktreeInfo>& worktrees,
                                              const std::string& default_branch, bool bare,
                                              const std::vector<std::string>& local_branches) {
  std::vector<PruneCandidate> out;
  std::set<std::string> checked_out;
  for (size_t i = 0; i < worktrees.size(); ++i) {
    const auto& w = worktrees[i];
    if (w.branch) checked_out.insert(*w.branch);  // before any exclusion: a locked one's branch stays too
    if (w.locked || w.branch == default_branch || w.head == kZeroId) continue;
    // check_candidate hands the label to integration_reason, so it has to name a commit: the
    // branch, or the head's id for a detached worktree.
    std::string label = w.branch && !w.detached ? *w.branch : w.head;
    if (!w.prunable) {
      // Git lists the main worktree first and refuses to remove it. With bare set, position 0 gets
      // no such exemption.
      if (i == 0 && !bare) continue;
      out.push_back({PruneCandidateKind::Worktree, i, std::move(label)});
    } else {
      out.push_back({PruneCandidateKind::StaleEntry, i, w.branch ? *w.branch : w.head});
    }
  }
  for (const auto& b : local_branches)
    if (!checked_out.count(b) && b != default_branch) out.push_back({PruneCandidateKind::BranchOnly, std::nullopt, b});
  return out;
}

PruneEntry describe_candidate(const PruneCandidate& candidate, size_t index, const git::Repository& repo,
                              const std::vector<git::WorktreeInfo>& worktrees, const fs::path& current_root) {
  PruneEntry e;
  e.index = index;
  if (candidate.kind == PruneCandidateKind::BranchOnly) {
    e.label = candidate.label;
    e.branch = candidate.label;
    e.kind = PruneKind::BranchOnly;
    e.suffix = " (branch only)";
    return e;
  }
  // Branch-only candidates have returned by now, as they carry no worktree index. The index fits
  // only the vector the candidates were gathered from.
  const auto& w = worktrees.at(candidate.worktree_index.value_or(0));
  e.path = w.path;
  auto detached_label = [&] {
    auto short_id = git::head_short_sha(repo, w.head);
    return "(detached " + (short_id ? std::string(utils::trim(*short_id)) : w.head) + ")";
  };
  if (candidate.kind == PruneCandidateKind::StaleEntry) {
    e.suffix = " (stale)";
    e.branch = w.branch;
    e.label = w.branch ? *w.branch : detached_label();
    // A stale entry with a branch is reported as BranchOnly, so summarize_removals counts it as a
    // branch when the branch goes and as a worktree when the branch is kept.
    e.kind = w.branch ? PruneKind::BranchOnly : PruneKind::StaleWorktree;
    return e;
  }
  if (w.branch) {
    e.label = *w.branch;
    if (!w.detached) e.branch = w.branch;
  } else {
    e.label = detached_label();
  }
  e.kind = path::same_path(w.path, current_root) ? PruneKind::Current : PruneKind::Worktree;
  return e;
}

bool plan_deletes_branch(const removal::RemovalPlan& plan) {
  auto decides = [](BranchDeletionMode mode, bool integrated) {
    return mode == BranchDeletionMode::Force || (mode == BranchDeletionMode::Safe && integrated);
  };
  // A worktree plan without a branch gives false whatever its mode. Safe also needs an integration
  // reason in the plan; Force does not.
  if (const auto* w = plan.worktree()) return w->branch && decides(w->deletion_mode, w->integration.has_value());
  const auto& b = *plan.branch_only();
  return decides(b.deletion_mode, b.integration.has_value());
}

Result<PruneCheckResult> check_candidate(const CheckInputs& in, const PruneCandidate& candidate) {
  trace::emit::SpanGuard span("prune-check:" + candidate.label);
  const git::Repository& repo = *in.repo;
  PruneCheckResult result;
  QV_TRY(git::IntegrationResult integration, git::integration_reason(repo, *in.snapshot, candidate.label, in.default_branch));
  result.target = integration.target;
  result.reason = integration.reason;
  // Work that is not integrated ends the check here, with no plan made and no age read.
  if (!integration.reason) return result;

  removal::PlanInputs inputs{in.worktrees, in.snapshot};
  const git::WorktreeInfo* info =
      candidate.worktree_index ? &in.worktrees->at(*candidate.worktree_index) : nullptr;
  // A stale entry without a branch skips the planner, so result.plan is not filled. Only a Clean
  // answer makes it eligible; a failed query counts as not eligible rather than as an error.
  if (candidate.kind == PruneCandidateKind::StaleEntry && !info->branch) {
    auto state = git::worktree_has_staged_changes(repo, info->path);
    result.eligible = state && state->kind == git::WorktreeStagedState::Kind::Clean;
  } else {
    RemovalTarget target = candidate.kind == PruneCandidateKind::BranchOnly ? RemovalTarget::branch(candidate.label)
                                                                            : RemovalTarget::path(info->path);
    // A refusal (uncommitted changes, a lock, …) only makes the candidate ineligible.
    if (auto plan = removal::plan_removal(repo, target, BranchDeletionMode::Safe, false, in.current_root, inputs)) {
      result.branch_deleted = plan_deletes_branch(*plan);
      result.plan = std::move(*plan);
      result.eligible = true;
    }
  }
  // Removability first: a candidate the planner refuses is never named as too young.
  if (!in.min_age.is_zero()) {
    // The age is only recorded here, and the caller compares it with the minimum. Under a minimum
    // of zero it is not read.
    QV_TRY(result.age, candidate_age(repo, candidate, *in.worktrees, *in.times, in.now));
  }
  return result;
}

// A check already running when `stop` is set still delivers its result, so `on_result` must cope
// with further calls after setting it.
void run_checks(const CheckInputs& in, std::atomic<bool>& stop,
                const std::function<void(size_t, Result<PruneCheckResult>)>& on_result) {
  sync::Channel<std::pair<size_t, Result<PruneCheckResult>>> results;
  const auto& candidates = *in.candidates;
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The pool loop gets its own thread because this one has to receive while checks are still
  // running. It captures locals by reference, which holds because it is joined before they go
  // away.
  std::thread checker([&, sender = results.sender()]() mutable {
    sync::parallel_for_each(order.begin(), order.end(), [&](size_t i) {
      if (stop.load()) return;
      sender.send({i, check_candidate(in, candidates[i])});
    });
    // Giving up the sender lets the receive loop below come to its end once the last result is
    // taken.
    sender.release();
  });
  while (auto message = results.receive()) on_result(message->first, std::move(message->second));
  checker.join();
}

Result<DryRunPlan> check_integration_parallel(const CheckInputs& in) {
  DryRunPlan plan;
  std::atomic<bool> stop{false};
  std::optional<Error> failure;
  run_checks(in, stop, [&](size_t index, Result<PruneCheckResult> result) {
    // Results that arrive after the first failure are drained and dropped. The callback runs on
    // the calling thread, so `plan` and `failure` need no lock.
    if (failure) return;
    if (!result) {
      stop = true;
      failure = std::move(result).error().context("checking branch integration");
      return;
    }
    if (!result->reason || !result->eligible) return;
    PruneEntry entry = describe_candidate((*in.candidates)[index], index, *in.repo, *in.worktrees, in.current_root);
    // Under a minimum of one day, a candidate three hours old is listed by its label and gets no
    // plan entry. An unset age passes.
    if (result->age && in.min_age.exceeds(*result->age)) {
      plan.too_young.push_back(entry.label);
      return;
    }
    entry.branch_removed = result->branch_deleted;
    plan.entries.push_back(PrunePlanEntry{std::move(entry), std::string(reason_words(*result->reason)), result->target});
  });
  if (failure) return std::move(*failure);
  return plan;
}

}  // namespace qv::commands::step::prune
