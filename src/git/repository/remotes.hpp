#pragma once
// The remotes of a repository: their names and URLs (as configured and as git resolves
// them), the primary remote, remote-tracking names taken apart, and the forge the remotes
// point at.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "git/repo_info.hpp"
#include "git/repository/repository.hpp"
#include "git/types.hpp"
#include "git/url.hpp"

namespace qv::git {

std::vector<std::pair<std::string, std::string>> remotes(const Repository& repo);
std::optional<std::string> remote_url(const Repository& repo, std::string_view name);
Result<std::string> primary_remote(const Repository& repo);
std::optional<std::string> effective_remote_url(const Repository& repo, const std::string& remote);
// The URL of a local branch's upstream remote (the value itself when it is a URL); none
// without such a branch or upstream.
std::optional<std::string> upstream_remote_url(const Repository& repo, const std::string& branch);
std::optional<std::string> find_remote_for_repo(const Repository& repo, const std::optional<std::string>& host,
                                                const std::string& owner, const std::string& repository);
std::optional<std::string> find_remote_for_azure_repo(const Repository& repo, const std::string& organization,
                                                      const std::string& project, const std::string& repository);
std::optional<ParsedRemoteUrl> forge_remote_url_parts(const Repository& repo, forge::Kind kind);
std::optional<std::string> find_remote_by_url(const Repository& repo, std::string_view url);
// (remote, branch) of a remote-tracking name, the longest configured remote first.
std::optional<std::pair<std::string, std::string>> split_remote_branch(const Repository& repo, std::string_view name);
bool remote_fetches_branch(const Repository& repo, const std::string& remote, std::string_view branch);
// The branch (without the remote) of a remote-tracking name such as origin/feature.
std::optional<std::string> branch_of_remote_ref(const Repository& repo, std::string_view name);
// The primary remote's configured URL, parsed (the `owner` and `remote_repo` variables).
std::optional<ParsedRemoteUrl> primary_remote_url_parts(const Repository& repo);
// `Mr` for GitLab, `Pr` for GitHub, Gitea and Azure DevOps, from the resolved URL's host.
std::optional<RefType> detect_forge_platform(const Repository& repo);
// The repository's own forge record: the primary remote's configured URL with the forge
// platform setting, `remote` naming that remote; none when any step gives nothing.
std::optional<GitRepoInfo> git_repo_info(const Repository& repo);
// When the repository last fetched (FETCH_HEAD's time); none before its first fetch.
std::optional<int64_t> last_fetch_time(const Repository& repo);

}  // namespace qv::git
