/*
 * Keeps a ledger of the answers each row owes, and drains the channel the tasks answer on.
 * Planning adds to the ledger; `drain` takes each message, writes it into its row through
 * `apply_result`, recomputes the row's symbols and tells the sink. The drain keeps its own record
 * of what has come and compares it with the ledger, to name a stalled task or, at the deadline,
 * the rows still blocked. The ledger has a lock, but the rows and the error list have none, so no
 * other thread may touch them while the drain runs.
 */
#include "commands/listing/collect/results.hpp"

#include <algorithm>

#include "errors/overloaded.hpp"
#include "utils/abort.hpp"

namespace qv::commands::listing::collect {

using errors::overloaded;
using model::Fact;

// Rows may be planned in any order: on an empty ledger, `expect(3, k)` makes four rows, and rows 0
// to 2 owe nothing.
void ExpectedResults::expect(size_t row, TaskKind kind) {
  std::lock_guard lock(mutex_);
  if (rows_.size() <= row) rows_.resize(row + 1);
  rows_[row].push_back(kind);
}

// Counts everything ever expected: an answer takes nothing out of the ledger, so what is left
// comes from subtracting the received total.
size_t ExpectedResults::expected_total() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& r : rows_) n += r.size();
  return n;
}

// Returns a copy, so the caller can loop over it without holding the lock. A row never planned
// owes nothing.
std::vector<TaskKind> ExpectedResults::expected_for(size_t row) const {
  std::lock_guard lock(mutex_);
  return row < rows_.size() ? rows_[row] : std::vector<TaskKind>{};
}

// Answers about a working tree are dropped when the row has no worktree. The visit has no
// catch-all, so a new answer type does not compile until it gets a handler here.
void apply_result(ListItem& item, const TaskResult& result) {
  auto* wt = item.worktree();
  std::visit(overloaded{
                 [&](const TaskResult::AheadBehind& r) {
                   item.ahead_behind = std::pair{r.ahead, r.behind};
                   item.is_orphan = r.is_orphan;
                 },
                 [&](const TaskResult::CommittedTreesMatch& r) { item.committed_trees_match = r.value; },
                 [&](const TaskResult::HasFileChanges& r) { item.has_file_changes = r.value; },
                 [&](const TaskResult::WouldMergeAdd& r) {
                   item.would_merge_add = r.would_merge_add;
                   item.patch_id_match = r.patch_id_match;
                 },
                 [&](const TaskResult::IsAncestor& r) { item.is_ancestor = r.value; },
                 [&](const TaskResult::BranchDiff& r) { item.branch_diff = r.diff; },
                 [&](const TaskResult::WorkingTreeDiff& r) {
                   if (!wt) return;
                   // An early answer has no line counts: the flags below are set and the old
                   // counts stay.
                   if (r.diff) wt->working_diff = *r.diff;
                   wt->working_tree = r.flags;
                   wt->conflicted = r.conflicted;
                 },
                 [&](const TaskResult::MergeTreeConflicts& r) { item.has_merge_tree_conflicts = r.value; },
                 [&](const TaskResult::WorkingTreeConflicts& r) {
                   if (wt) wt->working_tree_conflicts = Fact<bool>::from_optional(r.value);
                 },
                 [&](const TaskResult::GitOperationState& r) {
                   if (wt) wt->operation = Fact<GitOperation>::from_optional(r.operation);
                 },
                 [&](const TaskResult::UserMarker& r) { item.marker = Fact<std::string>::from_optional(r.marker); },
                 [&](const TaskResult::Upstream& r) { item.upstream = r.status; },
                 [&](const TaskResult::CiStatus& r) {
                   item.ci = r.status ? Fact<model::CiCell>::of({*r.status, false}) : Fact<model::CiCell>::absent();
                 },
                 [&](const TaskResult::UrlStatus& r) {
                   // Each half is written only when present, so an answer with just one of them
                   // keeps the other as the row had it.
                   if (r.url) item.url = r.url;
                   if (r.listening) item.url_listening = r.listening;
                 },
                 [&](const TaskResult::SummaryGenerate& r) {
                   item.summary = Fact<std::string>::from_optional(r.summary);
                 },
             },
             result.answer);
}

namespace {

using Clock = std::chrono::steady_clock;

bool received_kind(const std::vector<TaskKind>& received, TaskKind k) {
  return std::find(received.begin(), received.end(), k) != received.end();
}

size_t total_received(const std::vector<std::vector<TaskKind>>& received) {
  size_t n = 0;
  for (const auto& r : received) n += r.size();
  return n;
}

// Names the first owed kind in row order, which need not be the one that has waited longest.
// `received` must have a list for each item.
std::optional<Stalled> stall_event(const ExpectedResults& expected, const std::vector<ListItem>& items,
                                   const std::vector<std::vector<TaskKind>>& received) {
  size_t total = expected.expected_total();
  size_t got = total_received(received);
  // The subtraction is unsigned and would wrap below zero. With 12 expected and 9 received, 3 are
  // outstanding.
  size_t outstanding = total > got ? total - got : 0;
  for (size_t row = 0; row < items.size(); ++row)
    for (TaskKind k : expected.expected_for(row))
      if (!received_kind(received[row], k)) return Stalled{k, outstanding, items[row].display_name()};
  return std::nullopt;
}

}  // namespace

