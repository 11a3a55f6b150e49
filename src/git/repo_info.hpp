#pragma once
// The provider-neutral record of a forge repository, and the web and clone addresses built
// from remote URLs (Azure DevOps among them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/records/repo_info.hpp"
#include "git/url.hpp"

namespace qv::git {

// The record is the configuration layer's, so that the list output's schema describes the
// very type the forge code fills.
using config::GitRepoInfo;
using config::provider_word;
using config::to_json;

// From a parsed remote URL and the forge platform setting (as written); `remote` absent.
std::optional<GitRepoInfo> repo_info_from_remote_url(const ParsedRemoteUrl& url,
                                                     const std::optional<std::string>& platform);

}  // namespace qv::git

namespace qv::git::url {

// The repository's https web address; Azure DevOps hosts take their `_git` form.
std::optional<std::string> repo_web_url(const ParsedRemoteUrl& url);
// Host and organisation of the first remote (name, configured URL) with Azure DevOps parts.
std::optional<std::pair<std::string, std::string>> first_azure_remote(
    const std::vector<std::pair<std::string, std::string>>& remotes);
// The organisation's address, the value of `az … --org`.
std::string web_base_url(std::string_view host, std::string_view organization);
// A legacy host: the legacy domain or a host below it (ORG.visualstudio.com).
bool is_azure_legacy_host(std::string_view host);
// On the service host or a subdomain of it.
bool is_azure_service_host(std::string_view host);
// The normalised host is the service SSH host.
bool is_azure_service_ssh_host(std::string_view host);
// The service host's name.
std::string_view azure_service_host();

// The repository's HTTPS address (its clone URL and its web address); the host as given.
std::string azure_clone_url(std::string_view host, std::string_view organization, std::string_view project,
                            std::string_view repo);

}  // namespace qv::git::url
