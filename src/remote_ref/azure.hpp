#pragma once
// Azure DevOps pull requests through `az` and its azure-devops extension.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "remote_ref/remote_ref.hpp"

namespace qv::remote_ref::azure {

// Pull request `number`; one `az` child, two when it fails (the extension check).
Result<RemoteRefInfo> fetch_pr(uint32_t number, const git::Repository& repo);
// Whether `az account show` succeeds.
bool account_show();
// False only when `az extension list` answered and holds no azure-devops extension.
bool extension_list(const std::filesystem::path& working_dir);
std::string pr_web_url(std::string_view host, std::string_view organization, std::string_view project,
                       std::string_view repo, uint32_t number);
std::string pipeline_web_url(std::string_view host, std::string_view organization, std::string_view project,
                             uint32_t run_id);
// Host and organisation of a repository's web address (on the service host: its first path
// segment; on a legacy host: the host's first label).
std::optional<std::pair<std::string, std::string>> host_and_org_of_web_url(std::string_view web_url);

}  // namespace qv::remote_ref::azure
