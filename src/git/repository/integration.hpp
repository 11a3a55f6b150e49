#pragma once
// The records of integration analysis: whether the work of a branch is already in a target,
// and by which check.

#include <optional>
#include <string>
#include <string_view>

namespace qv::git {

// The checks in the order they are tried, cheapest first.
enum class IntegrationReason {
  SameCommit,        // the branch's commit is the target's
  Ancestor,          // the branch's commit is an ancestor of the target's
  NoAddedChanges,    // the diff from the merge base to the branch is empty
  TreesMatch,        // the branch's tree is the target's tree
  MergeAddsNothing,  // merging the branch leaves the target's tree unchanged
  PatchIdMatch,      // the branch's whole diff has the patch id of one target commit
};

// "same-commit", "ancestor", "no-added-changes", "trees-match", "merge-adds-nothing",
// "patch-id-match".
std::string_view reason_name(IntegrationReason reason);

// The outcome of the checks of one branch against one target. Each optional field is
// unknown (not computed), false or true; unknown never establishes a reason.
struct IntegrationSignals {
  bool same_commit = false;
  std::optional<bool> is_ancestor;
  std::optional<bool> has_added_changes;
  std::optional<bool> trees_match;
  std::optional<bool> would_merge_add;
  std::optional<bool> is_patch_id_match;

  // The first check that holds, in the order of IntegrationReason.
  std::optional<IntegrationReason> reason() const;
  bool operator==(const IntegrationSignals&) const = default;
};

struct IntegrationResult {
  std::string target;  // the target the reason was found against
  std::optional<IntegrationReason> reason;
  bool operator==(const IntegrationResult&) const = default;
};

// The targets of a whole listing: `primary` first, `alternative` when it gives no reason.
struct IntegrationTargets {
  std::string primary;
  std::optional<std::string> alternative;
  bool operator==(const IntegrationTargets&) const = default;
};

struct IntegrationTarget {
  std::string name;
  std::string commit;
  bool operator==(const IntegrationTarget&) const = default;
};

// Where a branch's changes are measured from.
struct DiffBase {
  std::string target_name;
  std::string target_commit;
  std::optional<std::string> base;
  bool operator==(const DiffBase&) const = default;
};

// git's ids of the empty tree.
inline constexpr std::string_view kEmptyTreeSha1 = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
inline constexpr std::string_view kEmptyTreeSha256 = "6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321";

}  // namespace qv::git
