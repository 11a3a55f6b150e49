#pragma once
// Pull and merge requests as switch arguments: `pr:N`, `mr:N` and request web addresses
// become a local branch through the forge's own command-line tool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/switch/types.hpp"
#include "errors/error.hpp"
#include "remote_ref/remote_ref.hpp"
#include "git/repository/repository.hpp"
#include "git/url.hpp"

namespace qv::commands::switch_ {

// A request address first, then "pr:N" / "mr:N"; anything else is no reference.
std::optional<remote_ref::RemoteRef> parse_remote_ref(std::string_view argument);

// The forge that answers `pr:` references: the configured platform, else the remotes'
// hosts, else the primary remote's host probed through `tea` and `gh`. Never GitLab.
Result<forge::Kind> resolve_forge_ref(const git::Repository& repo);

// The forge's lookup under the spinner "the PR lookup" / "the MR lookup".
Result<remote_ref::RemoteRefInfo> lookup_remote_ref(forge::Kind kind, uint32_t number,
                                                         const git::Repository& repo,
                                                         const remote_ref::RemoteRef& ref);

// The two summary lines of a looked-up request (title and number; author, state, draft,
// source and address), outside text escaped.
std::string format_ref_summary(const remote_ref::RemoteRefInfo& info);

// The forge chosen (GitLab for `mr:`), the progress line "Fetching {what}PR #7...", the
// lookup and the summary in the gutter; `what` is "" or "base ".
Result<remote_ref::RemoteRefInfo> look_up_request(const git::Repository& repo,
                                                       const remote_ref::RemoteRef& ref, std::string_view what);

// Fetches the source branch of a same-repository request into its remote-tracking branch.
Result<void> fetch_target(const git::Repository& repo, const remote_ref::RemoteRefInfo& info);

// "last fetched just now" / "last fetched <age> ago" from FETCH_HEAD; none without it.
std::optional<std::string> last_fetch_ago(const git::Repository& repo);

// The whole road of a request argument: refuses `--base`, chooses the forge, looks the
// request up, shows its summary, refuses `--create`, then fetches a same-repository
// request's branch or prepares a fork's branch.
Result<ForgeTarget> prepare_forge_target(const git::Repository& repo, const remote_ref::RemoteRef& ref,
                                         bool has_base, bool create);

}  // namespace qv::commands::switch_
