#pragma once
// The CI status of a branch at a head commit: from the per-branch cache while it is fresh
// (same head, younger than the current worktree's lifetime), else from the forge of its
// remote through the forge's tool, then cached (an answer of none too). Never fails.

#include <optional>
#include <string>
#include <string_view>

#include "cache/records.hpp"
#include "commands/listing/ci_status/forge.hpp"
#include "git/repository/repository.hpp"
#include "git/url.hpp"

namespace qv::commands::listing::ci_status {

std::optional<cache::PrStatus> ci_status_for_branch(const git::Repository& repo, const CiBranch& branch,
                                                    std::string_view head);

// The lookups of one forge: whether its tool is installed (once per process), whether the
// branch can have a request, the request lookup, then the branch workflow, and an error
// hidden while the tool is not logged in to the host.
std::optional<cache::PrStatus> fetch_ci_status(forge::Kind kind, const git::Repository& repo,
                                               const CiBranch& branch, std::string_view head, bool has_upstream);

// Whether the forge's tool is logged in to the host, probed once per (forge, host) per
// process. A Gitea probe that gives no answer counts as logged in.
bool forge_logged_in(forge::Kind kind, const std::string& host);

// Whether the forge's tool answers `--version`, once per forge per process.
bool forge_tool_available(forge::Kind kind);

}  // namespace qv::commands::listing::ci_status
