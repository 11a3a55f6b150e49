/*
 * Compares a branch's configured remote, and its merge ref when one is given, with the expected
 * values by running git in the given directory. The remote is checked first, and a mismatch there
 * settles the answer. Unknown covers a git command that could not be run and a branch with neither
 * a configured remote nor a ref.
 */
#include "git/tracking.hpp"

#include <vector>

#include "git/repository/git_cmd.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {
std::string trimmed(const std::string& bytes) { return std::string(utils::trim(utils::utf8_lossy(bytes))); }
}  // namespace

TrackingState branch_tracking_state(const std::filesystem::path& dir, const std::string& branch,
                                    const std::string& remote, const std::optional<std::string>& merge_ref) {
  // Aimed at `dir`: inherited location variables (inside a git hook) would point elsewhere.
  auto run = [&](std::vector<std::string> args) {
    return detail::to_cmd(detail::GitCommand{std::move(args), dir, {}, {}}).scrub_git_env().run();
  };
  auto configured = run({"config", "--get", "branch." + branch + ".remote"});
  if (!configured) return TrackingState::Unknown;
  // The lookup also fails when the key is merely unset, so the ref decides: an existing branch
  // without a remote differs, a missing one is unknown.
  if (!configured->status.success()) {
    auto exists = run({"show-ref", "--verify", "--quiet", "refs/heads/" + branch});
    if (!exists) return TrackingState::Unknown;
    return exists->status.success() ? TrackingState::Differs : TrackingState::Unknown;
  }
  if (trimmed(configured->stdout_bytes) != remote) return TrackingState::Differs;
  if (!merge_ref) return TrackingState::Tracks;
  auto merge = run({"config", "--get", "branch." + branch + ".merge"});
  if (!merge) return TrackingState::Unknown;
  if (!merge->status.success()) return TrackingState::Differs;
  return trimmed(merge->stdout_bytes) == *merge_ref ? TrackingState::Tracks : TrackingState::Differs;
}

}  // namespace qv::git