DrainOutcome drain(const ResultChannel& channel, const ExpectedResults& expected, std::vector<ListItem>& items,
                   std::vector<TaskError>& errors, Clock::time_point deadline,
                   std::optional<Clock::time_point> reveal_at, const ProgressSink& sink, bool has_integration_target,
                   const DrainTimings& timings) {
  std::vector<std::vector<TaskKind>> received(items.size());
  auto last_result = Clock::now();
  bool unsettled = false;  // results applied since the display last heard of a settled queue
  // The display has just been drawn when the drain starts.
  auto frame_due = last_result + timings.frame_interval;
  auto emit = [&](const DrainEvent& e) {
    if (sink) sink(e, items);
  };
  // `items` and `received` have the same length, so this one check covers both before they are
  // indexed.
  auto row_of = [&](size_t row) -> size_t {
    if (row >= items.size()) utils::abort_with("task result for a row beyond the rows");
    return row;
  };

  for (;;) {
    auto now = Clock::now();
    if (reveal_at && now >= *reveal_at) {
      emit(RevealPlaceholders{});
      reveal_at.reset();
      unsettled = true;  // the revealed placeholders are drawn with the next frame
    }
    // Checked before each receive, so a steady stream of results cannot outlast the deadline; what
    // is still queued then is not applied.
    if (now >= deadline) {
      if (unsettled) emit(ResultsSettled{});
      break;
    }
    // Wakes for whichever comes first. With a `max_wait` of 500 ms, a deadline 2 s away and a
    // reveal in 120 ms, it waits 120 ms. Both differences are positive here, as the checks above
    // have handled times already past.
    auto wait = std::min<Clock::duration>(timings.max_wait, deadline - now);
    if (reveal_at) wait = std::min<Clock::duration>(wait, *reveal_at - now);

    // After a result, a look at what is already queued: the results that came together are
    // applied before the display hears that they have settled.
    auto got = channel.receive_for(unsettled ? Clock::duration::zero() : wait);
    if (unsettled && got.status != ResultChannel::Status::Message) {
      // One frame per interval: too soon after the last one, later results join this one.
      auto at = Clock::now();
      if (got.status == ResultChannel::Status::Quiet && at < frame_due) {
        // With a 50 ms interval and a queue found empty 20 ms after the last frame, this waits up
        // to 30 ms more. A result that comes meanwhile is applied below and the frame stays
        // pending.
        got = channel.receive_for(std::min<Clock::duration>(wait, frame_due - at));
        at = Clock::now();
      }
      if (got.status != ResultChannel::Status::Message && at >= frame_due) {
        unsettled = false;
        emit(ResultsSettled{});
        frame_due = at + timings.frame_interval;
      }
    }
    if (got.status == ResultChannel::Status::Message) {
      std::visit(overloaded{
                     [&](TaskResult& r) {
                       size_t row = row_of(r.row);
                       // An early answer is not recorded, so the row goes on owing the kind until
                       // the full answer comes.
                       if (!r.early) received[row].push_back(r.kind());
                       apply_result(items[row], r);
                       items[row].refresh_status_symbols(has_integration_target);
                       emit(RowChanged{row, !r.early});
                     },
                     [&](TaskError& e) {
                       size_t row = row_of(e.row);
                       // A failed task counts as answered, so its row is reported neither as
                       // stalled nor as blocked.
                       received[row].push_back(e.kind);
                       errors.push_back(std::move(e));
                       emit(RowChanged{row});
                     },
                 },
                 *got.value);
      // Early answers and errors also restart the stall clock.
      last_result = Clock::now();
      unsettled = true;
      continue;
    }
    if (got.status == ResultChannel::Status::Closed) return {};
    // Repeats on each quiet pass, so about every `max_wait`, until a message arrives.
    if (Clock::now() - last_result >= timings.stall_after)
      if (auto s = stall_event(expected, items, received)) emit(*s);
  }

  // Reached only through the deadline; a closed channel has returned the default outcome above.
  DrainOutcome out;
  out.timed_out = true;
  out.received = total_received(received);
  for (size_t row = 0; row < items.size(); ++row) {
    BlockedEntry entry{row, items[row].display_name(), {}};
    for (TaskKind k : expected.expected_for(row))
      if (!received_kind(received[row], k)) entry.kinds.push_back(k);
    if (!entry.kinds.empty()) out.blocked.push_back(std::move(entry));
  }
  return out;
}

}  // namespace qv::commands::listing::collect
