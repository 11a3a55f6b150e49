#pragma once
// What tasks send back, the ledger of answers each row is still owed, and the drain that
// applies the answers to the rows as they arrive.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cache/records.hpp"
#include "commands/listing/model/item.hpp"
#include "errors/error.hpp"
#include "sync/channel.hpp"

namespace qv::commands::listing::collect {

using model::GitOperation;
using model::LineDiff;
using model::ListItem;
using model::TaskKind;
using model::UpstreamStatus;

// One answer per kind, with the row it belongs to.
struct TaskResult {
  struct AheadBehind {
    uint64_t ahead = 0, behind = 0;
    bool is_orphan = false;
  };
  struct CommittedTreesMatch {
    bool value = false;
  };
  struct HasFileChanges {
    bool value = false;
  };
  struct WouldMergeAdd {
    bool would_merge_add = false, patch_id_match = false;
  };
  struct IsAncestor {
    bool value = false;
  };
  struct BranchDiff {
    LineDiff diff;
  };
  struct WorkingTreeDiff {
    std::optional<LineDiff> diff;  // none in an early answer: the flags before the line counts
    model::WorkingTreeFlags flags;
    bool conflicted = false;
  };
  struct MergeTreeConflicts {
    bool value = false;
  };
  struct WorkingTreeConflicts {
    std::optional<bool> value;  // none: undetermined
  };
  struct GitOperationState {
    std::optional<GitOperation> operation;  // none: nothing in progress
  };
  struct UserMarker {
    std::optional<std::string> marker;
  };
  struct Upstream {
    UpstreamStatus status;
  };
  struct CiStatus {
    std::optional<cache::PrStatus> status;  // none: no CI status for the branch
  };
  struct UrlStatus {
    std::optional<std::string> url;
    std::optional<bool> listening;  // none: not determined
  };
  struct SummaryGenerate {
    std::optional<std::string> summary;
  };
  using Answer = std::variant<AheadBehind, CommittedTreesMatch, HasFileChanges, WouldMergeAdd, IsAncestor, BranchDiff,
                              WorkingTreeDiff, MergeTreeConflicts, WorkingTreeConflicts, GitOperationState, UserMarker,
                              Upstream, CiStatus, UrlStatus, SummaryGenerate>;

  size_t row = 0;
  Answer answer;
  // An early part of the answer, shown at once; the row is still owed the kind.
  bool early = false;
  // The variants are in TaskKind order.
  TaskKind kind() const { return static_cast<TaskKind>(answer.index()); }
};

struct TaskError {
  Error error;
  size_t row = 0;
  TaskKind kind = TaskKind::AheadBehind;
  bool timed_out = false;  // an I/O time-out somewhere in the cause chain
};

using TaskMessage = std::variant<TaskResult, TaskError>;
using ResultChannel = sync::Channel<TaskMessage>;
using ResultSender = ResultChannel::Sender;

// The kinds each row is still owed, behind one lock (planning writes, the drain reads).
class ExpectedResults {
 public:
  void expect(size_t row, TaskKind kind);
  size_t expected_total() const;
  std::vector<TaskKind> expected_for(size_t row) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<TaskKind>> rows_;
};

// Writes one answer into its row.
void apply_result(ListItem& item, const TaskResult& result);

struct BlockedEntry {
  size_t row = 0;
  std::string name;  // the branch name, else the short commit
  std::vector<TaskKind> kinds;
};

struct DrainOutcome {
  bool timed_out = false;
  std::vector<BlockedEntry> blocked;  // when timed out
  size_t received = 0;                // when timed out
  std::vector<std::string> hung_programs;  // the programs still running then, each once
};

// What the display is told while the drain runs.
struct RowChanged {
  size_t row;
  bool counted = true;  // false for an early answer: no task completed
};
struct RevealPlaceholders {};
// The results queued together have all been applied (the queue was found empty after them),
// or the placeholders were revealed: time for a frame. At most one per frame interval.
struct ResultsSettled {};
struct Stalled {
  TaskKind kind;
  size_t outstanding;
  std::string row_name;
};
using DrainEvent = std::variant<RowChanged, RevealPlaceholders, Stalled, ResultsSettled>;
using ProgressSink = std::function<void(const DrainEvent&, const std::vector<ListItem>&)>;

struct DrainTimings {
  std::chrono::milliseconds max_wait{500};
  std::chrono::milliseconds stall_after{5000};
  // The least time between two settled events; results that come sooner wait for the next.
  std::chrono::milliseconds frame_interval{0};
};

// Receives and applies results until every sender has gone or `deadline` passes.
DrainOutcome drain(const ResultChannel& channel, const ExpectedResults& expected, std::vector<ListItem>& items,
                   std::vector<TaskError>& errors, std::chrono::steady_clock::time_point deadline,
                   std::optional<std::chrono::steady_clock::time_point> reveal_at, const ProgressSink& sink,
                   bool has_integration_target, const DrainTimings& timings = {});

}  // namespace qv::commands::listing::collect
