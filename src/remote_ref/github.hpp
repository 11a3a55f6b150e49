#pragma once
// GitHub pull requests through `gh`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "remote_ref/remote_ref.hpp"

namespace qv::remote_ref::github {

// GitHub's public host: `gh` needs no --hostname for it.
inline constexpr std::string_view kDefaultHost = "github.com";

// Pull request `number`; `reference_host` is the host of the address the user gave. At
// most five `gh` children, one after the other.
Result<RemoteRefInfo> fetch_pr(uint32_t number, const git::Repository& repo, const std::optional<std::string>& reference_host);
// Whether `gh` is signed in to the host (`gh auth token --hostname <host>` exits 0). The
// token it prints is never read or logged.
bool auth_token(std::string_view host);
// The host to pass as --hostname: none for no host, the default host, or a host `gh` has
// no login for.
std::optional<std::string> api_hostname(const std::optional<std::string>& host);
// The clone URL of owner/repo on the host, following `gh`'s git_protocol setting.
std::string git_protocol(std::string_view host, std::string_view owner, std::string_view repo);

}  // namespace qv::remote_ref::github
