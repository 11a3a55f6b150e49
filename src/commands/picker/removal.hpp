#pragma once
// alt-x: removing the current row's worktree, its branch, or both, without leaving the
// picker. The decision is made at once on the loop's thread and the list changes with it:
// the row is taken out, or a worktree row whose branch stays turns into that branch's row.
// The removal itself runs on a thread of its own that the picker's closing does not cancel;
// a removal that did not take effect puts the row back and says so in the header and, after
// the picker has closed, on stderr. The picker never forces and never asks for approval.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/picker/context.hpp"
#include "commands/removal/plan.hpp"
#include "errors/error.hpp"
#include "finder/finder.hpp"

namespace qv::commands::picker {

enum class RemovalOutcome : uint8_t {
  TakenOut = 0,   // the row left the list
  Morphed = 1,    // the row changed in place
  Unchanged = 2,  // nothing to refresh
};

RemovalOutcome remove_selected(const std::shared_ptr<PickerContext>& context, const std::string& row_output);

// What the finder does after alt-x.
std::vector<finder::Event> removal_follow_up(RemovalOutcome outcome, const std::shared_ptr<PickerContext>& context);

// The removal did not take effect: the branch still names a commit (branch-only removal), or
// the worktree's directory is still there (worktree removal). A failed check counts as gone.
bool row_still_exists(const git::Repository& repo, const removal::RemovalPlan& plan);

// The branch's row a worktree row turns into, drawn with the list's layout from what was
// collected for the worktree's.
std::pair<std::string, TabState> branch_row_rendering(const listing::layout::ListLayout& layout,
                                                     listing::model::ListItem item, const std::string& branch,
                                                     bool has_default);

// The removal itself, run on a removal thread: hooks that may run without asking, the
// worktree, the branch. The error of a worktree removal; a branch-only removal logs its own
// failures, and whether it took effect is `row_still_exists`'s to say.
Result<void> remove_in_background(const git::Repository& repo, const removal::RemovalPlan& plan,
                                  const std::optional<qv::config::Approvals>& approvals);

}  // namespace qv::commands::picker
