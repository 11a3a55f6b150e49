#pragma once
// Whether a local branch already follows a remote (and, when given, a merge ref), asked of
// git in a directory. Every failure is an answer: `Unknown` when git cannot say or there is
// no such local branch, `Differs` when the branch follows something else or nothing.
//
//   if (git::branch_tracking_state(dir, "fix", "origin", "refs/pull/7/head") == TrackingState::Tracks) ...

#include <filesystem>
#include <optional>
#include <string>

namespace qv::git {

enum class TrackingState { Tracks, Differs, Unknown };

TrackingState branch_tracking_state(const std::filesystem::path& dir, const std::string& branch,
                                    const std::string& remote, const std::optional<std::string>& merge_ref);

}  // namespace qv::git
