#pragma once
// The CI status of a branch on GitHub through `gh`: its open pull request, else the check
// runs of its head commit.

#include <optional>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "commands/listing/ci_status/forge.hpp"
#include "commands/listing/ci_status/github_records.hpp"

namespace qv::commands::listing::ci_status::github {

inline constexpr std::string_view kLogTarget = "quorvel::commands::list::ci_status::github";

// The first open pull request of the branch from the remote's owner (or of no known
// owner); the error status when `gh` fails other than with exit code 4.
std::optional<cache::PrStatus> fetch_pr_status(const git::Repository& repo, const CiBranch& branch,
                                               std::string_view head);
// The check runs of the head commit, once it is on a remote.
std::optional<cache::PrStatus> fetch_check_runs(const git::Repository& repo, const CiBranch& branch,
                                                std::string_view head);
// Running outranks failed, failed outranks passed; no mark is no CI. `checks` is not empty.
cache::CiStatus parse_check_conclusion(const std::vector<GitHubCheck>& checks);
// A picker row's status: CI state, number, review state, url and update time.
cache::PrStatus map_check_conclusion(const GitHubPrInfo& pr);
// The status of the chosen pull request for the branch's head commit.
cache::PrStatus pr_status(const GitHubPrInfo& pr, std::string_view head);

}  // namespace qv::commands::listing::ci_status::github
