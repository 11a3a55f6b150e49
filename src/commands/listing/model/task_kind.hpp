/*
 * Lists the kinds of work a row can need and gives them labels, a test for the slow ones and a
 * compact set type. A kind's numeric value ties the parts together: it is the index of its entry
 * in kTaskKinds and the number of its bit in TaskSet. A new kind therefore needs an enumerator, a
 * table entry at the same position and a higher kTaskKindCount.
 */
#pragma once
// The per-row questions of a list run, and sets of them.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace qv::commands::listing::model {

// Declaration order is the order kinds are listed in (failures by row, then kind).
enum class TaskKind : uint8_t {
  // Values start at 0 and run without gaps to SummaryGenerate = 14, as needed for their use as
  // indexes.
  AheadBehind,
  CommittedTreesMatch,
  HasFileChanges,
  WouldMergeAdd,
  IsAncestor,
  BranchDiff,
  WorkingTreeDiff,
  MergeTreeConflicts,
  WorkingTreeConflicts,
  GitOperation,
  UserMarker,
  Upstream,
  CiStatus,
  UrlStatus,
  SummaryGenerate,
};

// One more than the last enumerator's value. It sizes both the table and the bitset.
inline constexpr size_t kTaskKindCount = 15;

struct TaskKindInfo {
  TaskKind kind;
  std::string_view name;         // in log events and failure details
  std::string_view description;  // in progress, stall and time-out messages
};

// Entries must stand in enum order: the lookups below go by position and do not compare `kind`, so
// two swapped entries would swap their names unnoticed. An entry too many does not compile, but a
// missing one leaves empty strings at the end.
inline constexpr std::array<TaskKindInfo, kTaskKindCount> kTaskKinds{{
    {TaskKind::AheadBehind, "ahead-behind", "ahead/behind counts"},
    {TaskKind::CommittedTreesMatch, "committed-trees-match", "trees-match check"},
    {TaskKind::HasFileChanges, "has-file-changes", "file-changes check"},
    {TaskKind::WouldMergeAdd, "would-merge-add", "merge-simulation check"},
    {TaskKind::IsAncestor, "is-ancestor", "ancestor check"},
    {TaskKind::BranchDiff, "branch-diff", "branch diff"},
    {TaskKind::WorkingTreeDiff, "working-tree-diff", "working-tree diff"},
    {TaskKind::MergeTreeConflicts, "merge-tree-conflicts", "merge-conflict check"},
    {TaskKind::WorkingTreeConflicts, "working-tree-conflicts", "working-tree conflict check"},
    {TaskKind::GitOperation, "git-operation", "operation-state check"},
    {TaskKind::UserMarker, "user-marker", "user-marker lookup"},
    {TaskKind::Upstream, "upstream", "upstream status"},
    {TaskKind::CiStatus, "ci-status", "CI status"},
    {TaskKind::UrlStatus, "url-status", "URL check"},
    {TaskKind::SummaryGenerate, "summary-generate", "summary generation"},
}};

constexpr std::string_view task_name(TaskKind k) { return kTaskKinds[static_cast<size_t>(k)].name; }
constexpr std::string_view task_description(TaskKind k) { return kTaskKinds[static_cast<size_t>(k)].description; }

// The network and agent tasks, which run after all local git work.
constexpr bool is_slow_task(TaskKind k) {
  // A new kind counts as local work unless it is added here.
  return k == TaskKind::CiStatus || k == TaskKind::UrlStatus || k == TaskKind::SummaryGenerate;
}

// A set of task kinds (no order, no duplicates).
class TaskSet {
 public:
  constexpr TaskSet() = default;
  // Not explicit, so a braced list converts where a TaskSet is expected. The bits are first
  // computed as an integer because bitset's constructor from an integer works in constant
  // expressions, while its set() does not before C++23.
  constexpr TaskSet(std::initializer_list<TaskKind> kinds) : bits_(mask_of(kinds)) {}
  static TaskSet all() {
    TaskSet s;
    s.bits_.set();
    return s;
  }
  // set(), reset() and test() check the position and throw std::out_of_range for a value of 15 or
  // more.
  void insert(TaskKind k) { bits_.set(static_cast<size_t>(k)); }
  void erase(TaskKind k) { bits_.reset(static_cast<size_t>(k)); }
  bool contains(TaskKind k) const { return bits_.test(static_cast<size_t>(k)); }
  void merge(const TaskSet& other) { bits_ |= other.bits_; }
  bool intersects(const TaskSet& other) const { return (bits_ & other.bits_).any(); }
  bool empty() const { return bits_.none(); }
  size_t size() const { return bits_.count(); }
  bool operator==(const TaskSet&) const = default;

 private:
  static constexpr unsigned long long mask_of(std::initializer_list<TaskKind> kinds) {
    unsigned long long mask = 0;
    // AheadBehind (0) and IsAncestor (4) give 1 | 16 = 17. A kind listed twice sets the same bit
    // again.
    for (auto k : kinds) mask |= 1ull << static_cast<size_t>(k);
    return mask;
  }
  std::bitset<kTaskKindCount> bits_;
};

}  // namespace qv::commands::listing::model
