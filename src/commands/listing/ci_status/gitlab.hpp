#pragma once
// The CI status of a branch on GitLab through `glab`: its merge request (told apart from
// forks' by the project id, asked once per worktree per process), else the first pipeline
// of the branch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cache/records.hpp"
#include "commands/listing/ci_status/forge.hpp"
#include "commands/listing/ci_status/gitlab_records.hpp"

namespace qv::commands::listing::ci_status::gitlab {

inline constexpr std::string_view kLogTarget = "quorvel::commands::list::ci_status::gitlab";

std::optional<cache::PrStatus> fetch_mr_status(const git::Repository& repo, const CiBranch& branch,
                                               std::string_view head);
std::optional<cache::PrStatus> fetch_pipeline_status(const git::Repository& repo, std::string_view branch,
                                                     std::string_view head);
// `glab repo view --output json` in `dir`: the project id, or none.
std::optional<uint64_t> repo_view(const std::filesystem::path& dir);
// A pipeline status word (exact, lower case) as a CI state; none or an unknown word is no CI.
cache::CiStatus pipeline_ci_status(const std::optional<std::string>& status);
// The MR's status; without `details` (none: `glab mr view` gave nothing) the CI state is
// the error unless the list entry decides it first.
cache::PrStatus mr_status(const GitLabMrListEntry& mr, const std::optional<GitLabMrInfo>& details,
                          std::string_view head);

}  // namespace qv::commands::listing::ci_status::gitlab
