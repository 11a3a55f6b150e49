#pragma once
// GitLab merge requests through `glab`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "remote_ref/remote_ref.hpp"

namespace qv::remote_ref::gitlab {

// Merge request `number` of the project `glab` sees in the worktree root; one `glab` child.
Result<RemoteRefInfo> fetch_mr(uint32_t number, const git::Repository& repo);

// A project's clone URLs; none when absent or `null`.
struct GlabProject {
  std::optional<std::string> ssh_url_to_repo;
  std::optional<std::string> http_url_to_repo;
  bool operator==(const GlabProject&) const = default;
};
// `glab api projects/<id>`; `role` is "source" or "target".
Result<GlabProject> project_api(uint64_t project_id, std::string_view role, const std::filesystem::path& working_dir);
// "https" or "ssh", from `glab config get git_protocol --host <host>`.
std::string git_protocol(std::string_view host);
std::string clone_url(std::string_view host, std::string_view owner, std::string_view repo);
// Whether `glab` holds a non-empty token for the host; the token is never kept or logged.
bool auth_token(std::string_view host);

}  // namespace qv::remote_ref::gitlab

namespace qv::remote_ref {

// The clone URLs of a merge request's (source, target) projects, by the user's protocol.
Result<std::pair<std::optional<std::string>, std::optional<std::string>>> fetch_gitlab_project_urls(
    const RemoteRefInfo& info, const std::filesystem::path& working_dir);

}  // namespace qv::remote_ref
