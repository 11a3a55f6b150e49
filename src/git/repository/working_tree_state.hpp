#pragma once
// States of a checkout that errors and status answers share.

#include <optional>
#include <string>
#include <string_view>

namespace qv::git {

// A git operation in progress in a worktree.
enum class OperationState { Merge, Rebase, CherryPick, Revert, Bisect };

// "merge", "rebase", "cherry-pick", "revert", "bisect".
inline std::string_view operation_word(OperationState s) {
  switch (s) {
    case OperationState::Merge: return "merge";
    case OperationState::Rebase: return "rebase";
    case OperationState::CherryPick: return "cherry-pick";
    case OperationState::Revert: return "revert";
    case OperationState::Bisect: return "bisect";
  }
  return "";
}

// Lock state of a worktree: not locked (no value), or locked with a possibly empty reason.
using LockState = std::optional<std::string>;

}  // namespace qv::git
